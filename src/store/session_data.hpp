#pragma once
// What a finished session is judged by besides its samples: its speed
// tests, the summary of its samples, the network-tool results and the
// end-of-session snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

struct DiagnosticRecord {
  std::string device_id;
  std::optional<std::string> session_id;
  std::int64_t timestamp = 0;
  std::string tool;
  std::optional<std::string> target;
  std::optional<std::string> params_json;
  std::string result_json;
};

// JSON text of the session's speed tests, oldest first.
Result<std::string> session_speed_tests_json(Database& db, std::string_view session_id);
// JSON text of the summary object, or "null" when the session has no samples.
Result<std::string> session_summary_json(Database& db, std::string_view session_id);
// The new row's id. Failure: "Insert diagnostic result failed: {}".
Result<std::int64_t> insert_diagnostic_result(Database& db, const DiagnosticRecord& record);
// JSON text of the session's tool results, oldest first.
Result<std::string> session_diagnostics_json(Database& db, std::string_view session_id);
// Failure: "Save session snapshot failed: {}".
Status save_session_snapshot(Database& db, std::string_view session_id, std::string_view snapshot_json);
// The stored text, nullopt when none. Failure: "Get session snapshot failed: {}".
Result<std::optional<std::string>> get_session_snapshot(Database& db, std::string_view session_id);

}  // namespace talvo::store
