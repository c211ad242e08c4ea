// Buffers, their flushes and the aggregation schedule.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "collector/loop.hpp"
#include "collector/sql.hpp"
#include "common/log.hpp"

namespace talvo::collector {
namespace {

constexpr std::string_view kTag = "[Collector]";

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

constexpr std::string_view kP95UpdateSql =
    "UPDATE telemetry_hourly SET p95_latency = ?1\n"
    "                     WHERE device_id = ?2 AND bucket_ts = ?3 AND p95_latency IS NULL";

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

// Busy and locked are the failures another connection's transaction causes;
// they pass, so the rows are worth one more try.
bool is_transient(const std::string& message) {
  return message.find("database is locked") != std::string::npos ||
         message.find("table is locked") != std::string::npos ||
         message.find("database is busy") != std::string::npos;
}

// Writes `retry` (rows kept from the last failure) and then `fresh`. On a
// transient failure the fresh rows are kept for one more try (newest first
// within the bound); rows that were already retried are given up.
template <class Row, class Write>
Result<std::size_t> write_with_retry(std::vector<Row>& retry, std::vector<Row> fresh, Write&& write) {
  std::vector<Row> batch = std::move(retry);
  retry.clear();
  const std::size_t retried = batch.size();
  batch.insert(batch.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  auto r = write(batch);
  if (!r.ok() && is_transient(r.error())) {
    auto first = batch.begin() + static_cast<std::ptrdiff_t>(retried);
    if (static_cast<std::size_t>(batch.end() - first) > kRetryLimitRows) first = batch.end() - kRetryLimitRows;
    retry.assign(std::make_move_iterator(first), std::make_move_iterator(batch.end()));
  }
  return r;
}

template <class T>
std::vector<T> take(std::vector<T>& v) {
  std::vector<T> out;
  out.swap(v);
  return out;
}

std::vector<PingSample> take_pings(Loop& loop) {
  std::lock_guard lock(loop.sweep->mu);
  return take(loop.sweep->buffer);
}

}  // namespace

void telemetry_flush(Loop& loop) {
  auto telemetry = take(loop.telemetry);
  auto snapshots = take(loop.snapshots);
  auto metrics = take(loop.metrics);
  const std::string terminal = loop.st.device_id.get();
  const auto session = loop.st.session_id.get();
  if (terminal.empty()) {
    if (!telemetry.empty())
      log::line(kTag, "Telemetry flush skipped: no device ID (" + std::to_string(telemetry.size()) +
                          " samples dropped)");
    return;
  }
  if (!loop.ports.db_open()) return;

  if (!telemetry.empty() || !loop.retry.telemetry.empty()) {
    auto r = write_with_retry(loop.retry.telemetry, std::move(telemetry),
                              [&](const auto& rows) { return loop.ports.insert_telemetry(terminal, rows); });
    if (r.ok()) {
      loop.rows_written += *r;
      if (!loop.recording_announced) {
        loop.recording_announced = true;
        log::line(kTag, "Recording to " + terminal + " — " + std::to_string(*r) + " sample(s) written");
      }
    } else {
      log::line(kTag, "Telemetry flush failed: " + r.error());
    }
  }
  if (!snapshots.empty() || !loop.retry.snapshots.empty()) {
    auto r = write_with_retry(loop.retry.snapshots, std::move(snapshots), [&](const auto& rows) {
      return loop.ports.insert_router_snapshots(terminal, session, rows);
    });
    if (!r.ok()) log::line(kTag, "Router snapshot flush failed: " + r.error());
  }
  if (!metrics.empty() || !loop.retry.metrics.empty()) {
    auto r = write_with_retry(loop.retry.metrics, std::move(metrics),
                              [&](const auto& rows) { return loop.ports.insert_router_metrics(terminal, rows); });
    if (!r.ok()) log::line(kTag, "Router metrics flush failed: " + r.error());
  }
}

void ping_flush(Loop& loop) {
  auto pings = take_pings(loop);
  if (pings.empty() && loop.retry.pings.empty()) return;
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty()) {
    if (!pings.empty())
      log::line(kTag, "Ping flush skipped: no device ID (" + std::to_string(pings.size()) + " samples dropped)");
    return;
  }
  if (!loop.ports.db_open()) return;
  auto r = write_with_retry(loop.retry.pings, std::move(pings),
                            [&](const auto& rows) { return loop.ports.insert_pings(terminal, rows); });
  if (!r.ok()) log::line(kTag, "Ping flush failed: " + r.error());
}

std::size_t write_all_buffers(Loop& loop, const std::string& terminal, const FlushMessages* messages) {
  std::size_t written = 0;
  const auto session = loop.st.session_id.get();
  auto report = [&](const char* prefix, const std::string& error) {
    if (messages && prefix) log::line(kTag, std::string(prefix) + error);
  };
  auto telemetry = take(loop.telemetry);
  if (!loop.retry.telemetry.empty())
    telemetry.insert(telemetry.begin(), loop.retry.telemetry.begin(), loop.retry.telemetry.end());
  loop.retry.telemetry.clear();
  if (!telemetry.empty()) {
    auto r = loop.ports.insert_telemetry(terminal, telemetry);
    if (r.ok()) written += *r;
    else report(messages ? messages->telemetry : nullptr, r.error());
  }
  auto pings = take_pings(loop);
  if (!loop.retry.pings.empty()) pings.insert(pings.begin(), loop.retry.pings.begin(), loop.retry.pings.end());
  loop.retry.pings.clear();
  if (!pings.empty()) {
    auto r = loop.ports.insert_pings(terminal, pings);
    if (r.ok()) written += *r;
    else report(messages ? messages->pings : nullptr, r.error());
  }
  auto snapshots = take(loop.snapshots);
  if (!loop.retry.snapshots.empty())
    snapshots.insert(snapshots.begin(), loop.retry.snapshots.begin(), loop.retry.snapshots.end());
  loop.retry.snapshots.clear();
  if (!snapshots.empty()) {
    auto r = loop.ports.insert_router_snapshots(terminal, session, snapshots);
    if (r.ok()) written += *r;
    else report(messages ? messages->snapshots : nullptr, r.error());
  }
  auto metrics = take(loop.metrics);
  if (!loop.retry.metrics.empty())
    metrics.insert(metrics.begin(), loop.retry.metrics.begin(), loop.retry.metrics.end());
  loop.retry.metrics.clear();
  if (!metrics.empty()) {
    auto r = loop.ports.insert_router_metrics(terminal, metrics);
    if (r.ok()) written += *r;
    else report(messages ? messages->metrics : nullptr, r.error());
  }
  return written;
}

void five_minute_aggregation(Loop& loop) {
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty() || !loop.ports.db_open()) return;
  const std::int64_t now = loop.ports.wall_ms();
  const std::int64_t to = now / kFiveMinutesMs * kFiveMinutesMs;
  auto r = loop.ports.aggregate_5min(terminal, to - kFiveMinutesMs, to);
  if (!r.ok()) log::line(kTag, "5-min aggregation failed: " + r.error());
}

std::vector<std::string> run_hourly_statements(sqlite3* db, const std::string& terminal, std::int64_t from,
                                               std::int64_t to, std::int64_t now_ms) {
  std::vector<std::string> failures;
  // 1. The telemetry hour and its 95th percentile.
  [&] {
    sql::Stmt insert(db, kHourlyInsertSql);
    insert.bind(1, std::string_view(terminal)).bind(2, from).bind(3, to);
    auto inserted = sql::exec(insert);
    if (!inserted.ok()) {
      failures.push_back("Hourly telemetry aggregation failed: Hourly aggregation failed: " + inserted.error());
      return;
    }
    if (*inserted == 0) return;
    sql::Stmt count(db, kP95CountSql);
    count.bind(1, std::string_view(terminal)).bind(2, from).bind(3, to);
    if (!count.ok() || count.step() != SQLITE_ROW) {
      failures.push_back("Hourly telemetry aggregation failed: p95 query failed: " + count.error());
      return;
    }
    const std::int64_t n = count.column_int(0);
    if (n <= 0) return;
    const auto offset = static_cast<std::int64_t>(std::trunc(static_cast<double>(n) * 0.95));
    sql::Stmt value(db, kP95ValueSql);
    value.bind(1, std::string_view(terminal)).bind(2, from).bind(3, to).bind(4, offset);
    int rc = value.ok() ? value.step() : SQLITE_ERROR;
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) {
      failures.push_back("Hourly telemetry aggregation failed: p95 query failed: " + value.error());
      return;
    }
    const double p95 = value.column_double(0);
    sql::Stmt update(db, kP95UpdateSql);
    update.bind(1, p95).bind(2, std::string_view(terminal)).bind(3, from);
    if (auto u = sql::exec(update); !u.ok())
      failures.push_back("Hourly telemetry aggregation failed: p95 update failed: " + u.error());
  }();
  // 2. The ping hour.
  {
    sql::Stmt ping(db, kPingHourlySql);
    ping.bind(1, std::string_view(terminal)).bind(2, from).bind(3, to);
    if (auto r = sql::exec(ping); !r.ok())
      failures.push_back("Hourly ping aggregation failed: Hourly ping aggregation failed: " + r.error());
  }
  // 3. Router metrics older than two days, of every terminal.
  {
    sql::Stmt prune(db, kRouterPruneSql);
    prune.bind(1, now_ms - kRouterMetricsRetentionMs);
    if (auto r = sql::exec(prune); !r.ok())
      failures.push_back("Router metrics prune failed: Router metrics prune failed: " + r.error());
  }
  return failures;
}

void hourly_aggregation(Loop& loop) {
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty() || !loop.ports.db_open()) return;
  const std::int64_t now = loop.ports.wall_ms();
  const std::int64_t to = now / kHourMs * kHourMs;
  std::vector<std::string> failures;
  Status s = loop.ports.with_db([&](sqlite3* db) -> Status {
    failures = run_hourly_statements(db, terminal, to - kHourMs, to, now);
    return {};
  });
  if (!s.ok()) return;
  for (const auto& f : failures) log::line(kTag, f);
}

}  // namespace talvo::collector
