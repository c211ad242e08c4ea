// The loop's start, its pass in the fixed order, and its exit path.
#include "collector/loop.hpp"

#include <algorithm>

#include "collector/backfill.hpp"
#include "collector/log_tag.hpp"
#include "common/log.hpp"

namespace talvo::collector {
namespace {

bool elapsed(const Loop& loop, Instant since, std::chrono::nanoseconds period) {
  return loop.pass_instant - since >= period;
}

std::chrono::nanoseconds poll_period(const Loop& loop) {
  return loop.offline ? std::chrono::nanoseconds(kOfflinePollInterval)
                      : std::chrono::nanoseconds(milliseconds(loop.poll_interval_ms));
}

}  // namespace

void emit_collector_event(Loop& loop, std::string_view event, std::string payload) {
  if (!loop.st.ui_events.load()) return;
  if (!loop.st.app_handle.load() || !loop.ports.emit) return;
  loop.ports.emit(event, Json(std::move(payload)), "main");
}

void emit_collector_event(Loop& loop, std::string_view event, const std::function<std::string()>& payload) {
  if (!loop.st.ui_events.load() || !loop.st.app_handle.load()) return;
  // Printed once and handed on as it stands: no tree, no second printing
  // inside the message, and the page does not parse a string a second time.
  if (loop.ports.emit_json) return loop.ports.emit_json(event, payload(), "main");
  if (loop.ports.emit) loop.ports.emit(event, Json(payload()), "main");
}

void start_loop(Loop& loop) {
  if (loop.ports.spawn_blocking) {
    Ports ports = loop.ports;
    loop.ports.spawn_blocking([ports]() mutable { aggregate_backfill(ports); });
  }
  const Instant start = loop.ports.now();
  loop.pass_instant = start;
  for (Instant* t : {&loop.poll_timer, &loop.telemetry_flush_timer, &loop.ping_flush_timer, &loop.sweep_timer,
                     &loop.five_min_timer, &loop.hourly_timer, &loop.speed_test_timer, &loop.weather_timer,
                     &loop.obstruction_timer, &loop.router_snapshot_timer})
    *t = start;
  loop.router_backoff = loop.st.router_absent.load();
}

void hidden_bookkeeping(Loop& loop) {
  const bool muted = !loop.st.ui_events.load();
  if (muted && !loop.muted_last_pass) {
    loop.hidden_since = loop.pass_instant;
    loop.rows_written_at_hide = loop.rows_written;
  } else if (!muted && loop.muted_last_pass) {
    std::uint64_t hidden_secs = 0;
    if (loop.hidden_since)
      hidden_secs = static_cast<std::uint64_t>(
          std::chrono::duration_cast<seconds>(loop.pass_instant - *loop.hidden_since).count());
    const std::uint64_t recorded = (loop.rows_written - loop.rows_written_at_hide) + loop.telemetry.size();
    std::string line =
        "Hidden for " + std::to_string(hidden_secs) + "s — " + std::to_string(recorded) + " sample(s) recorded";
    // One sample per second is what a user expects to find, whatever the
    // poll interval.
    if (hidden_secs >= 30) line += " (" + std::to_string(recorded * 100 / hidden_secs) + "% of expected)";
    log::line(kTag, line);
    loop.hidden_since.reset();
  }
  loop.muted_last_pass = muted;
}

void run_pass(Loop& loop) {
  loop.pass_instant = loop.ports.now();
  loop.poll_interval_ms = loop.st.poll_interval_ms.load();
  loop.flush_requested = loop.st.flush_now.exchange(false);

  hidden_bookkeeping(loop);

  if (loop.st.auto_session.load()) auto_session_check(loop);

  // The next poll is due one period after the last due time, not after the
  // pass that ran it, so a pass's own duration never delays the schedule.
  // Periods missed altogether (a stalled pass) are skipped, not made up in
  // a burst of polls.
  const auto period = poll_period(loop);
  if (elapsed(loop, loop.poll_timer, period)) {
    loop.poll_timer += period * ((loop.pass_instant - loop.poll_timer) / period);
    dish_poll(loop);
  }

  maybe_start_sweep(loop, loop.st.ping_now.exchange(false));

  if (loop.flush_requested || elapsed(loop, loop.telemetry_flush_timer, kTelemetryFlushInterval)) {
    loop.telemetry_flush_timer = loop.pass_instant;
    telemetry_flush(loop);
  }
  if (loop.flush_requested || elapsed(loop, loop.ping_flush_timer, kPingFlushInterval)) {
    loop.ping_flush_timer = loop.pass_instant;
    ping_flush(loop);
  }

  if (!loop.obstruction_check_done) obstruction_check(loop);

  if (elapsed(loop, loop.five_min_timer, kFiveMinuteAggregationInterval)) {
    loop.five_min_timer = loop.pass_instant;
    five_minute_aggregation(loop);
  }
  if (elapsed(loop, loop.hourly_timer, kHourlyAggregationInterval)) {
    loop.hourly_timer = loop.pass_instant;
    hourly_aggregation(loop);
  }

  if (!loop.router_backoff && elapsed(loop, loop.speed_test_timer, kSpeedTestCheckInterval)) {
    loop.speed_test_timer = loop.pass_instant;
    speed_test_check(loop);
  }
  // A recording gets its weather as it starts; the 30-minute period runs
  // from there.
  if (auto session = loop.st.session_id.get(); session != loop.weather_session) {
    loop.weather_session = std::move(session);
    loop.session_weather_due = loop.weather_session ? std::optional(loop.pass_instant) : std::nullopt;
  }
  const bool session_due = loop.session_weather_due && loop.pass_instant >= *loop.session_weather_due;
  if (session_due || elapsed(loop, loop.weather_timer, kWeatherInterval)) {
    loop.weather_timer = loop.pass_instant;
    if (session_due) loop.session_weather_due = loop.pass_instant + kSessionWeatherRetry;
    weather_snapshot(loop);
  }
  weather_answer(loop);
  if (loop.obstruction_check_done && !loop.offline && !loop.st.device_id.get().empty() &&
      elapsed(loop, loop.obstruction_timer, kObstructionMapInterval) &&
      (!loop.obstruction_retry_at || loop.pass_instant >= *loop.obstruction_retry_at))
    obstruction_map(loop);
  obstruction_map_answer(loop);
}

Instant next_due(const Loop& loop) {
  Instant due = loop.poll_timer + poll_period(loop);
  auto consider = [&](Instant at) { due = std::min(due, at); };
  consider(loop.sweep_timer + kPingSweepInterval);
  consider(loop.telemetry_flush_timer + kTelemetryFlushInterval);
  consider(loop.ping_flush_timer + kPingFlushInterval);
  consider(loop.five_min_timer + kFiveMinuteAggregationInterval);
  consider(loop.hourly_timer + kHourlyAggregationInterval);
  if (!loop.router_backoff) consider(loop.speed_test_timer + kSpeedTestCheckInterval);
  consider(loop.weather_timer + kWeatherInterval);
  if (loop.session_weather_due) consider(*loop.session_weather_due);
  if (loop.obstruction_check_done && !loop.offline && !loop.st.device_id.get().empty() &&
      !side_request_busy(*loop.map_request)) {
    Instant map_due = loop.obstruction_timer + kObstructionMapInterval;
    if (loop.obstruction_retry_at) map_due = std::max(map_due, *loop.obstruction_retry_at);
    consider(map_due);
  }
  if (loop.next_auto_session_check) consider(*loop.next_auto_session_check);
  return due;
}

milliseconds pass_pause(const Loop& loop) {
  const Instant due = next_due(loop);
  // Still due after the pass that should have taken it (a job that waits for
  // something else): look again at the old pass rate rather than spin.
  if (due <= loop.pass_instant) return kPassSleep;
  const auto left = due - loop.ports.now();
  if (left <= std::chrono::nanoseconds::zero()) return milliseconds(0);
  // Rounded up: waking a little early would only run an empty pass.
  const auto ms = std::chrono::ceil<milliseconds>(left);
  return std::min(ms, kPassPauseMax);
}

void finish_loop(Loop& loop) {
  if (loop.st.app_handle.load() && loop.ports.glance.on_stopped) loop.ports.glance.on_stopped();
  // Sweeps still running end with the loop: what they have not appended is
  // not written.
  loop.sweep->alive.store(false);
  const std::string terminal = loop.st.device_id.get();
  if (!terminal.empty() && loop.ports.db_open && loop.ports.db_open()) {
    const FlushMessages messages{"Final flush failed: ", "Final ping flush failed: ", "Final snapshot flush failed: ",
                                 "Final metrics flush failed: "};
    write_all_buffers(loop, terminal, &messages);
  } else {
    loop.telemetry.clear();
    loop.snapshots.clear();
    loop.metrics.clear();
    std::lock_guard lock(loop.sweep->mu);
    loop.sweep->buffer.clear();
  }
}

}  // namespace talvo::collector
