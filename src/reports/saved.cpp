#include "reports/saved.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/base64.hpp"
#include "common/codes.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "reports/files.hpp"
#include "reports/pdf.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexName = "reports.json";
constexpr std::string_view kIdWord = "report ID";

// The store's only state besides its files.
std::mutex g_dir_mu;
std::optional<fs::path> g_dir;

// Held across every read, change and rewrite of the index, so two calls
// that overlap (a save from a task beside a delete from the page) cannot
// lose each other's change.
std::mutex g_index_mu;

fs::path index_path(const fs::path& dir) { return dir / std::string(kIndexName); }
fs::path pdf_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".pdf"); }

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string error_text(const std::error_code& ec) { return common::os_error_text(ec.value()); }

Result<std::string> pretty(const Json& index) {
  try {
    return index.dump(2);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize reports index: ") + e.what());
  }
}

// The `reports` array of a well-formed index, else null.
Json* entries_of(Json& index) {
  if (!index.is_object()) return nullptr;
  auto it = index.find("reports");
  if (it == index.end() || !it->is_array()) return nullptr;
  return &*it;
}

Result<Json> read_index(const fs::path& dir) {
  if (auto ok = ensure_reports_index(dir); !ok) return fail(ok.error());
  std::ifstream in(index_path(dir), std::ios::binary);
  if (!in) return fail("Failed to read reports index: " + common::os_error_text(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("Failed to read reports index: " + common::os_error_text(errno));
  const std::string bytes = text.str();
  if (!common::utf8_valid(bytes)) return fail("Failed to read reports index: stream did not contain valid UTF-8");
  auto parsed = json::parse(bytes);
  if (!parsed) return fail("Failed to parse reports index: " + parsed.error());
  // A shape no version of ours writes is damage, as unreadable bytes are:
  // every command stops at it until it is mended by hand, and the page is
  // never handed what it holds.
  const Json* entries = entries_of(*parsed);
  if (!entries || !std::all_of(entries->begin(), entries->end(), [](const Json& e) { return e.is_object(); }))
    return fail("Failed to read reports index: it is not an object whose `reports` is a list of entries");
  return std::move(*parsed);
}

Status write_index(const fs::path& dir, const Json& index) {
  if (auto ok = ensure_reports_index(dir); !ok) return ok;
  auto text = pretty(index);
  if (!text) return fail(text.error());
  return common::write_file_atomic(index_path(dir), *text);
}

bool has_id(const Json& entry, std::string_view id) {
  if (!entry.is_object()) return false;
  auto it = entry.find("id");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// An entry belongs to a report by its `id`, or by the `filename` the store
// gave it (the caller may have left `id` out of its metadata).
bool is_entry_of(const Json& entry, std::string_view id) {
  if (has_id(entry, id)) return true;
  if (!entry.is_object()) return false;
  auto it = entry.find("filename");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == std::string(id) + ".pdf";
}

Status check_id(std::string_view id) { return common::validate_path_component(id, kIdWord); }

}  // namespace

Result<fs::path> reports_dir() {
  std::lock_guard lock(g_dir_mu);
  if (g_dir) return *g_dir;
  auto data = common::app_data_dir();
  if (!data) return fail(data.error());
  g_dir = *data / "reports";
  return *g_dir;
}

std::string empty_reports_index() { return Json{{"reports", Json::array()}}.dump(2); }

Status ensure_reports_index(const fs::path& dir) {
  if (!path_exists(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("Failed to create reports directory: " + error_text(ec));
  }
  if (!path_exists(index_path(dir))) return common::write_file_atomic(index_path(dir), empty_reports_index());
  return {};
}

Status save_report(const fs::path& dir, std::string_view id, std::string_view data, std::string_view metadata) {
  if (auto ok = check_id(id); !ok) return ok;
  std::lock_guard lock(g_index_mu);
  if (auto ok = ensure_reports_index(dir); !ok) return ok;
  auto pdf = common::base64_decode(data);
  if (!pdf) return fail("Failed to decode PDF data: " + pdf.error());

  // The entry and the index are checked before the PDF is written, so a
  // refused call leaves no PDF without an entry.
  auto meta = json::parse(metadata);
  if (!meta) return fail("Failed to parse metadata: " + meta.error());
  Json entry = meta->is_null() ? Json::object() : std::move(*meta);
  if (!entry.is_object()) return fail("Failed to parse metadata: expected a JSON object or null");
  entry["fileSize"] = static_cast<std::uint64_t>(pdf->size());
  entry["filename"] = std::string(id) + ".pdf";

  auto index = read_index(dir);
  if (!index) return fail(index.error());

  if (auto ok = common::write_file_atomic(pdf_path(dir, id), *pdf); !ok) return ok;

  if (Json* entries = entries_of(*index)) {
    // One entry per id: a report saved again replaces its old entry in
    // place (the old size would no longer be true).
    bool placed = false;
    Json kept = Json::array();
    for (auto& e : *entries) {
      if (!is_entry_of(e, id)) {
        kept.push_back(std::move(e));
      } else if (!placed) {
        kept.push_back(entry);
        placed = true;
      }
    }
    if (!placed) kept.push_back(std::move(entry));
    *entries = std::move(kept);
  }
  return write_index(dir, *index);
}

Result<std::string> list_reports(const fs::path& dir) {
  std::lock_guard lock(g_index_mu);
  auto index = read_index(dir);
  if (!index) return fail(index.error());
  try {
    return entries_of(*index)->dump();
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize reports: ") + e.what());
  }
}

Status delete_report(const fs::path& dir, std::string_view id) {
  if (auto ok = check_id(id); !ok) return ok;
  std::lock_guard lock(g_index_mu);
  // A corrupt index stops the delete before the PDF goes, so the two are
  // never left half-removed by it.
  auto index = read_index(dir);
  if (!index) return fail(index.error());

  const fs::path pdf = pdf_path(dir, id);
  if (path_exists(pdf)) {
    std::error_code ec;
    fs::remove(pdf, ec);
    if (ec) return fail("Failed to delete PDF file: " + error_text(ec));
  }
  if (Json* entries = entries_of(*index)) {
    Json kept = Json::array();
    for (auto& e : *entries)
      if (!has_id(e, id)) kept.push_back(std::move(e));
    *entries = std::move(kept);
  }
  return write_index(dir, *index);
}

Status open_report(const fs::path& dir, std::string_view id, const FileOpener& open) {
  if (auto ok = check_id(id); !ok) return ok;
  const fs::path pdf = pdf_path(dir, id);
  if (!path_exists(pdf)) return fail(codes::kReportMissing, "Report file not found");
  if (auto ok = open(pdf); !ok) return fail(codes::kReportOpenFailed, "Failed to open PDF: " + ok.error());
  return {};
}

Result<std::string> export_report_to_downloads(const fs::path& dir, const fs::path& downloads, std::string_view id,
                                               std::chrono::system_clock::time_point now) {
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  const fs::path pdf = pdf_path(dir, id);
  if (!path_exists(pdf)) return fail(codes::kReportMissing, "Report file not found");

  std::string session_name = "report";
  {
    std::lock_guard lock(g_index_mu);
    auto index = read_index(dir);
    if (!index) return fail(index.error());
    Json* entries = entries_of(*index);
    if (!entries) return fail("Failed to read reports index");
    const Json* found = nullptr;
    for (const auto& e : *entries) {
      if (has_id(e, id)) {
        found = &e;
        break;
      }
    }
    if (!found) return fail(codes::kReportMissing, "Report not found in index");
    if (auto it = found->find("sessionName"); it != found->end() && it->is_string())
      session_name = it->get<std::string>();
  }

  std::ifstream in(pdf, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) return fail("Failed to copy PDF to Downloads: " + common::os_error_text(errno));
  auto name = write_new_file(downloads, report_file_name(session_name, now), bytes.str());
  if (!name) return fail("Failed to copy PDF to Downloads: " + name.error());
  return name;
}

}  // namespace talvo::reports
