/*
 * Condenses raw telemetry and ping samples into hourly rows with SQL that runs inside SQLite, and
 * keeps small integer or text values by key in app_meta. An hour is written in two stages: an
 * insert computes the plain aggregates, then a separate step fills the 95th percentile, which
 * stays NULL until it succeeds. A catch-up run can take its work from the span and
 * missing-percentile queries and feed it back to the two single-stage functions. Functions ending
 * in _locked rely on a lock their caller holds; the public ones take it themselves.
 */
#include "store/rollups.hpp"

#include <cmath>

namespace talvo::store {
namespace {

// Integer division cuts a timestamp to the start of its hour: 7,250,000 / 3,600,000 is 2, giving
// bucket 7,200,000. A row that conflicts with a stored one is skipped, not refreshed, so an hour
// aggregated from part of its samples keeps those figures. AVG, MIN and MAX pass over NULLs while
// COUNT(*) does not, and a NULL drop rate counts as no outage.
constexpr std::string_view kHourlyInsertSql =
    "INSERT OR IGNORE INTO telemetry_hourly\n"
    "                (device_id, bucket_ts, sample_count,\n"
    "                 avg_download, max_download, avg_upload, max_upload,\n"
    "                 avg_latency, min_latency, max_latency,\n"
    "                 avg_drop_rate, max_drop_rate, avg_power,\n"
    "                 avg_satellites, avg_obstruction, max_obstruction,\n"
    "                 outage_count)\n"
    "            SELECT\n"
    "                device_id,\n"
    "                (timestamp / 3600000) * 3600000 AS bucket_ts,\n"
    "                COUNT(*) AS sample_count,\n"
    "                AVG(download), MAX(download), AVG(upload), MAX(upload),\n"
    "                AVG(latency), MIN(latency), MAX(latency),\n"
    "                AVG(drop_rate), MAX(drop_rate), AVG(power),\n"
    "                AVG(satellites), AVG(obstruction), MAX(obstruction),\n"
    "                SUM(CASE WHEN drop_rate >= 50.0 THEN 1 ELSE 0 END)\n"
    "            FROM telemetry_samples\n"
    "            WHERE device_id = ?1\n"
    "              AND timestamp >= ?2 AND timestamp < ?3\n"
    "            GROUP BY device_id, (timestamp / 3600000)";

// The filter has to stay identical to that of kP95ValueSql, because the count found here becomes a
// position in that statement's sorted list.
constexpr std::string_view kP95CountSql =
    "SELECT COUNT(*) FROM telemetry_samples\n"
    "                 WHERE device_id = ?1\n"
    "                   AND timestamp >= ?2 AND timestamp < ?3\n"
    "                   AND latency IS NOT NULL AND latency > 0";

constexpr std::string_view kP95ValueSql =
    "SELECT latency FROM telemetry_samples\n"
    "                     WHERE device_id = ?1\n"
    "                       AND timestamp >= ?2 AND timestamp < ?3\n"
    "                       AND latency IS NOT NULL AND latency > 0\n"
    "                     ORDER BY latency ASC\n"
    "                     LIMIT 1 OFFSET ?4";

// The NULL test keeps a percentile that is already stored, so filling the same hour twice changes
// nothing.
constexpr std::string_view kP95UpdateSql =
    "UPDATE telemetry_hourly SET p95_latency = ?1\n"
    "                     WHERE device_id = ?2 AND bucket_ts = ?3 AND p95_latency IS NULL";

// A CASE without ELSE yields NULL for a failed ping, which keeps it out of the latency figures; an
// hour of failures alone still gets a row, with NULL latencies and rate 0. The cast forces a real
// division: 3 successes out of 4 give 0.75, where integers would give 0. Service and location are
// not grouped, so SQLite takes them from one row of the group.
constexpr std::string_view kPingHourlySql =
    "INSERT OR IGNORE INTO ping_hourly\n"
    "                (device_id, bucket_ts, target_key, service, location,\n"
    "                 avg_latency_ms, min_latency_ms, max_latency_ms,\n"
    "                 success_rate, sample_count)\n"
    "            SELECT\n"
    "                device_id,\n"
    "                (timestamp / 3600000) * 3600000 AS bucket_ts,\n"
    "                target_key, service, location,\n"
    "                AVG(CASE WHEN success THEN latency_ms END),\n"
    "                MIN(CASE WHEN success THEN latency_ms END),\n"
    "                MAX(CASE WHEN success THEN latency_ms END),\n"
    "                CAST(SUM(CASE WHEN success THEN 1 ELSE 0 END) AS REAL) / COUNT(*),\n"
    "                COUNT(*)\n"
    "            FROM ping_samples\n"
    "            WHERE device_id = ?1\n"
    "              AND timestamp >= ?2 AND timestamp < ?3\n"
    "            GROUP BY device_id, (timestamp / 3600000), target_key";

constexpr std::string_view kRouterPruneSql = "DELETE FROM router_metrics WHERE timestamp < ?1";

// The spans by seeks in the (device_id, timestamp) index: the next terminal
// after ?1, then its first sample since ?2 and its last one. A GROUP BY
// over the range read every row since ?2 (months of them on a first run)
// under one hold of the lock.
constexpr std::string_view kFirstDeviceSql = "SELECT MIN(device_id) FROM telemetry_samples";
// The strict comparison moves the walk forward by one distinct id each time. MIN without a match
// still returns a row, holding NULL, and that ends the walk. The first id needs its own statement,
// since comparing with an empty text would pass over an empty id.
constexpr std::string_view kNextDeviceSql = "SELECT MIN(device_id) FROM telemetry_samples WHERE device_id > ?1";
// Two subqueries, because SQLite answers a lone MIN or MAX by an index seek but not both in one
// SELECT. The second has no lower bound, so its result counts only when the first is not NULL.
constexpr std::string_view kSpanOfDeviceSql =
    "SELECT (SELECT MIN(timestamp) FROM telemetry_samples WHERE device_id = ?1 AND timestamp >= ?2),\n"
    "       (SELECT MAX(timestamp) FROM telemetry_samples WHERE device_id = ?1)";
constexpr std::string_view kSweepSql =
    "SELECT h.device_id, h.bucket_ts FROM telemetry_hourly h\n"
    "WHERE h.p95_latency IS NULL AND h.bucket_ts >= ?1\n"
    "ORDER BY h.bucket_ts LIMIT ?2";
// The cast turns text without a leading number into 0, so a reader can't tell such text from a
// stored 0.
constexpr std::string_view kReadMetaSql = "SELECT CAST(value AS INTEGER) FROM app_meta WHERE key = ?1";
constexpr std::string_view kWriteMetaSql =
    "INSERT INTO app_meta (key, value) VALUES (?1, ?2)\n"
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// The caller holds the lock.
Result<std::size_t> insert_hourly_locked(Database& db, std::string_view device_id, std::int64_t from_ms,
                                         std::int64_t to_ms) {
  auto st = db.prepare_cached(kHourlyInsertSql);
  if (!st) return fail(st.error());
  st->bind(1, device_id);
  st->bind(2, from_ms);
  st->bind(3, to_ms);
  if (st->run() != SQLITE_DONE) return fail(db.error_text());
  // Read while the lock is still held, as another write on this connection would replace the
  // count. Zero means no samples in the range or rows that were already there.
  return static_cast<std::size_t>(db.changes());
}

// Finds the percentile by position: count the positive latencies of the hour, then read the one at
// 95 percent of the sorted list. The caller holds the lock across both reads. False means there
// was no latency to use and the column stays NULL; true means the update ran, even if it matched
// no row.
Result<bool> fill_p95_locked(Database& db, std::string_view device_id, std::int64_t bucket_ts) {
  auto count = db.prepare_cached(kP95CountSql);
  if (!count) return fail("p95 query failed: " + count.error());
  count->bind(1, device_id);
  count->bind(2, bucket_ts);
  count->bind(3, bucket_ts + kHourMs);
  if (count->step() != SQLITE_ROW) return fail("p95 query failed: " + db.error_text());
  auto n = count->int64(0);
  if (!n) return fail("p95 query failed: " + n.error());
  if (*n <= 0) return false;
  // The offset counts from zero and stays below the count: 30 latencies give 28, the 29th
  // smallest, and 10 give 9, the largest.
  const auto offset = static_cast<std::int64_t>(std::trunc(static_cast<double>(*n) * 0.95));
  auto value = db.prepare_cached(kP95ValueSql);
  if (!value) return fail("p95 query failed: " + value.error());
  value->bind(1, device_id);
  value->bind(2, bucket_ts);
  value->bind(3, bucket_ts + kHourMs);
  value->bind(4, offset);
  int rc = value->step();
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) return fail("p95 query failed: " + db.error_text());
  auto p95 = value->real(0);
  if (!p95) return fail("p95 query failed: " + p95.error());
  auto update = db.prepare_cached(kP95UpdateSql);
  if (!update) return fail("p95 update failed: " + update.error());
  update->bind(1, *p95);
  update->bind(2, device_id);
  update->bind(3, bucket_ts);
  if (update->run() != SQLITE_DONE) return fail("p95 update failed: " + db.error_text());
  return true;
}

// Fits only statements whose ?1 is the terminal and whose ?2 and ?3 are the start and the excluded
// end of the range.
Status run_locked(Database& db, std::string_view sql, std::string_view device_id, std::int64_t from_ms,
                  std::int64_t to_ms) {
  auto st = db.prepare_cached(sql);
  if (!st) return fail(st.error());
  st->bind(1, device_id);
  st->bind(2, from_ms);
  st->bind(3, to_ms);
  if (st->run() != SQLITE_DONE) return fail(db.error_text());
  return {};
}

}  // namespace

// The lock is a plain mutex, so code that already holds it must call the _locked form instead, or
// it would wait for itself.
Result<std::size_t> aggregate_telemetry_hourly(Database& db, std::string_view device_id, std::int64_t from_ms,
                                               std::int64_t to_ms) {
  auto lock = db.lock();
  return insert_hourly_locked(db, device_id, from_ms, to_ms);
}

Result<bool> fill_hourly_p95(Database& db, std::string_view device_id, std::int64_t bucket_ts) {
  auto lock = db.lock();
  return fill_p95_locked(db, device_id, bucket_ts);
}

// Runs the three steps under one hold of the lock; a failed step adds its message and the next one
// still runs, so an empty result means success. The range should be one whole hour starting on its
// boundary, such as 7,200,000 to 10,800,000.
std::vector<std::string> run_hourly_rollup(Database& db, std::string_view device_id, std::int64_t from_ms,
                                           std::int64_t to_ms, std::int64_t now_ms) {
  std::vector<std::string> failures;
  auto lock = db.lock();
  // 1. The telemetry hour and its 95th percentile.
  auto inserted = insert_hourly_locked(db, device_id, from_ms, to_ms);
  if (!inserted) {
    failures.push_back("Hourly telemetry aggregation failed: Hourly aggregation failed: " + inserted.error());
  } else if (*inserted > 0) {
    // The start of the range serves as the bucket here, so a longer range gets a percentile for
    // its first hour only. The step is skipped when the insert added nothing.
    if (auto p = fill_p95_locked(db, device_id, from_ms); !p)
      failures.push_back("Hourly telemetry aggregation failed: " + p.error());
  }
  // 2. The ping hour.
  if (Status s = run_locked(db, kPingHourlySql, device_id, from_ms, to_ms); !s.ok())
    failures.push_back("Hourly ping aggregation failed: Hourly ping aggregation failed: " + s.error());
  // 3. Router metrics older than two days, of every terminal.
  auto prune = db.prepare_cached(kRouterPruneSql);
  // The bind sits behind the failure test, so it is not reached without a statement. A row exactly
  // two days old stays.
  if (!prune || (prune->bind(1, now_ms - kRouterMetricsRetentionMs), prune->run() != SQLITE_DONE))
    failures.push_back("Router metrics prune failed: Router metrics prune failed: " +
                       (prune ? db.error_text() : prune.error()));
  return failures;
}

Result<std::vector<TelemetrySpan>> telemetry_spans_since(Database& db, std::int64_t from_ms) {
  auto lock = db.lock();
  auto first = db.prepare_cached(kFirstDeviceSql);
  if (!first) return fail(first.error());
  auto next = db.prepare_cached(kNextDeviceSql);
  if (!next) return fail(next.error());
  auto span = db.prepare_cached(kSpanOfDeviceSql);
  if (!span) return fail(span.error());
  std::vector<TelemetrySpan> out;
  std::string after;
  // The first pass uses the statement without a lower bound and later passes the other one. The
  // switch is in the loop header so that the continue below also moves on to the next terminal.
  for (Statement* st = &*first;; st = &*next) {
    if (st == &*next) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      next->reset();
      next->bind(1, after);
    }
    if (st->step() != SQLITE_ROW) return fail(db.error_text());
    auto id = st->opt_text(0);
    if (!id) return fail(id.error());
    if (!*id) break;  // no terminal after the last one
    after = std::move(**id);
    span->reset();
    span->bind(1, after);
    span->bind(2, from_ms);
    if (span->step() != SQLITE_ROW) return fail(db.error_text());
    auto oldest = span->opt_int64(0);
    if (!oldest) return fail(oldest.error());
    if (!*oldest) continue;  // nothing of this terminal since from_ms
    auto newest = span->int64(1);
    if (!newest) return fail(newest.error());
    // The id is copied, not moved, because the next pass binds it as its starting point.
    out.push_back({after, **oldest, *newest});
  }
  return out;
}

// Oldest hours come first, up to the limit; SQLite treats a negative limit as none. An hour
// without positive latencies keeps its NULL and is returned again by later calls.
Result<std::vector<HourlyBucket>> hourly_buckets_without_p95(Database& db, std::int64_t from_ms, int limit) {
  auto lock = db.lock();
  auto st = db.prepare(kSweepSql);
  if (!st) return fail(st.error());
  st->bind(1, from_ms);
  st->bind(2, limit);
  std::vector<HourlyBucket> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto id = st->text(0);
    auto ts = st->int64(1);
    if (!id) return fail(id.error());
    if (!ts) return fail(ts.error());
    out.push_back({std::move(*id), *ts});
  }
  // The loop also ends on an error, and the rows read so far are then dropped rather than passed
  // off as the full list.
  if (rc != SQLITE_DONE) return fail(db.error_text());
  return out;
}

// A missing key and a stored NULL both give an empty optional; a failure is reserved for database
// errors.
Result<std::optional<std::int64_t>> read_meta_int(Database& db, std::string_view key) {
  auto lock = db.lock();
  auto st = db.prepare_cached(kReadMetaSql);
  if (!st) return fail(st.error());
  st->bind(1, key);
  int rc = st->step();
  if (rc == SQLITE_DONE) return std::optional<std::int64_t>{};
  if (rc != SQLITE_ROW) return fail(db.error_text());
  return st->opt_int64(0);
}

Status write_meta(Database& db, std::string_view key, std::string_view value) {
  auto lock = db.lock();
  auto st = db.prepare_cached(kWriteMetaSql);
  if (!st) return fail(st.error());
  st->bind(1, key);
  st->bind(2, value);
  if (st->run() != SQLITE_DONE) return fail(db.error_text());
  return {};
}

}  // namespace talvo::store
