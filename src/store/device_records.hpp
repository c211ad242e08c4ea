#pragma once
// The collector's single-row records beside the measurements: weather and
// obstruction-map snapshots, firmware changes, and the sample count that
// closes an automatic session.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

// The weather answer is stored as fetched, with the session it was taken in
// (none outside one). Failure: "Insert weather snapshot failed: {}".
Status insert_weather_snapshot(Database& db, std::string_view device_id, std::int64_t timestamp,
                               std::string_view weather_json,
                               const std::optional<std::string>& session_id = std::nullopt);

struct ObstructionSnapshot {
  std::string device_id;
  std::int64_t timestamp = 0;
  std::optional<double> fraction_obstructed;
  std::int64_t num_rows = 0;
  std::int64_t num_cols = 0;
  std::string snr_data;  // compressed bytes
  std::optional<double> min_elevation_deg;
  std::optional<double> max_theta_deg;
};
// Failure: "Insert obstruction snapshot failed: {}".
Status insert_obstruction_snapshot(Database& db, const ObstructionSnapshot& snapshot);
// The newest snapshot's time of a terminal; nothing when it has none.
// Failure: "Query latest obstruction snapshot failed: {}".
Result<std::optional<std::int64_t>> latest_obstruction_snapshot_ts(Database& db, std::string_view device_id);

// Failure: "Insert firmware event failed: {}".
Status insert_firmware_event(Database& db, std::string_view device_id, std::int64_t timestamp,
                             std::string_view firmware, std::string_view previous);

// The number of dish samples stored under a session.
Result<std::int64_t> count_session_samples(Database& db, std::string_view session_id);

}  // namespace talvo::store
