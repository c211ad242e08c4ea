#pragma once
// The history reads besides the charts: raw telemetry rows, router
// snapshots and metrics, ping results (raw and bucketed). Each answers
// compact JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

inline constexpr std::int64_t kTelemetryRowsDefaultLimit = 100'000;

// fromTs <= timestamp <= toTs, oldest first, at most `limit` rows (100,000
// when absent).
Result<std::string> query_telemetry_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                         std::int64_t to_ms, std::optional<std::uint32_t> limit);
// fromTs <= timestamp < toTs, oldest first, at most 2,000.
Result<std::string> query_router_snapshots_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                std::int64_t to_ms);
// fromTs <= timestamp < toTs, oldest first, at most 90,000.
Result<std::string> query_router_metrics_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                              std::int64_t to_ms);
// fromTs <= timestamp <= toTs, oldest first, at most 100,000.
Result<std::string> query_ping_samples_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                            std::int64_t to_ms);
// Counts and mean latency of the successful pings per bucket and target.
Result<std::string> query_ping_samples_bucketed_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                     std::int64_t to_ms, std::int64_t bucket_ms);

}  // namespace talvo::store
