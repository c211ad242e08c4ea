#pragma once
// Chart queries and the other history reads: raw and bucketed chart points,
// the archive (five-minute rows plus the raw tail), the telemetry bounds,
// and the row readers of the collector's aggregate rebuild.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

struct ChartPoint {
  std::int64_t timestamp = 0;
  std::optional<double> download;
  std::optional<double> upload;
  std::optional<double> latency;
  std::optional<double> drop_rate;
  std::optional<double> power;
  std::optional<double> satellites;
  std::optional<double> latency_min;
  std::optional<double> latency_max;
};

struct TelemetryBounds {
  std::int64_t oldest = 0;  // 0 when the terminal has no samples
  std::int64_t newest = 0;
};

// Raw points, both ends inclusive, oldest first.
Result<std::vector<ChartPoint>> query_chart_backfill(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                     std::int64_t to_ms);
// Averages per bucket of `bucket_ms` counted from the epoch, both ends
// inclusive, earliest bucket first.
Result<std::vector<ChartPoint>> query_chart_backfill_bucketed(Database& db, std::string_view device_id,
                                                              std::int64_t from_ms, std::int64_t to_ms,
                                                              std::int64_t bucket_ms);
// Five-minute rows where they exist, raw samples for the rest.
Result<std::vector<ChartPoint>> load_chart_archive(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                   std::int64_t to_ms, std::int64_t bucket_ms);
// Raw points of one session, both ends inclusive.
Result<std::vector<ChartPoint>> query_session_range(Database& db, std::string_view session_id, std::int64_t from_ms,
                                                    std::int64_t to_ms);
// Failure: "Telemetry bounds query failed: {}".
Result<TelemetryBounds> query_telemetry_bounds(Database& db, std::string_view device_id);

// The chart points' JSON form: nine members in order, null for absent or
// non-finite values.
OJson chart_points_json(const std::vector<ChartPoint>& points);
Result<std::string> serialize_chart_points(const std::vector<ChartPoint>& points);

// Row readers of the aggregate rebuild's two statements (which the collector
// prepares and runs itself under the connection's lock):
//   SELECT device_id, MIN(timestamp), MAX(timestamp) FROM telemetry_samples
//     WHERE timestamp >= ?1 GROUP BY device_id
//   SELECT h.device_id, h.bucket_ts FROM telemetry_hourly h
//     WHERE h.p95_latency IS NULL AND h.bucket_ts >= ?1 ORDER BY h.bucket_ts LIMIT 10000
struct DeviceSpanRow {
  std::string device_id;
  std::int64_t first = 0;
  std::int64_t last = 0;
};
struct DeviceBucketRow {
  std::string device_id;
  std::int64_t bucket_ts = 0;
};
inline constexpr const char* kDeviceSpanSql =
    "SELECT device_id, MIN(timestamp), MAX(timestamp)\n"
    "FROM telemetry_samples WHERE timestamp >= ?1 GROUP BY device_id";
inline constexpr const char* kDeviceBucketSql =
    "SELECT h.device_id, h.bucket_ts FROM telemetry_hourly h\n"
    "WHERE h.p95_latency IS NULL AND h.bucket_ts >= ?1\n"
    "ORDER BY h.bucket_ts LIMIT 10000";
// A column of the wrong type is a row error.
Result<DeviceSpanRow> read_device_span_row(const Statement& row);
Result<DeviceBucketRow> read_device_bucket_row(const Statement& row);

}  // namespace talvo::store
