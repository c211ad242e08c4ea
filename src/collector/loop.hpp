#pragma once
// The collector loop's own state (one instance per run of the thread) and
// the jobs of one pass. Shared by the loop's modules; not used elsewhere.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collector/alerts.hpp"
#include "collector/ports.hpp"
#include "collector/state.hpp"

namespace talvo::collector {

using Instant = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The pause a test driver takes between passes; the thread itself pauses
// until the next due job (pass_pause), at most kPassPauseMax.
inline constexpr milliseconds kPassSleep{100};
inline constexpr milliseconds kPassPauseMax{1000};
inline constexpr milliseconds kOfflinePollInterval{5000};
inline constexpr milliseconds kTelemetryFlushInterval{10'000};
inline constexpr milliseconds kPingFlushInterval{60'000};
inline constexpr milliseconds kPingSweepInterval{60'000};
inline constexpr seconds kFiveMinuteAggregationInterval{300};
inline constexpr seconds kHourlyAggregationInterval{3600};
inline constexpr seconds kSpeedTestCheckInterval{5};
inline constexpr seconds kWeatherInterval{1800};
// A recording's first weather snapshot is asked for as it starts and, until
// one is stored, again after this long (no position yet, a failed fetch).
inline constexpr seconds kSessionWeatherRetry{60};
inline constexpr seconds kObstructionMapInterval{86'400};
inline constexpr seconds kRouterProbeInterval{30};
inline constexpr seconds kRouterSnapshotInterval{60};
inline constexpr milliseconds kRouterBudget{2000};
inline constexpr milliseconds kPingDeadline{10'000};
// How long a poll waits for its history and location answers before the
// sample goes without them (an answer that comes later serves the next).
inline constexpr milliseconds kSideRequestGrace{300};
inline constexpr seconds kAutoSessionRetry{5};
inline constexpr std::uint32_t kOfflineAfterFailures = 3;
inline constexpr std::uint32_t kRouterBackoffAfterFailures = 2;
inline constexpr std::uint32_t kRouterGraceAfterTerminalChange = 90;
inline constexpr std::uint32_t kDishLocationMaxFailures = 5;
// Rows of a failed write wait in memory for the next write that succeeds,
// at most an hour of them, the oldest dropped first beyond that: an hour of
// samples at the fastest poll (500 ms), and of router snapshots at one a
// minute.
inline constexpr std::size_t kHeldRows = 7200;
inline constexpr std::size_t kHeldSnapshots = 60;

// What the sweep tasks share with the loop; they may outlive a pass.
struct SweepShared {
  std::mutex mu;
  std::vector<PingSample> buffer;
  std::atomic<bool> in_flight{false};
  std::atomic<bool> alive{true};  // false once the loop has returned
};

struct Loop;

// A request that runs beside the loop, so that a slow dish or weather
// service never holds up the poll. The loop starts it; the job leaves its
// answer here; the loop takes the answer at that job's own step of the
// same or a later pass. Every write to a buffer or to the database thus
// stays on the loop thread, in the pass's order.
struct SideRequest {
  std::mutex mu;
  std::condition_variable cv;
  bool in_flight = false;
  std::optional<Result<Reply>> answer;
};

// Starts `job` unless the slot's previous job is still running or its
// answer has not been taken; false then. Without a blocking pool (tests)
// the job runs at once on the loop thread.
bool start_side_request(Loop& loop, const std::shared_ptr<SideRequest>& slot, std::function<Result<Reply>()> job);
// The slot's answer, waiting for it until `until` (steady clock) at most.
std::optional<Result<Reply>> take_side_answer(SideRequest& slot, std::chrono::steady_clock::time_point until = {});
bool side_request_busy(SideRequest& slot);

// Rows of failed writes, written again, before the new ones, at the next
// flush of their buffer; and what the writes' failures left to tell.
struct Retry {
  std::vector<TelemetrySample> telemetry;
  std::vector<PingSample> pings;
  std::vector<RouterSnapshot> snapshots;
  std::vector<RouterMetricsRow> metrics;

  enum Buffer { kTelemetry, kPings, kSnapshots, kMetrics, kBuffers };
  // The last write's failure of each buffer, none once one succeeded.
  std::optional<std::string> failure[kBuffers];
  // Rows dropped beyond the bound since the buffer's writes began failing.
  std::size_t dropped[kBuffers] = {};
  // Since when writes fail (wall ms), and whether the pages were told.
  std::optional<std::int64_t> failing_since;
  bool told = false;
};

struct Loop {
  Loop(CollectorState& s, Ports& p, Alerts& a = alerts()) : st(s), ports(p), alert_values(a) {}

  CollectorState& st;
  Ports& ports;
  Alerts& alert_values;

  Instant pass_instant{};
  std::uint64_t poll_interval_ms = kPollIntervalDefaultMs;
  bool flush_requested = false;

  // Timers: last run of each periodic job.
  Instant poll_timer{}, telemetry_flush_timer{}, ping_flush_timer{}, sweep_timer{};
  Instant five_min_timer{}, hourly_timer{}, speed_test_timer{}, weather_timer{}, obstruction_timer{};
  Instant router_snapshot_timer{};

  // Router.
  std::optional<Instant> router_probe;
  std::uint32_t router_failures = 0;
  std::uint32_t router_grace = 0;
  bool router_backoff = false;
  std::optional<Instant> terminal_change;

  // Dish.
  std::uint32_t dish_failures = 0;
  bool offline = false;
  // The dish's own status has named the terminal in this run; until then the
  // id the page passed is only a guess, and nothing is filed under it.
  bool terminal_confirmed = false;

  // Buffers. The loop is their only producer besides the sweep, so plain
  // vectors serve; the ping buffer is shared with the sweep tasks.
  std::vector<TelemetrySample> telemetry;
  std::vector<RouterSnapshot> snapshots;
  std::vector<RouterMetricsRow> metrics;
  std::shared_ptr<SweepShared> sweep = std::make_shared<SweepShared>();
  Retry retry;

  // The poll's history and location calls still running, where the loop
  // reads its calls itself (`ports.calls`).
  std::optional<Ports::Calls::Ticket> history_call, location_call;

  // Requests beside the loop.
  std::shared_ptr<SideRequest> history_request = std::make_shared<SideRequest>();
  std::shared_ptr<SideRequest> location_request = std::make_shared<SideRequest>();
  std::shared_ptr<SideRequest> weather_request = std::make_shared<SideRequest>();
  std::shared_ptr<SideRequest> map_request = std::make_shared<SideRequest>();

  // Hidden-window bookkeeping.
  std::uint64_t rows_written = 0;
  std::uint64_t rows_written_at_hide = 0;
  std::optional<Instant> hidden_since;
  bool muted_last_pass = false;

  // Once-per-run flags.
  bool glance_seeded = false, db_seeded = false, recording_announced = false, obstruction_check_done = false;
  bool dish_position_refused = false;  // said once until the dish's position is sound again

  // Automatic sessions.
  std::optional<LocalDate> auto_session_date;
  std::optional<std::string> auto_session_terminal;
  std::optional<Instant> next_auto_session_check;

  // Weather of a recording: the session last seen, when its first snapshot
  // is due (none once stored), and the session of the request in flight.
  std::optional<std::string> weather_session;
  std::optional<Instant> session_weather_due;
  std::optional<std::string> weather_request_session;

  // The router's speed test as last seen; a test finished before a restart
  // is stored once all the same, the store refusing a second row of its id.
  SpeedTestTracker speed_test;

  // Back-off of a failing obstruction-map capture (none while it succeeds).
  std::optional<Instant> obstruction_retry_at;
  std::chrono::seconds obstruction_retry_delay{0};
};

// Emits a collector event to "main" unless UI events are off.
void emit_collector_event(Loop& loop, std::string_view event, std::string payload);
// A device answer's JSON text, printed only when the event goes out; the
// page receives the answer itself where the host can pass JSON text on.
void emit_collector_event(Loop& loop, std::string_view event, const std::function<std::string()>& payload);

// Loop start: timers, router back-off, the back-fill job.
void start_loop(Loop& loop);
// One pass after the sleep (steps 2 to 10).
void run_pass(Loop& loop);
// The earliest instant at which a periodic job of the loop is due.
Instant next_due(const Loop& loop);
// How long the thread pauses before its next pass: until next_due, at most
// kPassPauseMax so that state changes without a wake are seen within it.
milliseconds pass_pause(const Loop& loop);
// The exit path: popover reset and the final flush.
void finish_loop(Loop& loop);

// Hidden-window bookkeeping of one pass.
void hidden_bookkeeping(Loop& loop);

// Flushes and aggregation (flush.cpp).
void telemetry_flush(Loop& loop);
void ping_flush(Loop& loop);
// Tells the pages and the popover that recording fails and why, after each
// flush while writes fail, and once when they succeed again.
void report_write_health(Loop& loop);
void five_minute_aggregation(Loop& loop);
void hourly_aggregation(Loop& loop);
// Writes every buffer under `terminal`; answers the rows written and prints
// nothing unless `messages` gives the four failure prefixes.
struct FlushMessages {
  const char* telemetry;
  const char* pings;
  const char* snapshots;
  const char* metrics;
};
std::size_t write_all_buffers(Loop& loop, const std::string& terminal, const FlushMessages* messages);

// Dish and router polls (dish_poll.cpp).
void dish_poll(Loop& loop);
// A sample as a point of the popover's charts (online).
GlanceSample glance_point(const TelemetrySample& s);

// Snapshots and speed tests (snapshots.cpp).
void obstruction_check(Loop& loop);
void speed_test_check(Loop& loop);
// Start their request when due; the `_answer` step writes what came back.
void weather_snapshot(Loop& loop);
void weather_answer(Loop& loop);
void obstruction_map(Loop& loop);
void obstruction_map_answer(Loop& loop);

// Sessions, terminal and firmware (sessions.cpp).
void auto_session_check(Loop& loop);
void handle_terminal_id(Loop& loop, const std::string& new_id);
void handle_firmware(Loop& loop, const std::string& version);

// Ping sweep (ping_sweep.cpp).
void maybe_start_sweep(Loop& loop, bool ping_now);

// History seed (history_seed.cpp): the ring's entries end one second
// before `live_ms`, the first live sample's time, which records the
// ring's newest second itself.
void seed_from_history(Loop& loop, const Json& history_answer, std::int64_t live_ms);
// True once both seeds have run (or cannot run any more this loop): the
// poll then needs only the ring's counter and power figures.
bool history_seeded(const Loop& loop);

}  // namespace talvo::collector
