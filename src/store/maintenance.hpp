#pragma once
// What the data overview of the settings shows and does: statistics,
// VACUUM, and a backup copy in the Downloads folder.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

// JSON text of the statistics object (members in declared order).
std::string db_stats_json(Database& db);

// JSON text {"afterBytes","beforeBytes"}. Failure: "VACUUM failed: {}".
Result<std::string> vacuum_db(Database& db);

// "talvo-backup-%Y-%m-%d.db" with the local date of `at`.
std::string backup_file_name(std::chrono::system_clock::time_point at);

// Writes a consistent copy of the database (every committed row) into
// `downloads` under backup_file_name(at), or "... (2).db" and so on when
// that name is taken (an earlier copy is never replaced), readable by the
// owner only, and answers the file name. Failure: "Failed to copy database: {}".
Result<std::string> export_db_backup(Database& db, const std::filesystem::path& downloads,
                                     std::chrono::system_clock::time_point at);

}  // namespace talvo::store
