#pragma once
// Session records: the row of `sessions`, its three low-level operations
// (used by the bookmark commands and by the collector's automatic daily
// sessions), the forms of automatic ids and names, and the markers.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

// One session as the store reads and writes it. The snapshot JSON is a
// column of the row but not part of this record.
struct SessionRow {
  std::string id;
  std::string device_id;
  std::optional<std::string> name;
  std::int64_t start_time = 0;
  std::optional<std::int64_t> end_time;
  std::string status = "recording";
  std::string type = "manual";
  std::optional<std::int64_t> polling_interval_ms;
  std::optional<std::string> terminal_hardware;
  std::optional<std::string> settings_json;
  std::optional<std::string> summary_json;
};

// The fields one update changes; an absent field is left as it is, so an
// update never writes NULL.
struct SessionUpdate {
  std::optional<std::string> status;
  std::optional<std::int64_t> end_time;
  std::optional<std::string> name;
  std::optional<std::string> summary_json;
  std::optional<std::string> device_id;
  std::optional<std::string> terminal_hardware;
  std::optional<std::string> settings_json;
  std::optional<std::int64_t> polling_interval_ms;
  std::optional<std::string> type;
  std::optional<std::int64_t> start_time;
  // end_time and summary_json back to NULL (a closed session recording again).
  bool reopen = false;
};

inline constexpr std::string_view kUntitledSession = "Untitled Session";

// Failure: "Insert session failed: {}" (an existing id among others).
Status insert_session_row(Database& db, const SessionRow& row);
// Failure: "Update session failed: {}". No present field: no statement.
Status update_session_fields(Database& db, std::string_view id, const SessionUpdate& update);
// nullopt when no row has the id. Failure: "Get session failed: {}".
Result<std::optional<SessionRow>> get_session_row(Database& db, std::string_view id);

// Reads columns 0 to 10 of a row selected in SessionRow's field order.
Result<SessionRow> read_session_row(const Statement& st);

// "auto_" + local date "%Y-%m-%d" + "_" + terminal id.
std::string auto_session_id(std::chrono::system_clock::time_point at, std::string_view device_id);
// The local date as "%-d %B %Y" with English month names, whatever the locale.
std::string auto_session_name(std::chrono::system_clock::time_point at);

// True for the ids of the system rows ("__retention_config", ...), which no
// page may create, change or delete.
bool is_system_session_id(std::string_view id);

// The sessions still recording and their markers, read out of a file that
// is about to be put aside as damaged, to be written into the fresh one as
// they stood: their samples go on arriving under their ids, and their stop
// and report need the row. The system rows (the retention settings) go
// with them.
class CarriedSessions {
 public:
  std::size_t sessions() const { return sessions_.size(); }
  std::size_t system_rows() const { return system_.size(); }
  bool empty() const { return sessions_.empty() && system_.empty(); }

 private:
  friend Result<CarriedSessions> read_recording_sessions(Database& from);
  friend Status write_carried_sessions(Database& to, const CarriedSessions& carried);
  struct FreeValue {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
  };
  // Column values copied out of the connection they were read on.
  using Row = std::vector<std::unique_ptr<sqlite3_value, FreeValue>>;
  std::vector<Row> sessions_;
  std::vector<Row> markers_;
  std::vector<Row> system_;
};

// The caller holds `from`'s lock. Failure: "Reading the recording sessions
// failed: {}".
Result<CarriedSessions> read_recording_sessions(Database& from);
// Into a connection nobody else uses yet, in one transaction. Failure:
// "Writing the recording sessions failed: {}".
Status write_carried_sessions(Database& to, const CarriedSessions& carried);

struct NewMarker {
  std::string session_id;
  std::int64_t timestamp = 0;
  std::string type;
  std::optional<std::string> label;
  std::optional<std::string> color_name;
  std::optional<std::string> icon;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
};

// One marker as answered to the pages: the new one with the id it was given.
struct SessionMarker : NewMarker {
  std::int64_t id = 0;
};

// The new row's id. Failure: "Insert marker failed: {}" (also for a session
// that does not exist).
Result<std::int64_t> insert_session_marker(Database& db, const NewMarker& marker);
// Oldest first. Failures: "Prepare get markers failed: {}", "Get markers
// failed: {}", "Row collection failed: {}".
Result<std::vector<SessionMarker>> load_session_markers(Database& db, std::string_view session_id);

// The marker's JSON form, shared by the marker list and the overview.
OJson session_marker_json(const SessionMarker& marker);

}  // namespace talvo::store
