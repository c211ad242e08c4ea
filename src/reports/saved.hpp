#pragma once
// The saved-reports store: one PDF per report in `<app-data>/reports/`
// beside the index `reports.json` ({"reports": [entries]}), each entry the
// caller's metadata with the store's `fileSize` and `filename`.
//
// The index is written pretty-printed (two spaces, keys in ascending byte
// order, no final newline) and whole, so further top-level members survive.
// Every read-change-write of the index holds one lock, and a corrupt index
// (unreadable, not JSON, or of another shape) stops each command before it
// touches a PDF.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvo::reports {

// "<app-data>/reports", remembered after the first success; not created.
// Failure: "Failed to get app data dir: {}".
Result<std::filesystem::path> reports_dir();

// The index text of an empty store.
std::string empty_reports_index();

// Creates the folder and an empty index where missing.
Status ensure_reports_index(const std::filesystem::path& dir);

// `data` is the PDF in strict Base64; `metadata` the JSON text of an object
// (or null). Saving an id again replaces its PDF and its entry.
Status save_report(const std::filesystem::path& dir, std::string_view id, std::string_view data,
                   std::string_view metadata);
// The index's `reports` member, compact JSON text ("[]" when none).
Result<std::string> list_reports(const std::filesystem::path& dir);
// Removes the PDF and every entry of the id; an id found nowhere succeeds.
Status delete_report(const std::filesystem::path& dir, std::string_view id);

using FileOpener = std::function<Status(const std::filesystem::path&)>;
Status open_report(const std::filesystem::path& dir, std::string_view id, const FileOpener& open);

// Copies the PDF into `downloads` as "{sessionName}-report-{stamp}.pdf"
// (" (2)" and on when that name is taken) and answers the name used.
Result<std::string> export_report_to_downloads(const std::filesystem::path& dir, const std::filesystem::path& downloads,
                                               std::string_view id, std::chrono::system_clock::time_point now);

}  // namespace talvo::reports
