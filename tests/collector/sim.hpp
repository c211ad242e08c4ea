/*
 * Time is a single counter, elapsed_ms: the steady clock and the wall clock both add it to a fixed
 * start, and the sleep port moves it forward without waiting. Sim fills Ports with lambdas that
 * log a request or write under mu, then answer from a replaceable handler or run the real store
 * function on a database in a temporary directory. LoopCalls can be wired on top to split a
 * request into start and wait. Driver starts a Loop over a Sim and alternates sleep and pass on
 * the caller's thread, so state that matters to the start has to be set before the Driver is
 * built.
 */
#pragma once
// A collector run in simulated time: a fake clock that the loop's sleep
// advances, fake devices, recording store writers and a real database file
// for the collector's own statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "collector/alerts.hpp"
#include "collector/loop.hpp"
#include "collector/ports.hpp"
#include "collector/state.hpp"
#include "store/database.hpp"
#include "store/queries.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"
#include "support/test_support.hpp"

namespace talvo::collector::testing {

// 2026-12-14 12:00:00 UTC.
inline constexpr std::int64_t kStartWallMs = 1'797'249'600'000;

// The defaults are relied on elsewhere: the id is the terminal id that tests store beforehand, and
// the fixed fractionObstructed of 0.05 is what the obstruction map test looks for in its row.
inline std::string status_answer(const std::string& id = "ut-term-a", double down_bps = 150e6, double latency = 30,
                                 const std::string& version = "1.2") {
  Json s = {{"dishGetStatus",
             {{"deviceInfo", {{"id", id}, {"softwareVersion", version}}},
              {"downlinkThroughputBps", down_bps},
              {"uplinkThroughputBps", 20e6},
              {"popPingLatencyMs", latency},
              {"popPingDropRate", 0.01},
              {"gpsStats", {{"gpsSats", 12}}},
              {"obstructionStats", {{"fractionObstructed", 0.05}, {"currentlyObstructed", false}}},
              {"disablementCode", "OKAY"},
              {"softwareUpdateState", "IDLE"}}}};
  return s.dump();
}

struct Event {
  std::string name;
  Json payload;
  std::string window;
};

struct Sim {
  CollectorState st;
  Alerts alerts;
  Ports ports;

  // Read by the clocks without mu, hence atomic.
  std::atomic<std::int64_t> elapsed_ms{0};
  std::atomic<int> sleeps{0};
  // Does not follow elapsed_ms: a run of 24 simulated hours leaves the date alone, and a test that
  // wants midnight assigns it.
  LocalDate date{2026, 12, 14};
  std::function<void()> on_sleep;  // runs after each simulated sleep

  // Not recursive. The dish, router and write_failure handlers are called with it held, so they
  // must not call count(), event_names() or a port that locks it again.
  std::mutex mu;  // guards everything below
  std::vector<Event> events;
  std::vector<std::string> dish_calls;
  std::vector<std::string> router_calls;
  std::function<Result<std::string>(std::string_view)> dish = [](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return status_answer();
    if (req == "get_history") return std::string(R"({"dishGetHistory":{"current":"1","powerIn":[41.5]}})");
    return fail("gRPC error: permission denied");
  };
  std::function<RouterAnswer(std::string_view)> router = [](std::string_view) {
    RouterAnswer a;
    a.error = "gRPC error: unavailable";
    return a;
  };
  // Consulted by db_open and with_db only. The insert ports, scalar() and exec() go straight to
  // *db whatever it says.
  bool db_is_open = true;
  // Asked once per write that goes through record(); nullopt lets that write pass. Connection
  // events, speed tests, sessions and aggregations do not ask it.
  std::function<std::optional<std::string>()> write_failure;  // a message makes the next write fail
  std::vector<std::pair<std::string, std::vector<TelemetrySample>>> telemetry_writes;
  std::vector<std::pair<std::string, std::vector<PingSample>>> ping_writes;
  std::vector<std::pair<std::string, std::vector<RouterSnapshot>>> snapshot_writes;
  std::vector<std::pair<std::string, std::vector<RouterMetricsRow>>> metric_writes;
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> connection_events;
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> aggregations;
  std::vector<std::pair<std::string, std::string>> notifications;

  // Declared before db, so that the database is closed before its directory object is destroyed.
  test::TempDir dir;
  std::unique_ptr<store::Database> db;

  Sim() {
    auto opened = store::Database::open(dir / "talvo.db");
    // A constructor cannot use the ASSERT macros, so a failed open is reported as a test failure
    // and db stays null.
    if (opened.ok())
      db = std::move(*opened);
    else
      ADD_FAILURE() << opened.error();
    // Starting 100 hours in leaves room for subtraction: now minus 24 h is still 76 h after the
    // clock's zero.
    auto base = std::chrono::steady_clock::time_point{} + std::chrono::hours(100);
    // This and the following lambdas keep a pointer to the Sim, which therefore has to stay at its
    // address; its mutex and atomics already rule out copying and moving.
    ports.now = [this, base] { return base + std::chrono::milliseconds(elapsed_ms.load()); };
    ports.wall_ms = [this] { return kStartWallMs + elapsed_ms.load(); };
    ports.today = [this] {
      std::lock_guard lock(mu);
      return date;
    };
    // A sleep of 250 ms puts both clocks 250 ms ahead at once. The hook runs last and without mu,
    // so it sees the new time and may call the locking helpers.
    ports.sleep = [this](std::chrono::milliseconds d) {
      elapsed_ms += d.count();
      ++sleeps;
      if (on_sleep) on_sleep();
    };
    ports.dish_request = [this](std::string_view req) -> Result<Reply> {
      std::lock_guard lock(mu);
      // Logged before the handler runs, so a request that fails is counted too.
      dish_calls.emplace_back(req);
      auto answer = dish(req);
      if (!answer.ok()) return fail(answer.error());
      return reply_from_text(std::move(*answer));
    };
    // The time limit is ignored: the handler answers at once in simulated time.
    ports.router_request = [this](std::string_view req, std::chrono::milliseconds) {
      std::lock_guard lock(mu);
      router_calls.emplace_back(req);
      return router_reply(router(req));
    };
    ports.db_open = [this] { return db_is_open && db != nullptr; };
    ports.with_db = [this](const std::function<Status(store::Database&)>& fn) -> Status {
      if (!db_is_open || !db) return fail("Database not initialised");
      return fn(*db);
    };
    ports.insert_telemetry = [this](const std::string& id, const std::vector<TelemetrySample>& rows) {
      return record(telemetry_writes, id, rows, [&] { return store::insert_telemetry_samples(*db, id, rows); });
    };
    ports.insert_pings = [this](const std::string& id, const std::vector<PingSample>& rows) {
      return record(ping_writes, id, rows, [&] { return store::insert_ping_samples(*db, id, rows); });
    };
    ports.insert_router_snapshots = [this](const std::string& id, const std::optional<std::string>& session,
                                           const std::vector<RouterSnapshot>& rows) {
      return record(snapshot_writes, id, rows, [&] { return store::insert_router_snapshots(*db, id, session, rows); });
    };
    ports.insert_router_metrics = [this](const std::string& id, const std::vector<RouterMetricsRow>& rows) {
      return record(metric_writes, id, rows, [&] { return store::insert_router_metrics(*db, id, rows); });
    };
    // The log entry is made in its own scope, so mu is released before the store is called.
    ports.insert_connection_event = [this](const std::string& id, std::int64_t ts, const std::string& type,
                                           const std::optional<std::string>& cause) {
      {
        std::lock_guard lock(mu);
        connection_events.emplace_back(id, type, cause);
      }
      return store::insert_connection_event(*db, id, ts, type, cause);
    };
    ports.insert_speed_test = [this](const SpeedTestResult& r) { return store::insert_speed_test_result(*db, r); };
    ports.aggregate_5min = [this](const std::string& id, std::int64_t from, std::int64_t to) {
      {
        std::lock_guard lock(mu);
        aggregations.emplace_back(id, from, to);
      }
      return store::aggregate_telemetry_5min(*db, id, from, to);
    };
    ports.get_session = [this](const std::string& id) { return store::get_session_row(*db, id); };
    ports.insert_session = [this](const SessionRow& row) { return store::insert_session_row(*db, row); };
    ports.update_session = [this](const std::string& id, const SessionUpdate& u) {
      return store::update_session_fields(*db, id, u);
    };
    ports.telemetry_bounds = [this](const std::string& id) -> Result<std::pair<std::int64_t, std::int64_t>> {
      auto b = store::query_telemetry_bounds(*db, id);
      if (!b) return fail(b.error());
      return std::pair{b->oldest, b->newest};
    };
    ports.emit = [this](std::string_view name, const Json& payload, std::string_view window) {
      std::lock_guard lock(mu);
      events.push_back({std::string(name), payload, std::string(window)});
    };
    ports.notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mu);
      notifications.emplace_back(title, body);
    };
    ports.spawn_blocking = nullptr;  // the back-fill is tested on its own
    st.app_handle.store(true);
  }

  // The rows are logged before write_failure is asked, so a refused write still shows in the log:
  // with a failure message set, the log grows by one entry and the table by none. The real write
  // runs after mu is released.
  template <class Row, class Write>
  Result<std::size_t> record(std::vector<std::pair<std::string, std::vector<Row>>>& log, const std::string& id,
                             const std::vector<Row>& rows, Write&& write) {
    {
      std::lock_guard lock(mu);
      log.emplace_back(id, rows);
      if (write_failure) {
        if (auto m = write_failure()) return fail(*m);
      }
    }
    return write();
  }

  std::size_t count(std::string_view name) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }

  // Reads the first column of the first row. A bad statement or an empty result fails the test and
  // gives -1; SQL NULL reads as 0, so a test for NULL belongs in the WHERE clause.
  std::int64_t scalar(const std::string& sql) {
    auto lock = db->lock();
    auto st = db->prepare(sql);
    if (!st.ok() || st->step() != SQLITE_ROW) {
      ADD_FAILURE() << "query failed: " << sql;
      return -1;
    }
    return sqlite3_column_int64(st->get(), 0);
  }
  void exec(const std::string& sql) {
    auto lock = db->lock();
    auto s = db->exec(sql);
    // The assertion leaves exec() only; the calling test carries on after a failed statement.
    ASSERT_TRUE(s.ok()) << s.error() << " in " << sql;
  }
};

// The loop reading its calls itself (Ports::calls), answered through the
// sim's request ports so that they are recorded alike: a call answers when
// it is waited for, unless its request is held (still running).
struct LoopCalls {
  std::mutex mu;  // guards everything below
  // Matched by request text, so holding one name holds each running call of that name.
  std::set<std::string> held;
  std::vector<std::string> started;  // every request started, in order
  struct Call {
    Ports::Calls::Peer peer = Ports::Calls::Peer::Dish;
    std::string request;
    std::chrono::milliseconds limit{0};
  };
  std::map<Ports::Calls::Ticket, Call> running;
  Ports::Calls::Ticket next = 1;

  void hold(const std::string& request, bool on) {
    std::lock_guard lock(mu);
    if (on)
      held.insert(request);
    else
      held.erase(request);
  }
  // Counts starts, not answers: a held request is included.
  std::size_t count(const std::string& request) {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count(started.begin(), started.end(), request));
  }
  // The lambdas refer to both this object and the sim, so both must outlive the loop that uses the
  // ports.
  void wire(Sim& sim) {
    sim.ports.calls.start = [this](Ports::Calls::Peer peer, std::string_view request, const std::vector<std::string>*,
                                   std::optional<std::chrono::milliseconds> limit) {
      std::lock_guard lock(mu);
      started.emplace_back(request);
      // Starting only files the call under its ticket; the handler is not asked until wait. A
      // missing limit is kept as 0.
      running.emplace(next, Call{peer, std::string(request), limit.value_or(std::chrono::milliseconds(0))});
      return next++;
    };
    // The deadline is ignored. A held call gives nullopt at once and stays in running, so a later
    // wait gets its answer after hold(request, false). An answered ticket is erased, and a second
    // wait on it gives nullopt.
    sim.ports.calls.wait = [this, &sim](Ports::Calls::Ticket ticket,
                                        std::chrono::steady_clock::time_point) -> std::optional<RouterReply> {
      Call call;
      {
        std::lock_guard lock(mu);
        auto it = running.find(ticket);
        if (it == running.end() || held.count(it->second.request)) return std::nullopt;
        // Taken out of the map so that the request below runs without this mutex; a dish or router
        // handler may then call hold().
        call = std::move(it->second);
        running.erase(it);
      }
      if (call.peer == Ports::Calls::Peer::Router) return sim.ports.router_request(call.request, call.limit);
      // The dish port returns a Result, which is unpacked here into the answer or error field that
      // the router's reply type has.
      auto answer = sim.ports.dish_request(call.request);
      RouterReply out;
      if (answer.ok())
        out.answer = std::move(*answer);
      else
        out.error = answer.error();
      return out;
    };
  }
};

// Drives one loop run directly, pass by pass, without a thread.
struct Driver {
  Sim& sim;
  Loop loop;
  // start_loop runs here, before any simulated time has passed.
  explicit Driver(Sim& s) : sim(s), loop(s.st, s.ports, s.alerts) { start_loop(loop); }
  void pass() {
    // Sleeping comes first, so the first pass happens one kPassSleep after the start and not at
    // zero.
    sim.ports.sleep(kPassSleep);
    run_pass(loop);
  }
  // One pass the way the thread takes it: paused until the next due job.
  void scheduled_pass() {
    sim.ports.sleep(pass_pause(loop));
    run_pass(loop);
  }
  // Passes until `d` of simulated time has gone by.
  void run_for(std::chrono::milliseconds d) {
    // Ends with the first pass at or past the target, so it can overshoot by part of a pass.
    // Consecutive calls add such overshoots up, and a span of zero or less runs no pass.
    const std::int64_t until = sim.elapsed_ms.load() + d.count();
    while (sim.elapsed_ms.load() < until) pass();
  }
  // Driver has no destructor that does this, so a test that wants an orderly end calls it before
  // dropping the Driver.
  void finish() { finish_loop(loop); }
};

// stderr of a block of code.
template <class Fn>
std::string stderr_of(Fn&& fn) {
  ::testing::internal::CaptureStderr();
  // Google Test allows one stderr capture at a time, so the block must not call stderr_of itself.
  fn();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace talvo::collector::testing
