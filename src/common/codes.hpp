#pragma once
// The stable codes of the failures a user reads on a page. The page has one
// catalogue text per code ("errors.<code>"), so a code is never renamed; a
// failure without one is worded by the action that failed.
#include <string_view>

namespace talvo::codes {

// The history database is held by another process past the start-up wait.
inline constexpr std::string_view kDatabaseLocked = "database.locked";
// Why a history database was kept aside (the start-up notice's `code`).
inline constexpr std::string_view kDatabaseDamaged = "database.damaged";
inline constexpr std::string_view kDatabaseNotDatabase = "database.notDatabase";
inline constexpr std::string_view kDatabaseForeignTables = "database.foreignTables";
inline constexpr std::string_view kDatabaseNotFile = "database.notFile";
// The Downloads folder cannot be found or made.
inline constexpr std::string_view kDownloadsUnavailable = "downloads.unavailable";
// The database backup could not be written.
inline constexpr std::string_view kBackupFailed = "backup.failed";
// A saved report's file (or its index entry) is gone.
inline constexpr std::string_view kReportMissing = "report.missing";
// The system could not open a saved report's file.
inline constexpr std::string_view kReportOpenFailed = "report.openFailed";
// A report past the bounds of what one may hold.
inline constexpr std::string_view kReportTooLarge = "report.tooLarge";
// A typed-in position outside latitude, longitude or altitude bounds.
inline constexpr std::string_view kPositionOutOfRange = "position.outOfRange";
// A call longer than a bridge line may be.
inline constexpr std::string_view kInputTooLong = "input.tooLong";

}  // namespace talvo::codes
