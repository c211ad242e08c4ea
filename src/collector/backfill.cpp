#include "collector/backfill.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "collector/sql.hpp"
#include "common/log.hpp"

namespace talvo::collector {
namespace {

constexpr int kDatabaseWaitTries = 300;
constexpr std::chrono::milliseconds kDatabaseWaitStep{100};
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kFive = 300'000;
constexpr int kP95SweepLimit = 10'000;
// A first run can face months of raw samples. Rolling them up in two-hour
// slices (bucket-aligned, so no bucket is split) keeps each hold of the
// database lock short enough for the loop's flushes to slip in between.
constexpr std::int64_t kSliceMs = 2 * kHour;

constexpr std::string_view kReadFloorSql = "SELECT CAST(value AS INTEGER) FROM app_meta WHERE key = ?1";
constexpr std::string_view kSpansSql =
    "SELECT device_id, MIN(timestamp), MAX(timestamp)\n"
    "FROM telemetry_samples WHERE timestamp >= ?1 GROUP BY device_id";
constexpr std::string_view kHourlySql =
    "INSERT OR IGNORE INTO telemetry_hourly\n"
    "(device_id, bucket_ts, sample_count,\n"
    "avg_download, max_download, avg_upload, max_upload,\n"
    "avg_latency, min_latency, max_latency,\n"
    "avg_drop_rate, max_drop_rate, avg_power,\n"
    "avg_satellites, avg_obstruction, max_obstruction,\n"
    "outage_count)\n"
    "SELECT\n"
    "device_id,\n"
    "(timestamp / 3600000) * 3600000 AS bucket_ts,\n"
    "COUNT(*) AS sample_count,\n"
    "AVG(download), MAX(download), AVG(upload), MAX(upload),\n"
    "AVG(latency), MIN(latency), MAX(latency),\n"
    "AVG(drop_rate), MAX(drop_rate), AVG(power),\n"
    "AVG(satellites), AVG(obstruction), MAX(obstruction),\n"
    "SUM(CASE WHEN drop_rate >= 50.0 THEN 1 ELSE 0 END)\n"
    "FROM telemetry_samples\n"
    "WHERE device_id = ?1\n"
    "AND timestamp >= ?2 AND timestamp < ?3\n"
    "GROUP BY device_id, (timestamp / 3600000)";
constexpr std::string_view kSweepSql =
    "SELECT h.device_id, h.bucket_ts FROM telemetry_hourly h\n"
    "WHERE h.p95_latency IS NULL AND h.bucket_ts >= ?1\n"
    "ORDER BY h.bucket_ts LIMIT 10000";
constexpr std::string_view kP95CountSql =
    "SELECT COUNT(*) FROM telemetry_samples\n"
    "WHERE device_id = ?1\n"
    "AND timestamp >= ?2 AND timestamp < ?3\n"
    "AND latency IS NOT NULL AND latency > 0";
constexpr std::string_view kP95ValueSql =
    "SELECT latency FROM telemetry_samples\n"
    "WHERE device_id = ?1\n"
    "AND timestamp >= ?2 AND timestamp < ?3\n"
    "AND latency IS NOT NULL AND latency > 0\n"
    "ORDER BY latency ASC\n"
    "LIMIT 1 OFFSET ?4";
constexpr std::string_view kP95StoreSql =
    "UPDATE telemetry_hourly SET p95_latency = ?1\n"
    "WHERE device_id = ?2 AND bucket_ts = ?3 AND p95_latency IS NULL";
constexpr std::string_view kWriteFloorSql =
    "INSERT INTO app_meta (key, value) VALUES (?1, ?2)\n"
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

struct Span {
  std::string device;
  std::int64_t oldest = 0, newest = 0;
};
struct Bucket {
  std::string device;
  std::int64_t ts = 0;
};

Status run_backfill(Ports& ports) {
  const std::int64_t now = ports.wall_ms();
  std::int64_t floor = 0;
  (void)ports.with_db([&](sqlite3* db) -> Status {
    sql::Stmt q(db, kReadFloorSql);
    q.bind(1, kBackfillFloorKey);
    if (q.ok() && q.step() == SQLITE_ROW) floor = q.column_int(0);
    return {};
  });
  const std::int64_t start = std::max<std::int64_t>(std::min(now, floor) - kHour, 0);

  std::vector<Span> spans;
  Status s = ports.with_db([&](sqlite3* db) -> Status {
    sql::Stmt q(db, kSpansSql);
    q.bind(1, start);
    int rc;
    while (q.ok() && (rc = q.step()) == SQLITE_ROW) spans.push_back({q.column_text(0), q.column_int(1), q.column_int(2)});
    if (!q.ok() || rc != SQLITE_DONE) return fail("Backfill span query failed: " + q.error());
    return {};
  });
  if (!s.ok()) return s;

  const std::int64_t hour = now / kHour * kHour;
  const std::int64_t five = now / kFive * kFive;
  std::size_t fives = 0, hours = 0;
  for (const auto& span : spans) {
    const std::int64_t from = std::max(span.oldest, start);
    const std::int64_t to_five = std::min(span.newest + 1, five);
    const std::int64_t to_hour = std::min(span.newest + 1, hour);
    for (std::int64_t a = from; a < std::max(to_five, to_hour); a = (a / kSliceMs + 1) * kSliceMs) {
      const std::int64_t b = (a / kSliceMs + 1) * kSliceMs;
      if (a < to_five) {
        auto r = ports.aggregate_5min(span.device, a, std::min(b, to_five));
        if (!r.ok()) return fail(r.error());
        fives += *r;
      }
      if (a < to_hour) {
        s = ports.with_db([&](sqlite3* db) -> Status {
          sql::Stmt q(db, kHourlySql);
          q.bind(1, std::string_view(span.device)).bind(2, a).bind(3, std::min(b, to_hour));
          auto r = sql::exec(q);
          if (!r.ok()) return fail("Hourly backfill failed: " + r.error());
          hours += static_cast<std::size_t>(*r);
          return {};
        });
        if (!s.ok()) return s;
      }
    }
  }

  std::vector<Bucket> buckets;
  s = ports.with_db([&](sqlite3* db) -> Status {
    sql::Stmt q(db, kSweepSql);
    q.bind(1, start);
    int rc;
    while (q.ok() && (rc = q.step()) == SQLITE_ROW) buckets.push_back({q.column_text(0), q.column_int(1)});
    if (!q.ok() || rc != SQLITE_DONE) return fail("p95 sweep query failed: " + q.error());
    return {};
  });
  if (!s.ok()) return s;
  static_assert(kP95SweepLimit == 10'000);

  for (const auto& b : buckets) {
    s = ports.with_db([&](sqlite3* db) -> Status {
      sql::Stmt count(db, kP95CountSql);
      count.bind(1, std::string_view(b.device)).bind(2, b.ts).bind(3, b.ts + kHour);
      if (!count.ok() || count.step() != SQLITE_ROW) return {};
      const std::int64_t n = count.column_int(0);
      if (n <= 0) return {};
      const auto offset = static_cast<std::int64_t>(std::trunc(static_cast<double>(n) * 0.95));
      sql::Stmt value(db, kP95ValueSql);
      value.bind(1, std::string_view(b.device)).bind(2, b.ts).bind(3, b.ts + kHour).bind(4, offset);
      int rc = value.ok() ? value.step() : SQLITE_ERROR;
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return fail("p95 backfill query failed: " + value.error());
      sql::Stmt store(db, kP95StoreSql);
      store.bind(1, value.column_double(0)).bind(2, std::string_view(b.device)).bind(3, b.ts);
      if (auto r = sql::exec(store); !r.ok()) return fail("p95 backfill update failed: " + r.error());
      return {};
    });
    if (!s.ok()) return s;
  }

  s = ports.with_db([&](sqlite3* db) -> Status {
    sql::Stmt q(db, kWriteFloorSql);
    q.bind(1, kBackfillFloorKey).bind(2, std::string_view(std::to_string(hour)));
    if (auto r = sql::exec(q); !r.ok()) return fail("Backfill floor update failed: " + r.error());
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
