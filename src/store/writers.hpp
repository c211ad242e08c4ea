#pragma once
// How measurements enter the database: the batch writers of dish samples,
// pings, router snapshots and router metrics, the single-row writers of
// connection events and speed tests, and the five-minute roll-up. Every
// writer holds the connection's lock for its whole run; a batch is one
// transaction, so a failure stores nothing of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

// One dish sample. The terminal id is given to the writer, not carried here.
struct TelemetrySample {
  std::int64_t timestamp = 0;  // ms since the epoch
  std::optional<std::string> session_id;
  std::optional<double> download;   // Mbps
  std::optional<double> upload;     // Mbps
  std::optional<double> latency;    // ms
  std::optional<double> drop_rate;  // per cent
  std::optional<double> power;      // W
  std::optional<std::int64_t> satellites;
  std::optional<double> obstruction;  // per cent
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::optional<double> gps_alt;
};

// One ping result of the collector's sweep.
struct PingSample {
  std::int64_t timestamp = 0;
  std::optional<std::string> session_id;
  std::string address;
  std::string target_key;
  std::optional<std::string> service;
  std::optional<std::string> location;
  std::optional<double> latency_ms;
  bool success = false;
};

// One internet ping target as the pages hand it to the collector.
struct PingTarget {
  std::string key;
  std::string address;
  std::optional<std::string> location;
  std::optional<std::string> service;
};

// One second of router trend values.
struct RouterMetricsRow {
  std::int64_t timestamp = 0;
  std::optional<double> dish_latency;
  std::optional<double> pop_latency;
  std::optional<double> pop_ipv6_latency;
  std::optional<double> internet_latency;
  std::optional<double> dish_drop;
  std::optional<double> pop_drop;
  std::optional<double> pop_ipv6_drop;
  std::optional<double> internet_drop;
};

// One router status answer as captured (JSON text, stored unchanged).
struct RouterSnapshot {
  std::int64_t timestamp = 0;
  std::string router_json;
};

// One completed router speed test.
struct SpeedTestResult {
  std::string device_id;
  std::optional<std::string> session_id;
  std::int64_t timestamp = 0;
  std::optional<std::int64_t> router_test_id;
  std::optional<double> download_avg;
  std::optional<double> download_peak;
  std::optional<double> upload_avg;
  std::optional<double> upload_peak;
  std::int64_t down_samples = 0;
  std::int64_t up_samples = 0;
  std::optional<std::int64_t> duration_ms;
};

inline constexpr std::int64_t kFiveMinutesMs = 300'000;

// Batch writers: the number of rows written. An empty list writes nothing
// and does not take the lock.
Result<std::size_t> insert_telemetry_samples(Database& db, std::string_view device_id,
                                             const std::vector<TelemetrySample>& samples);
Result<std::size_t> insert_ping_samples(Database& db, std::string_view device_id,
                                        const std::vector<PingSample>& samples);
Result<std::size_t> insert_router_snapshots(Database& db, std::string_view device_id,
                                            const std::optional<std::string>& session_id,
                                            const std::vector<RouterSnapshot>& snapshots);
Result<std::size_t> insert_router_metrics(Database& db, std::string_view device_id,
                                          const std::vector<RouterMetricsRow>& rows);

// Source "collector"; the collector passes "offline" with "probe_timeout"
// and "online" without a cause. Failure: "Insert connection event failed: {}".
Status insert_connection_event(Database& db, std::string_view device_id, std::int64_t timestamp,
                               std::string_view event_type, const std::optional<std::string>& cause);

// False (nothing written) when this terminal already has a row with the same
// router test id. Failure: "Insert speed test result failed: {}".
Result<bool> insert_speed_test_result(Database& db, const SpeedTestResult& result);

// Rolls the terminal's samples with from <= timestamp < to into five-minute
// buckets; buckets that already have a row keep it. Answers the rows
// inserted. Failure: "5-min aggregation failed: {}".
Result<std::size_t> aggregate_telemetry_5min(Database& db, std::string_view device_id, std::int64_t from_ms,
                                             std::int64_t to_ms);

// Strict readers of the commands' JSON text: an array of records, each an
// object (unknown keys ignored, duplicates refused, required keys present,
// integers only from JSON integers) or a positional array of all values.
// The message is the reader's, without the command's prefix.
Result<std::vector<TelemetrySample>> parse_telemetry_samples(std::string_view text);
Result<std::vector<PingSample>> parse_ping_samples(std::string_view text);

}  // namespace talvo::store
