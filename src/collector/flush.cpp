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

// A write the rows themselves made fail would fail again with them: those
// rows are given up. Any other failure (a full disk, a read-only or failing
// file system, a busy or damaged database, which the store puts aside) says
// nothing against the rows, so they wait for the next write.
bool rows_refused(const std::string& message) {
  // SQLite's message text is what is matched, because the error arrives as a plain string. A
  // fragment anywhere in it is enough, and a message with none of them leaves the rows to be held.
  for (std::string_view sign : {"constraint failed", "datatype mismatch", "string or blob too big"})
    if (message.find(sign) != std::string::npos) return true;
  return false;
}

// What one write of a buffer did with its rows.
struct Outcome {
  Result<std::size_t> written;
  std::size_t held = 0;                   // waiting for the next write
  std::size_t dropped = 0;                // beyond the bound, at this write
  std::size_t lost = 0;                   // refused, given up
  std::size_t dropped_while_failing = 0;  // when this write succeeded after failures
  bool recovered = false;
};

// Writes the rows held from failed writes and then `fresh`, in one batch.
// On a failure the batch is held for the next flush (at most `limit` rows,
// the oldest dropped first) unless the rows were refused.
template <class Row, class Write>
Outcome write_holding(Retry& retry, Retry::Buffer buffer, std::vector<Row>& held, std::vector<Row> fresh,
                      std::size_t limit, Write&& write) {
  // Held rows go in front of the fresh ones, which keeps the batch oldest first; the trimming
  // below relies on that order. The clear gives the moved-from vector a definite empty state, so
  // after a success or a refusal nothing remains held.
  std::vector<Row> batch = std::move(held);
  held.clear();
  batch.insert(batch.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  Outcome out{write(batch)};
  if (out.written.ok()) {
    // Both values are read before the resets below wipe them; report() needs them for the line
    // about the recovery.
    out.recovered = retry.failure[buffer].has_value();
    out.dropped_while_failing = retry.dropped[buffer];
    retry.failure[buffer].reset();
    retry.dropped[buffer] = 0;
    return out;
  }
  // Recorded for refused rows too, so the buffer counts as failing until one of its later writes
  // succeeds.
  retry.failure[buffer] = out.written.error();
  if (rows_refused(out.written.error())) {
    out.lost = batch.size();
    return out;
  }
  // With a limit of 7200, 7195 held rows and 10 fresh ones make 7205: the first 5 are erased and
  // 7200 wait. The trim comes after the attempt, so the whole batch had its chance to be written.
  if (batch.size() > limit) {
    out.dropped = batch.size() - limit;
    // Adds up over the whole run of failures, while out.dropped covers this write alone.
    retry.dropped[buffer] += out.dropped;
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(out.dropped));
  }
  out.held = batch.size();
  held = std::move(batch);
  return out;
}

// The failure line of a buffer's write, with what became of its rows, and
// the line of its first success after failures.
void report(const Outcome& out, const char* failed, const char* written_again, const char* unit) {
  const auto n = [](std::size_t v) { return std::to_string(v); };
  if (out.written.ok()) {
    // An ordinary success is silent; only the first one after a failure earns a line.
    if (!out.recovered) return;
    std::string line = std::string(written_again) + n(*out.written) + " " + unit + " stored";
    if (out.dropped_while_failing > 0) line += ", " + n(out.dropped_while_failing) + " dropped while writes failed";
    log::line(kTag, line);
    return;
  }
  std::string line = std::string(failed) + out.written.error();
  // Lost and held exclude each other: a refused batch is given up whole, any other failed batch is
  // kept up to its bound.
  if (out.lost > 0) {
    line += " (" + n(out.lost) + " " + unit + " lost)";
  } else {
    line += " (" + n(out.held) + " " + unit + " held for the next write";
    if (out.dropped > 0) line += ", " + n(out.dropped) + " oldest dropped";
    line += ")";
  }
  log::line(kTag, line);
}

// Leaves the source empty and makes the caller the sole owner of the rows: what it neither writes
// nor holds is gone.
template <class T>
std::vector<T> take(std::vector<T>& v) {
  std::vector<T> out;
  out.swap(v);
  return out;
}

// The sweep tasks share this buffer, so the swap needs the mutex. The lock ends with the return
// and is not held during the database write.
std::vector<PingSample> take_pings(Loop& loop) {
  std::lock_guard lock(loop.sweep->mu);
  return take(loop.sweep->buffer);
}

}  // namespace

// The fresh buffers are emptied before the checks, so a flush without a device ID or an open
// database discards them, while the rows in loop.retry stay for a later flush.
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

  // Held rows alone are reason enough to write, so a retry does not wait for new samples.
  if (!telemetry.empty() || !loop.retry.telemetry.empty()) {
    auto out = write_holding(loop.retry, Retry::kTelemetry, loop.retry.telemetry, std::move(telemetry), kHeldRows,
                             [&](const auto& rows) { return loop.ports.insert_telemetry(terminal, rows); });
    if (out.written.ok()) {
      // Counts telemetry only, held rows included, because hidden_bookkeeping measures the total
      // against one sample per second. Snapshots and metrics must not be added.
      loop.rows_written += *out.written;
      if (!loop.recording_announced) {
        loop.recording_announced = true;
        log::line(kTag, "Recording to " + terminal + " — " + std::to_string(*out.written) + " sample(s) written");
      }
    }
    report(out, "Telemetry flush failed: ", "Telemetry written again: ", "samples");
  }
  if (!snapshots.empty() || !loop.retry.snapshots.empty()) {
    auto out =
        write_holding(loop.retry, Retry::kSnapshots, loop.retry.snapshots, std::move(snapshots), kHeldSnapshots,
                      [&](const auto& rows) { return loop.ports.insert_router_snapshots(terminal, session, rows); });
    report(out, "Router snapshot flush failed: ", "Router snapshots written again: ", "snapshots");
  }
  if (!metrics.empty() || !loop.retry.metrics.empty()) {
    auto out = write_holding(loop.retry, Retry::kMetrics, loop.retry.metrics, std::move(metrics), kHeldRows,
                             [&](const auto& rows) { return loop.ports.insert_router_metrics(terminal, rows); });
    report(out, "Router metrics flush failed: ", "Router metrics written again: ", "rows");
  }
  // Comes after the three writes so that it sees the result of each, and runs even if nothing was
  // written: a failure still on record is then told again.
  report_write_health(loop);
}

void ping_flush(Loop& loop) {
  auto pings = take_pings(loop);
  // Unlike telemetry_flush, an idle ping flush ends here without a health report.
  if (pings.empty() && loop.retry.pings.empty()) return;
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty()) {
    if (!pings.empty())
      log::line(kTag, "Ping flush skipped: no device ID (" + std::to_string(pings.size()) + " samples dropped)");
    return;
  }
  if (!loop.ports.db_open()) return;
  auto out = write_holding(loop.retry, Retry::kPings, loop.retry.pings, std::move(pings), kHeldRows,
                           [&](const auto& rows) { return loop.ports.insert_pings(terminal, rows); });
  report(out, "Ping flush failed: ", "Pings written again: ", "samples");
  report_write_health(loop);
}

// The caller checks beforehand that `terminal` is set and the database open, as finish_loop does.
// The four writes are independent: one that fails adds nothing to the sum and does not stop the
// next. Without `messages` its rows are lost silently.
std::size_t write_all_buffers(Loop& loop, const std::string& terminal, const FlushMessages* messages) {
  std::size_t written = 0;
  const auto session = loop.st.session_id.get();
  // Nothing is held past these writes: a failure says what it cost.
  auto report = [&](const char* prefix, const std::string& error, std::size_t rows) {
    if (messages && prefix) log::line(kTag, std::string(prefix) + error + " (" + std::to_string(rows) + " rows lost)");
  };
  auto telemetry = take(loop.telemetry);
  // Held rows are older, so they go in front. Clearing them before the write means a failure
  // cannot leave them behind for another flush; the other three buffers follow the same steps.
  if (!loop.retry.telemetry.empty())
    telemetry.insert(telemetry.begin(), loop.retry.telemetry.begin(), loop.retry.telemetry.end());
  loop.retry.telemetry.clear();
  if (!telemetry.empty()) {
    auto r = loop.ports.insert_telemetry(terminal, telemetry);
    if (r.ok())
      written += *r;
    else
      report(messages ? messages->telemetry : nullptr, r.error(), telemetry.size());
  }
  auto pings = take_pings(loop);
  if (!loop.retry.pings.empty()) pings.insert(pings.begin(), loop.retry.pings.begin(), loop.retry.pings.end());
  loop.retry.pings.clear();
  if (!pings.empty()) {
    auto r = loop.ports.insert_pings(terminal, pings);
    if (r.ok())
      written += *r;
    else
      report(messages ? messages->pings : nullptr, r.error(), pings.size());
  }
  auto snapshots = take(loop.snapshots);
  if (!loop.retry.snapshots.empty())
    snapshots.insert(snapshots.begin(), loop.retry.snapshots.begin(), loop.retry.snapshots.end());
  loop.retry.snapshots.clear();
  if (!snapshots.empty()) {
    // The session was read once at the top, so held and fresh snapshots alike are filed under it.
    auto r = loop.ports.insert_router_snapshots(terminal, session, snapshots);
    if (r.ok())
      written += *r;
    else
      report(messages ? messages->snapshots : nullptr, r.error(), snapshots.size());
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
      report(messages ? messages->metrics : nullptr, r.error(), metrics.size());
  }
  return written;
}

namespace {

// Why writes fail, as the word the pages choose their text by.
std::string_view failure_reason(const std::string& message) {
  if (message.find("disk is full") != std::string::npos) return "full";
  if (message.find("readonly") != std::string::npos || message.find("read-only") != std::string::npos)
    return "read-only";
  return "failed";
}

}  // namespace

// Folds the four buffers' failures into one notice. `failing_since` marks the start of the whole
// episode and `told` makes the recovery go out just once, so both change only here.
void report_write_health(Loop& loop) {
  Retry& r = loop.retry;
  const std::string* failure = nullptr;
  // Buffers are searched in enum order, so when several fail the telemetry error is the one shown.
  for (const auto& f : r.failure)
    if (f) {
      failure = &*f;
      break;
    }
  std::optional<Json> notice;
  if (failure) {
    // Set on the first failing report and kept until no buffer has a failure, even if the failing
    // buffer changes in between.
    if (!r.failing_since) r.failing_since = loop.ports.wall_ms();
    // Stays empty if the database cannot be reached; the notice goes out regardless, which is why
    // the status is ignored.
    std::string folder;
    (void)loop.ports.with_db([&](store::Database& db) -> Status {
      folder = db.path().parent_path().string();
      return {};
    });
    // `dropped` and `held` count telemetry samples, even where the error belongs to another
    // buffer.
    notice = Json{{"dropped", r.dropped[Retry::kTelemetry]},
                  {"error", *failure},
                  {"failing", true},
                  {"folder", folder},
                  {"held", r.telemetry.size()},
                  {"reason", failure_reason(*failure)},
                  {"since", *r.failing_since}};
    r.told = true;
  } else {
    r.failing_since.reset();
    if (!r.told) return;
    r.told = false;
  }
  loop.st.write_failure.set(notice);
  // An empty notice clears the stored state, but the event needs a body, so recovery is sent as
  // failing: false.
  const Json payload = notice ? *notice : Json{{"failing", false}};
  emit_collector_event(loop, "collector:recording", [&payload] { return json::dump(payload); });
  // Outside the UI event check, so the popover hears of it even while events to the pages are off.
  if (loop.ports.glance.on_recording) loop.ports.glance.on_recording(notice);
}

void five_minute_aggregation(Loop& loop) {
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty() || !loop.ports.db_open()) return;
  const std::int64_t now = loop.ports.wall_ms();
  // Integer division rounds down to the last full five minutes, so only a finished window is
  // aggregated: at 1,000,000 ms `to` is 900,000 and the window starts at 600,000.
  const std::int64_t to = now / store::kFiveMinutesMs * store::kFiveMinutesMs;
  auto r = loop.ports.aggregate_5min(terminal, to - store::kFiveMinutesMs, to);
  if (!r.ok()) log::line(kTag, "5-min aggregation failed: " + r.error());
}

void hourly_aggregation(Loop& loop) {
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty() || !loop.ports.db_open()) return;
  const std::int64_t now = loop.ports.wall_ms();
  // Same rounding by the hour: at 10,000,000 ms the window runs from 3,600,000 to 7,200,000.
  const std::int64_t to = now / store::kHourMs * store::kHourMs;
  std::vector<std::string> failures;
  // Rollup failures come back as a list of lines, apart from the status, which here only tells
  // whether the database could be used.
  Status s = loop.ports.with_db([&](store::Database& db) -> Status {
    failures = store::run_hourly_rollup(db, terminal, to - store::kHourMs, to, now);
    return {};
  });
  if (!s.ok()) return;
  for (const auto& f : failures) log::line(kTag, f);
}

}  // namespace talvo::collector
