// Buffers, their flushes and the aggregation schedule.
#include <algorithm>
#include <cmath>

#include "collector/log_tag.hpp"
#include "collector/loop.hpp"
#include "common/log.hpp"
#include "store/rollups.hpp"
#include "store/writers.hpp"

namespace talvo::collector {
namespace {

// Busy and locked are the failures another connection's transaction causes;
// they pass, so the rows are worth one more try. So does a damaged file: the
// store puts it aside and the next write goes to a fresh one.
bool is_transient(const std::string& message) {
  for (std::string_view sign : {"database is locked", "table is locked", "database is busy",
                                "database disk image is malformed", "file is not a database"})
    if (message.find(sign) != std::string::npos) return true;
  return false;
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
      log::line(kTag,
                "Telemetry flush skipped: no device ID (" + std::to_string(telemetry.size()) + " samples dropped)");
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
    if (r.ok())
      written += *r;
    else
      report(messages ? messages->telemetry : nullptr, r.error());
  }
  auto pings = take_pings(loop);
  if (!loop.retry.pings.empty()) pings.insert(pings.begin(), loop.retry.pings.begin(), loop.retry.pings.end());
  loop.retry.pings.clear();
  if (!pings.empty()) {
    auto r = loop.ports.insert_pings(terminal, pings);
    if (r.ok())
      written += *r;
    else
      report(messages ? messages->pings : nullptr, r.error());
  }
  auto snapshots = take(loop.snapshots);
  if (!loop.retry.snapshots.empty())
    snapshots.insert(snapshots.begin(), loop.retry.snapshots.begin(), loop.retry.snapshots.end());
  loop.retry.snapshots.clear();
  if (!snapshots.empty()) {
    auto r = loop.ports.insert_router_snapshots(terminal, session, snapshots);
    if (r.ok())
      written += *r;
    else
      report(messages ? messages->snapshots : nullptr, r.error());
  }
  auto metrics = take(loop.metrics);
  if (!loop.retry.metrics.empty())
    metrics.insert(metrics.begin(), loop.retry.metrics.begin(), loop.retry.metrics.end());
  loop.retry.metrics.clear();
  if (!metrics.empty()) {
    auto r = loop.ports.insert_router_metrics(terminal, metrics);
    if (r.ok())
      written += *r;
    else
      report(messages ? messages->metrics : nullptr, r.error());
  }
  return written;
}

void five_minute_aggregation(Loop& loop) {
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty() || !loop.ports.db_open()) return;
  const std::int64_t now = loop.ports.wall_ms();
  const std::int64_t to = now / store::kFiveMinutesMs * store::kFiveMinutesMs;
  auto r = loop.ports.aggregate_5min(terminal, to - store::kFiveMinutesMs, to);
  if (!r.ok()) log::line(kTag, "5-min aggregation failed: " + r.error());
}

void hourly_aggregation(Loop& loop) {
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty() || !loop.ports.db_open()) return;
  const std::int64_t now = loop.ports.wall_ms();
  const std::int64_t to = now / store::kHourMs * store::kHourMs;
  std::vector<std::string> failures;
  Status s = loop.ports.with_db([&](store::Database& db) -> Status {
    failures = store::run_hourly_rollup(db, terminal, to - store::kHourMs, to, now);
    return {};
  });
  if (!s.ok()) return;
  for (const auto& f : failures) log::line(kTag, f);
}

}  // namespace talvo::collector
