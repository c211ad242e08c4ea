#pragma once
// Every recorded sample of one session, as it was stored, read in pages: the
// exports of a saved session are built from these and not from the chart's
// buckets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

// A page holds this many samples unless asked for fewer; a day at 1 Hz is
// about twenty pages, each a few hundred kilobytes of JSON.
inline constexpr std::int64_t kSessionSamplesPageDefault = 5'000;
inline constexpr std::int64_t kSessionSamplesPageMax = 20'000;

// Where the next page starts: after the sample of this time and row id (two
// samples may share a millisecond; the id keeps them apart and in order).
struct SampleCursor {
  std::int64_t timestamp = 0;
  std::int64_t id = 0;
};

// JSON text {"samples": [...], "next": {"afterTs", "afterId"} or null}: the
// session's samples after `after` (from its first without one), oldest
// first, at most `limit` (1 to kSessionSamplesPageMax); each {"id",
// "timestamp", "download", "upload", "latency", "dropRate", "power",
// "satellites", "gpsLat", "gpsLon", "gpsAlt"}, null where not stored.
// "next" is null once the last sample has been given.
Result<std::string> session_samples_page_json(Database& db, std::string_view session_id,
                                              std::optional<SampleCursor> after, std::int64_t limit);

}  // namespace talvo::store
