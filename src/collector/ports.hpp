#pragma once
// Everything the collector needs from outside its own folder, as one record
// of functions: the clock, the devices, the store, the ping, the weather,
// the popover, notifications and events. production_ports() wires them to
// the real subsystems; tests hand in fakes and run days of schedule in
// simulated time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "glance/glance.hpp"
#include "store/database.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"

namespace talvo::collector {

using glance::GlanceSample;

using store::PingSample;
using store::RouterMetricsRow;
using store::RouterSnapshot;
using store::SessionRow;
using store::SessionUpdate;
using store::SpeedTestResult;
using store::TelemetrySample;

// A router answer raced against its deadline, as answer text (the fakes'
// form; see RouterReply for the port's).
struct RouterAnswer {
  std::optional<std::string> answer;  // present on success
  std::string error;                  // client error text
  bool timed_out = false;
};

// A device answer as the collector reads it: the decoded members as a tree,
// and the JSON text, built only when something needs it (an event to a
// page that listens, a stored router snapshot).
struct Reply {
  std::optional<Json> tree;           // absent: the answer did not parse
  std::function<std::string()> text;  // the answer's JSON text
};

// A reply read from answer text.
Reply reply_from_text(std::string text);

// A router answer raced against its budget (and the form of any call the
// loop reads on its own thread, `Ports::calls`).
struct RouterReply {
  std::optional<Reply> answer;  // present on success
  std::string error;
  bool timed_out = false;
};
RouterReply router_reply(RouterAnswer answer);

struct PingOutcome {
  std::optional<double> latency_ms;
  bool success = false;
};

struct LocalDate {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;
  bool operator==(const LocalDate&) const = default;
};

struct Ports {
  // Clock. `now` is monotonic; `wall_ms` is ms since the Unix epoch;
  // `today` is the local calendar date; `sleep` pauses the collector thread.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::int64_t()> wall_ms;
  std::function<LocalDate()> today;
  std::function<void(std::chrono::milliseconds)> sleep;

  // Devices: one dish request through its channel; one router request raced
  // against a budget. `dish_members` (optional) answers only the named
  // members of the request's answer message, for the answers read every
  // second for a few figures (the status, the history ring).
  std::function<Result<Reply>(std::string_view request)> dish_request;
  std::function<Result<Reply>(std::string_view request, const std::vector<std::string>& members)> dish_members;
  std::function<RouterReply(std::string_view request, std::chrono::milliseconds budget)> router_request;
  // The same with the tree made of the named members only (the answer text
  // is still the whole answer); optional, as `dish_members`.
  std::function<RouterReply(std::string_view request, const std::vector<std::string>& members,
                            std::chrono::milliseconds budget)>
      router_members;

  // A poll's requests in flight together, every answer read on the loop's
  // own thread (optional: unset, the history and location requests run
  // beside the loop through `spawn_blocking`). `start` sends a request, its
  // tree made of `members` alone when they are given, bounded by `limit`
  // when one is given; `wait` reads answers until that call has ended or
  // `until` (real time) has come, and hands over its reply once: nullopt
  // while it is still running. A call past its limit ends `timed_out`.
  struct Calls {
    enum class Peer { Dish, Router };
    using Ticket = std::uint64_t;
    std::function<Ticket(Peer peer, std::string_view request, const std::vector<std::string>* members,
                         std::optional<std::chrono::milliseconds> limit)>
        start;
    std::function<std::optional<RouterReply>(Ticket call, std::chrono::steady_clock::time_point until)> wait;
  } calls;

  // Store. `db_open` says whether the database has been opened;
  // `with_db` hands the connection to the store's own functions, which take
  // its lock themselves (failure when the database is not open).
  std::function<bool()> db_open;
  std::function<Status(const std::function<Status(store::Database&)>&)> with_db;
  std::function<Result<std::size_t>(const std::string&, const std::vector<TelemetrySample>&)> insert_telemetry;
  std::function<Result<std::size_t>(const std::string&, const std::vector<PingSample>&)> insert_pings;
  std::function<Result<std::size_t>(const std::string&, const std::optional<std::string>&,
                                    const std::vector<RouterSnapshot>&)>
      insert_router_snapshots;
  std::function<Result<std::size_t>(const std::string&, const std::vector<RouterMetricsRow>&)> insert_router_metrics;
  std::function<Status(const std::string& terminal, std::int64_t ts, const std::string& type,
                       const std::optional<std::string>& cause)>
      insert_connection_event;
  std::function<Result<bool>(const SpeedTestResult&)> insert_speed_test;
  std::function<Result<std::size_t>(const std::string&, std::int64_t from, std::int64_t to)> aggregate_5min;
  // Oldest and newest stored sample of a terminal, 0 when none.
  std::function<Result<std::pair<std::int64_t, std::int64_t>>(const std::string&)> telemetry_bounds;
  std::function<Result<std::optional<SessionRow>>(const std::string&)> get_session;
  std::function<Status(const SessionRow&)> insert_session;
  std::function<Status(const std::string&, const SessionUpdate&)> update_session;

  // Network tools and weather.
  std::function<PingOutcome(const std::string& address, std::chrono::milliseconds deadline)> ping;
  std::function<Result<std::string>(double lat, double lon, const std::string& key)> weather;

  // Host: events to a window, system notifications.
  std::function<void(std::string_view event, const Json& payload, std::string_view window)> emit;
  // An event whose payload is already JSON text (a device answer): the page
  // receives the value it holds. Unset: `emit` carries the text as a string.
  std::function<void(std::string_view event, std::string payload_json, std::string_view window)> emit_json;
  std::function<void(const std::string& title, const std::string& body)> notify;

  // The popover's feed (the glance subsystem owns its state).
  struct Glance {
    std::function<void(const GlanceSample&, const std::optional<std::string>& state)> on_sample;
    std::function<void(std::int64_t now_ms)> on_offline;
    std::function<void()> on_stopped;
    // Puts history points in front of the ring; answers how many it kept.
    std::function<std::size_t(const std::vector<GlanceSample>&, std::int64_t now_ms)> seed;
    // While writes fail, what the popover tells of it (the payload of
    // "collector:recording"); none once they succeed again. Optional.
    std::function<void(const std::optional<Json>& notice)> on_recording;
  } glance;

  // Spawns a job beside the loop (the back-fill, the ping sweeps).
  std::function<void(std::function<void()>)> spawn_blocking;
};

// The ports start_collector runs with: those of the running program, wired
// by the start-up step (app/collector_ports.cpp). Until then a start fails.
void set_ports_source(std::function<Ports()> source);
std::optional<Ports> production_ports();

}  // namespace talvo::collector
