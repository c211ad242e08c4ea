// The collector's ports and the GPS position wired to the running
// program's subsystems.
#include <ctime>
#include <future>
#include <map>
#include <thread>

#include "app/wiring.hpp"

#include "collector/ports.hpp"
#include "collector/state.hpp"
#include "common/host.hpp"
#include "common/workers.hpp"
#include "device/schema.hpp"
#include "device/starlink.hpp"
#include "glance/glance.hpp"
#include "host/current.hpp"
#include "location/gps.hpp"
#include "location/weather.hpp"
#include "nettools/ping.hpp"
#include "reports/commands.hpp"
#include "store/database.hpp"
#include "store/events.hpp"
#include "store/queries.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"

namespace talvo::app {
namespace {

using namespace collector;
using namespace std::chrono_literals;

const char* const kNoDatabase = "Database not initialised";

// The shared connection once it has been opened; the collector never opens
// it itself (the set-up step does).
store::Database* open_db() {
  auto db = store::get_db();
  return db.ok() ? *db : nullptr;
}

// Looks the connection up on each call, so ports made before the set-up step opened the database
// work once it is open. The return type is spelled out from fn because the early failure has to
// convert to the same type as fn's own result.
template <class Fn>
auto with_store(Fn&& fn) -> decltype(fn(std::declval<store::Database&>())) {
  store::Database* db = open_db();
  if (!db) return fail(kNoDatabase);
  return fn(*db);
}

// The collector reads the decoded members; the text is made from the
// message only when an event or a stored snapshot asks for it.
Result<Reply> decoded_reply(device::DecodedOutcome decoded, const std::vector<std::string>* members) {
  if (!decoded.ok()) return fail(device::fmt_device_client_error(decoded.error));
  Reply r;
  // The tree has to be made before the next statement, which moves the response out of `decoded`.
  r.tree = members ? device::message_to_answer_tree(*decoded.response, *members)
                   : device::message_to_answer_tree(*decoded.response);
  // The closure takes over the response, so the text can still be made after this function has
  // returned. If the conversion fails the text is empty; the reply itself still counts as good.
  r.text = [response = std::move(decoded.response)] {
    auto text = device::message_to_answer_json(*response);
    return text.ok() ? std::move(*text) : std::string();
  };
  return r;
}

// A call bounded by `limit`: nullopt `decoded` is its time-out.
RouterReply limited_reply(std::optional<device::DecodedOutcome> decoded, const std::vector<std::string>* members,
                          std::optional<std::chrono::milliseconds> limit) {
  // Exactly one of three outcomes is filled in: a time-out (timed_out and error), an answer, or an
  // error alone. A caller can therefore tell a slow router from one that refused the request.
  RouterReply out;
  if (!decoded) {
    out.timed_out = true;
    // Whole seconds, rounded down: a limit of 2500 ms reads "2s", one of 800 ms "0s", and a
    // missing limit also "0s".
    out.error = "router request exceeded " + std::to_string(limit.value_or(0ms).count() / 1000) + "s tick budget";
  } else if (auto reply = decoded_reply(std::move(*decoded), members); reply.ok()) {
    out.answer = std::move(*reply);
  } else {
    out.error = reply.error();
  }
  return out;
}

// Blocks until the one request is done or its budget is spent. The budget goes in twice: first to
// bound the request, then to word the time-out message.
RouterReply router_decoded_reply(std::string_view request, const std::vector<std::string>* members,
                                 std::chrono::milliseconds budget) {
  return limited_reply(device::device_request_decoded_with_timeout(device::DeviceKind::Router, request, budget),
                       members, budget);
}

// One run's calls in flight together, on the collector's thread alone.
struct PollCalls {
  // What start was told about a call, kept because wait needs it only later, when the reply is
  // decoded.
  struct Asked {
    std::optional<std::vector<std::string>> members;
    std::optional<std::chrono::milliseconds> limit;
  };
  device::CallGroup group;
  // An entry lives from start until wait hands out the reply.
  std::map<Ports::Calls::Ticket, Asked> asked;
};

// Both closures share one PollCalls through the shared_ptr, and so do copies of the Ports made
// from them; it goes away with the last closure. It has no lock, so start and wait must be called
// from the same thread.
void wire_poll_calls(Ports& p) {
  auto calls = std::make_shared<PollCalls>();
  p.calls.start = [calls](Ports::Calls::Peer peer, std::string_view request, const std::vector<std::string>* members,
                          std::optional<std::chrono::milliseconds> limit) {
    const auto kind = peer == Ports::Calls::Peer::Dish ? device::DeviceKind::Dish : device::DeviceKind::Router;
    const auto ticket = calls->group.start(kind, request, limit);
    // The member names are copied, so the caller's vector need not outlive this call. A null
    // pointer is kept as nullopt, which later means the whole message.
    calls->asked[ticket] = {members ? std::optional(*members) : std::nullopt, limit};
    return ticket;
  };
  p.calls.wait = [calls](Ports::Calls::Ticket ticket,
                         std::chrono::steady_clock::time_point until) -> std::optional<RouterReply> {
    // Not finished by `until`: the ticket's entry stays, so the caller can wait for the same
    // ticket again.
    if (!calls->group.wait(ticket, until)) return std::nullopt;
    auto it = calls->asked.find(ticket);
    // A ticket that was never started, or whose reply was already handed out, also gives nullopt;
    // each reply is delivered once.
    if (it == calls->asked.end()) return std::nullopt;
    // Moved into a local before the entry is erased, because the pointer to the member names
    // passed below must stay valid while the reply is decoded.
    const PollCalls::Asked asked = std::move(it->second);
    calls->asked.erase(it);
    return limited_reply(calls->group.take(ticket), asked.members ? &*asked.members : nullptr, asked.limit);
  };
}

// The calendar day in the system's local time zone. tm counts years from 1900 and months from 0,
// so 9 March 2025 arrives as 125, 2, 9 and leaves as 2025, 3, 9. localtime_r writes to our own
// buffer, which keeps other threads' calls from overwriting it.
LocalDate local_today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

}  // namespace

// The store and host closures look up their target when called, not now, so the ports can be built
// before the database is open or a host exists. Each call builds a separate set with its own group
// of poll calls.
Ports production_collector_ports() {
  Ports p;
  // The steady clock serves for measuring intervals, since changes to the system time do not move
  // it; wall_ms below gives milliseconds since the Unix epoch and does follow such changes.
  p.now = [] { return std::chrono::steady_clock::now(); };
  p.wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  p.today = local_today;
  p.sleep = [](std::chrono::milliseconds d) { pause_collector(state(), d); };

  // Unlike the router ports, the dish ports pass no time budget, and a failure comes back as the
  // Result's error instead of in a RouterReply.
  p.dish_request = [](std::string_view request) -> Result<Reply> {
    return decoded_reply(device::device_request_decoded(device::DeviceKind::Dish, request), nullptr);
  };
  p.dish_members = [](std::string_view request, const std::vector<std::string>& members) -> Result<Reply> {
    return decoded_reply(device::device_request_decoded(device::DeviceKind::Dish, request), &members);
  };
  p.router_request = [](std::string_view request, std::chrono::milliseconds budget) {
    return router_decoded_reply(request, nullptr, budget);
  };
  p.router_members = [](std::string_view request, const std::vector<std::string>& members,
                        std::chrono::milliseconds budget) { return router_decoded_reply(request, &members, budget); };

  wire_poll_calls(p);

  p.db_open = [] { return open_db() != nullptr; };
  p.with_db = [](const std::function<Status(store::Database&)>& fn) -> Status {
    store::Database* db = open_db();
    if (!db) return fail(kNoDatabase);
    return fn(*db);
  };
  // The lambdas in this and the following store ports capture by reference; that holds because
  // with_store runs them before it returns.
  p.insert_telemetry = [](const std::string& id, const std::vector<TelemetrySample>& rows) {
    return with_store([&](store::Database& db) { return store::insert_telemetry_samples(db, id, rows); });
  };
  p.insert_pings = [](const std::string& id, const std::vector<PingSample>& rows) {
    return with_store([&](store::Database& db) { return store::insert_ping_samples(db, id, rows); });
  };
  p.insert_router_snapshots = [](const std::string& id, const std::optional<std::string>& session,
                                 const std::vector<RouterSnapshot>& rows) {
    return with_store([&](store::Database& db) { return store::insert_router_snapshots(db, id, session, rows); });
  };
  p.insert_router_metrics = [](const std::string& id, const std::vector<RouterMetricsRow>& rows) {
    return with_store([&](store::Database& db) { return store::insert_router_metrics(db, id, rows); });
  };
  p.insert_connection_event = [](const std::string& id, std::int64_t ts, const std::string& type,
                                 const std::optional<std::string>& cause) {
    return with_store([&](store::Database& db) { return store::insert_connection_event(db, id, ts, type, cause); });
  };
  p.insert_speed_test = [](const SpeedTestResult& r) {
    return with_store([&](store::Database& db) { return store::insert_speed_test_result(db, r); });
  };
  p.aggregate_5min = [](const std::string& id, std::int64_t from, std::int64_t to) {
    return with_store([&](store::Database& db) { return store::aggregate_telemetry_5min(db, id, from, to); });
  };
  // Written out instead of using with_store because the store's bounds are reshaped into a pair,
  // oldest first and newest second; a failed query passes its error on.
  p.telemetry_bounds = [](const std::string& id) -> Result<std::pair<std::int64_t, std::int64_t>> {
    store::Database* db = open_db();
    if (!db) return fail(kNoDatabase);
    auto b = store::query_telemetry_bounds(*db, id);
    if (!b) return fail(b.error());
    return std::pair{b->oldest, b->newest};
  };
  p.get_session = [](const std::string& id) {
    return with_store([&](store::Database& db) { return store::get_session_row(db, id); });
  };
  p.insert_session = [](const SessionRow& row) {
    return with_store([&](store::Database& db) { return store::insert_session_row(db, row); });
  };
  p.update_session = [](const std::string& id, const SessionUpdate& u) {
    return with_store([&](store::Database& db) { return store::update_session_fields(db, id, u); });
  };

  // Only the latency and the success flag of the ping's result reach the collector.
  p.ping = [](const std::string& address, std::chrono::milliseconds deadline) {
    // A ping that hangs past the deadline is killed with what it started,
    // so a sweep never leaves processes behind.
    auto r = nettools::run_ping(address, deadline);
    PingOutcome out;
    out.latency_ms = r.latency_ms;
    out.success = r.success;
    return out;
  };
  p.weather = [](double lat, double lon, const std::string& key) {
    return location::fetch_current_weather(lat, lon, key);
  };

  // The current host is looked up for each event; while there is none, events and notifications
  // are dropped without an error.
  p.emit = [](std::string_view event, const Json& payload, std::string_view window) {
    if (host::has_current()) host::current().emit(event, payload, window);
  };
  p.emit_json = [](std::string_view event, std::string payload_json, std::string_view window) {
    if (host::has_current()) host::current().emit_json(event, std::move(payload_json), window);
  };
  p.notify = [](const std::string& title, const std::string& body) {
    // The result is discarded on purpose: a notification that fails does not disturb the
    // collector.
    if (host::has_current()) (void)host::current().notify(title, body);
  };

  p.glance.on_sample = [](const GlanceSample& s, const std::optional<std::string>& state) {
    glance::on_dish_sample(s, state);
  };
  p.glance.on_offline = [](std::int64_t now_ms) { glance::on_dish_offline(now_ms); };
  p.glance.on_stopped = [] { glance::on_collector_stopped(); };
  p.glance.seed = [](const std::vector<GlanceSample>& s, std::int64_t now_ms) {
    return glance::seed_glance_samples(s, now_ms);
  };
  p.glance.on_recording = [](const std::optional<Json>& notice) { glance::on_recording_notice(notice); };

  p.spawn_blocking = [](std::function<void()> job) { common::spawn_blocking(std::move(job)); };
  return p;
}

// The collector receives the function that makes the ports, not a finished set. The GPS listener
// runs the other way: what the location code finds out is written into the collector, which keeps
// the two from calling each other directly here.
void wire_subsystems() {
  collector::set_ports_source(production_collector_ports);
  location::PositionListener gps;
  // The altitude is optional and passed on as it is, so a fix without one still updates the
  // position.
  gps.position = [](double lat, double lon, std::optional<double> alt) {
    collector::set_position(collector::Position{lat, lon, alt});
  };
  gps.position_lost = collector::clear_position;
  gps.dish_location_off = collector::set_dish_location_off;
  gps.reset_dish_location_failures = collector::reset_dish_location_failures;
  location::set_position_listener(std::move(gps));
}

// The roles hold the host's address and the closures a reference to it, so the host must outlive
// every use the subsystems make of them.
void hand_host_to_subsystems(host::Host& host, bool headless) {
  glance::set_host_roles(glance::roles_of(&host));
  reports::HostRoles report_roles{&host, &host, &host, nullptr};
  // The headless twin has no desktop to show a PDF on: it reports the open
  // on its output instead, where tests read it.
  if (headless)
    report_roles.open_report = [&host](const std::filesystem::path& file) {
      return host.open_with_system(file.string());
    };
  reports::set_host_roles(std::move(report_roles));
  location::GpsEvents gps;
  gps.emit = [&host](std::string_view event, const Json& payload) { host.emit(event, payload, {}); };
  gps.emit_ordered = [&host](std::string_view event, const OJson& payload) { host.emit_ordered(event, payload, {}); };
  location::set_gps_events(std::move(gps));
  store::set_event_emitter([&host](std::string_view event, const Json& payload) { host.emit(event, payload); });
}

}  // namespace talvo::app
