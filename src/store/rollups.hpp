#pragma once
// The hourly roll-ups of telemetry and pings, their 95th-percentile latency,
// the pruning of old router metrics and what the start-up back-fill of
// missing buckets reads and moves. Each call takes the connection's lock for
// itself, so that a long back-fill lets other writers in between its steps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "store/database.hpp"
#include "store/retention.hpp"

namespace talvo::store {

inline constexpr std::int64_t kHourMs = 3'600'000;

// Rolls the terminal's samples with from <= timestamp < to into hourly
// buckets; buckets that already have a row keep it. Answers the rows
// inserted, or SQLite's message.
Result<std::size_t> aggregate_telemetry_hourly(Database& db, std::string_view device_id, std::int64_t from_ms,
                                               std::int64_t to_ms);

// Sets the bucket's p95 latency (the value at the truncated 95 % offset of
// its positive latencies) where it has none yet. False when the hour has no
// latency to take it from. Failure: "p95 query failed: {}" or "p95 update
// failed: {}".
Result<bool> fill_hourly_p95(Database& db, std::string_view device_id, std::int64_t bucket_ts);

// The schedule's hourly step for one terminal and hour: the telemetry hour
// with its p95 (only when its bucket is new), the ping hour, and router
// metrics older than two days of every terminal pruned. Answers the failure
// lines' texts; each step runs even when an earlier one failed.
std::vector<std::string> run_hourly_rollup(Database& db, std::string_view device_id, std::int64_t from_ms,
                                           std::int64_t to_ms, std::int64_t now_ms);

// Oldest and newest sample of each terminal with samples since `from_ms`.
struct TelemetrySpan {
  std::string device_id;
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
};
Result<std::vector<TelemetrySpan>> telemetry_spans_since(Database& db, std::int64_t from_ms);

// Hourly buckets since `from_ms` without a p95, oldest first, at most `limit`.
struct HourlyBucket {
  std::string device_id;
  std::int64_t bucket_ts = 0;
};
Result<std::vector<HourlyBucket>> hourly_buckets_without_p95(Database& db, std::int64_t from_ms, int limit);

// A whole number kept in app_meta under `key`; nothing when it is missing.
Result<std::optional<std::int64_t>> read_meta_int(Database& db, std::string_view key);
Status write_meta(Database& db, std::string_view key, std::string_view value);

}  // namespace talvo::store
