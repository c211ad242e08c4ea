/*
 * Rebuilds the five-minute and hourly buckets from raw telemetry, then fills in missing hourly p95
 * values. aggregate_backfill waits for the database and logs a failure; run_backfill does the work
 * in many short database calls and stores a floor, the hour up to which it has worked, for the
 * next run to start from.
 */
#include "collector/backfill.hpp"

#include <algorithm>
#include <thread>

#include "common/log.hpp"
#include "store/rollups.hpp"

namespace talvo::collector {
namespace {

// 300 tries of 100 ms: about 30 s, after which the backfill gives up without a log line.
constexpr int kDatabaseWaitTries = 300;
constexpr std::chrono::milliseconds kDatabaseWaitStep{100};
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kFive = 300'000;
constexpr int kP95SweepLimit = 10'000;
// A first run can face months of raw samples. Rolling them up in two-hour
// slices (bucket-aligned, so no bucket is split) keeps each hold of the
// database lock short enough for the loop's flushes to slip in between.
constexpr std::int64_t kSliceMs = 2 * kHour;

Status run_backfill(Ports& ports) {
  const std::int64_t now = ports.wall_ms();
  std::int64_t floor = 0;
  (void)ports.with_db([&](store::Database& db) -> Status {
    auto stored = store::read_meta_int(db, kBackfillFloorKey);
    // A floor that is missing or cannot be read stays 0, which makes this run cover the whole
    // history.
    if (stored.ok() && *stored) floor = **stored;
    return {};
  });
  // One hour of overlap before the floor: a floor of 10:00 starts at 09:00. The min covers a clock
  // set back behind the floor, the max keeps the start from going negative.
  const std::int64_t start = std::max<std::int64_t>(std::min(now, floor) - kHour, 0);

  std::vector<store::TelemetrySpan> spans;
  Status s = ports.with_db([&](store::Database& db) -> Status {
    auto found = store::telemetry_spans_since(db, start);
    if (!found) return fail("Backfill span query failed: " + found.error());
    spans = std::move(*found);
    return {};
  });
  if (!s.ok()) return s;

  // Rounded down so that a bucket still filling is left out: at 10:37 hourly work ends at 10:00
  // and five-minute work at 10:35.
  const std::int64_t hour = now / kHour * kHour;
  const std::int64_t five = now / kFive * kFive;
  std::size_t fives = 0, hours = 0;
  for (const auto& span : spans) {
    const std::int64_t from = std::max(span.oldest, start);
    // Ends are exclusive; the +1 keeps the newest sample inside.
    const std::int64_t to_five = std::min(span.newest + 1, five);
    const std::int64_t to_hour = std::min(span.newest + 1, hour);
    // The first slice may be short: from 09:00 UTC it ends at 10:00, and the following ones cover
    // 10:00 to 12:00 and so on.
    for (std::int64_t a = from; a < std::max(to_five, to_hour); a = (a / kSliceMs + 1) * kSliceMs) {
      const std::int64_t b = (a / kSliceMs + 1) * kSliceMs;
      if (a < to_five) {
        auto r = ports.aggregate_5min(span.device_id, a, std::min(b, to_five));
        if (!r.ok()) return fail(r.error());
        fives += *r;
      }
      if (a < to_hour) {
        s = ports.with_db([&](store::Database& db) -> Status {
          auto r = store::aggregate_telemetry_hourly(db, span.device_id, a, std::min(b, to_hour));
          if (!r.ok()) return fail("Hourly backfill failed: " + r.error());
          hours += *r;
          return {};
        });
        if (!s.ok()) return s;
      }
    }
  }

  // Runs after the loop so that the hourly buckets just built are looked at too.
  std::vector<store::HourlyBucket> buckets;
  s = ports.with_db([&](store::Database& db) -> Status {
    auto found = store::hourly_buckets_without_p95(db, start, kP95SweepLimit);
    if (!found) return fail("p95 sweep query failed: " + found.error());
    buckets = std::move(*found);
    return {};
  });
  if (!s.ok()) return s;

  for (const auto& b : buckets) {
    s = ports.with_db([&](store::Database& db) -> Status {
      auto r = store::fill_hourly_p95(db, b.device_id, b.bucket_ts);
      if (!r.ok()) return fail("p95 backfill failed: " + r.error());
      return {};
    });
    if (!s.ok()) return s;
  }

  // Written last: a failure in any step above returns early and keeps the old floor, so the next
  // run covers the same range again.
  s = ports.with_db([&](store::Database& db) -> Status {
    Status w = store::write_meta(db, kBackfillFloorKey, std::to_string(hour));
    if (!w.ok()) return fail("Backfill floor update failed: " + w.error());
    return {};
  });
  if (!s.ok()) return s;
  if (fives > 0 || hours > 0)
    log::line("[Collector]", "Aggregate backfill: restored " + std::to_string(fives) + " five-minute and " +
                                 std::to_string(hours) + " hourly bucket(s) from raw history");
  return {};
}

}  // namespace

void aggregate_backfill(Ports& ports) {
  int tries = 0;
  while (!ports.db_open()) {
    if (++tries > kDatabaseWaitTries) return;
    ports.sleep(kDatabaseWaitStep);
  }
  if (Status s = run_backfill(ports); !s.ok()) log::line("[Collector]", "Aggregate backfill failed: " + s.error());
}

}  // namespace talvo::collector
