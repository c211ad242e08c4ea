// The loop's schedule, its buffers and flushes, in simulated time.
#include <gtest/gtest.h>

#include "sim.hpp"
#include "store/rollups.hpp"

namespace talvo::collector {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::kStartWallMs;
using testing::Sim;
using testing::stderr_of;

// Counts the samples over all recorded writes, each of which is a terminal id with its batch.
std::size_t rows(const std::vector<std::pair<std::string, std::vector<TelemetrySample>>>& writes) {
  std::size_t n = 0;
  for (const auto& w : writes) n += w.second.size();
  return n;
}

TEST(CollectorLoop, PollsAtTheIntervalAndFlushesEveryTenSeconds) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  Driver d(sim);
  // Stops one 100 ms step short of the first flush: the polls of 1 s to 9 s have run and nothing
  // has been written.
  d.run_for(9900ms);
  EXPECT_TRUE(sim.telemetry_writes.empty());
  EXPECT_EQ(sim.count("collector:dish"), 9u);
  d.run_for(100ms);
  ASSERT_EQ(sim.telemetry_writes.size(), 1u);
  EXPECT_EQ(sim.telemetry_writes[0].first, "ut-term-a");
  // The poll due at 10 s runs before the flush due at the same instant, so the batch holds ten
  // samples and not nine.
  EXPECT_EQ(sim.telemetry_writes[0].second.size(), 10u);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples WHERE device_id='ut-term-a'"), 10);
  // Units: bits per second to Mbps, fractions to per cent.
  const auto& s = sim.telemetry_writes[0].second[0];
  EXPECT_DOUBLE_EQ(*s.download, 150.0);
  EXPECT_DOUBLE_EQ(*s.upload, 20.0);
  EXPECT_DOUBLE_EQ(*s.drop_rate, 1.0);
  EXPECT_DOUBLE_EQ(*s.obstruction, 5.0);
  EXPECT_EQ(s.satellites, 12);
  EXPECT_DOUBLE_EQ(*s.power, 41.5);
}

TEST(CollectorLoop, AnHourAtOneSecondIsThirtySixHundredPollsWhateverThePassesCost) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> pass_ms;  // what successive polls cost, cycled
  };
  const Case cases[] = {
      {"instant passes", {0}},
      {"a tenth of a second", {100}},
      {"slow passes", {900}},
      {"uneven passes", {0, 900, 450, 120, 777, 35, 899}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    std::vector<std::int64_t> poll_at;
    sim.dish = [&](std::string_view req) -> Result<std::string> {
      if (req != "get_status") return fail("gRPC error: unavailable");
      poll_at.push_back(sim.elapsed_ms.load());
      // The cost is charged to the clock inside the request, so the pass itself takes that long,
      // as with a slow dish.
      sim.elapsed_ms += c.pass_ms[(poll_at.size() - 1) % c.pass_ms.size()];
      return testing::status_answer();
    };
    Driver d(sim);
    int passes = 0;
    stderr_of([&] {
      while (sim.elapsed_ms.load() < 3'600'000) {
        d.scheduled_pass();
        ++passes;
      }
    });
    EXPECT_EQ(poll_at.size(), 3600u);
    // Due times follow a fixed grid and not the end of the previous pass: after a poll that took
    // 900 ms the next one starts 100 ms later. Adding a full interval after each pass would drift
    // and lose polls.
    for (std::size_t i = 1; i < poll_at.size(); ++i) ASSERT_EQ(poll_at[i] - poll_at[i - 1], 1000) << "poll " << i;
    // The pause lasts until the next due job: not ten wake-ups a second.
    EXPECT_LT(passes, 3600 * 3 / 2);
  }
}

TEST(CollectorLoop, APollStalledPastItsPeriodSkipsTheMissedSlots) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  std::vector<std::int64_t> poll_at;
  sim.dish = [&](std::string_view req) -> Result<std::string> {
    if (req != "get_status") return fail("gRPC error: unavailable");
    poll_at.push_back(sim.elapsed_ms.load());
    // The stall hits the third poll alone; its start time has already been noted, so poll_at shows
    // 3000 and then the late successor.
    if (poll_at.size() == 3) sim.elapsed_ms += 3500;
    return testing::status_answer();
  };
  Driver d(sim);
  stderr_of([&] {
    while (sim.elapsed_ms.load() < 8000) d.scheduled_pass();
  });
  // The third poll (at 3 s) hangs until 6.5 s: the slots of 4 and 5 s are
  // lost, that of 6 s is served late and once, and the grid goes on.
  EXPECT_EQ(poll_at, (std::vector<std::int64_t>{1000, 2000, 3000, 6500, 7000, 8000}));
}

// Each case gives a job something to do through arm and recognises its run by the trace it leaves.
// The job must not have run 100 ms before its period is over and must have run at the end of it.
TEST(CollectorLoop, EveryPeriodicJobFirstRunsOneFullPeriodAfterTheStart) {
  struct Case {
    std::string job;
    std::chrono::milliseconds period;
    std::function<void(Sim&, Driver&)> arm;
    std::function<bool(Sim&)> ran;
  };
  // The hourly job is recognised by its pruning: a router_metrics row stamped 1000 ms after the
  // epoch is far past its retention and disappears when the job runs, though it belongs to another
  // terminal.
  const Case cases[] = {
      {"telemetry flush", 10s, [](Sim&, Driver&) {}, [](Sim& s) { return !s.telemetry_writes.empty(); }},
      {"ping flush", 60s,
       [](Sim&, Driver& d) {
         // No sweep result is relied on here: one ping put straight into the buffer gives the
         // flush something to write.
         d.loop.sweep->buffer.push_back(PingSample{1, {}, "1.1.1.1", "k", {}, {}, 5.0, true});
       },
       [](Sim& s) { return !s.ping_writes.empty(); }},
      {"five-minute aggregation", 300s, [](Sim&, Driver&) {}, [](Sim& s) { return !s.aggregations.empty(); }},
      {"hourly aggregation", 3600s,
       [](Sim& s, Driver&) { s.exec("INSERT INTO router_metrics (device_id, timestamp) VALUES ('other', 1000)"); },
       [](Sim& s) { return s.scalar("SELECT COUNT(*) FROM router_metrics WHERE device_id='other'") == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    // With the dish unavailable the polls add no samples, which keeps the telemetry buffer under
    // the test's control.
    sim.dish = [](std::string_view) -> Result<std::string> { return fail("gRPC error: unavailable"); };
    Driver d(sim);
    c.arm(sim, d);
    stderr_of([&] { d.run_for(c.period - 100ms); });
    EXPECT_FALSE(c.ran(sim));
    // The buffer is empty because no poll has succeeded, so a sample is put in by hand for the
    // flush of the last 100 ms to write.
    if (c.job == "telemetry flush") d.loop.telemetry.push_back(TelemetrySample{1});
    stderr_of([&] { d.run_for(100ms); });
    EXPECT_TRUE(c.ran(sim));
  }
}

TEST(CollectorLoop, ThreeFlushRequestsBetweenPassesFlushOnce) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  Driver d(sim);
  d.run_for(1000ms);
  ASSERT_EQ(d.loop.telemetry.size(), 1u);
  // The request is a flag and not a counter, so three stores before a pass leave a single request.
  for (int i = 0; i < 3; ++i) sim.st.flush_now.store(true);
  d.pass();
  EXPECT_EQ(sim.telemetry_writes.size(), 1u);
  // A fresh sample makes a second flush visible: had the request survived the first pass, this row
  // would cause another write.
  d.loop.telemetry.push_back(TelemetrySample{2});
  d.pass();
  EXPECT_EQ(sim.telemetry_writes.size(), 1u);
}

TEST(CollectorLoop, UiEventsOffStillRecordsButSendsNothing) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  sim.st.ui_events.store(false);
  Driver d(sim);
  d.run_for(10s);
  EXPECT_EQ(rows(sim.telemetry_writes), 10u);
  // Ten samples were written with the events off. Events to windows other than main may still
  // appear; the check is about main alone.
  for (const auto& e : sim.events) EXPECT_NE(e.window, "main") << e.name;
}

TEST(CollectorLoop, HiddenWindowLineCountsWhatWasRecorded) {
  struct Case {
    std::chrono::seconds hidden;
    int failed_polls;
    std::string line;
  };
  // Sixty polls with two failures record 58 samples, and 58 of 60 is 96.7%, shown truncated as
  // 96%. The line for 20 s carries no percentage.
  const Case cases[] = {
      {60s, 2, "[Collector] Hidden for 60s — 58 sample(s) recorded (96% of expected)\n"},
      {20s, 0, "[Collector] Hidden for 20s — 20 sample(s) recorded\n"},
  };
  for (const auto& c : cases) {
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    int failures = c.failed_polls;
    sim.dish = [&failures](std::string_view req) -> Result<std::string> {
      // Only status requests use up the failures, so the number of lost samples does not depend on
      // what else the loop asks the dish.
      if (req == "get_status" && failures > 0) {
        --failures;
        return fail("gRPC error: unavailable");
      }
      if (req == "get_status") return testing::status_answer();
      return fail("gRPC error: unavailable");
    };
    Driver d(sim);
    // Hidden from before the first poll, so the whole run counts as hidden time.
    sim.st.ui_events.store(false);
    std::string err = stderr_of([&] { d.run_for(c.hidden); });
    EXPECT_EQ(err.find("Hidden for"), std::string::npos);
    sim.st.ui_events.store(true);
    // The line is written by the first pass after the events come back on, and not while the
    // window is hidden.
    err = stderr_of([&] { d.pass(); });
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

TEST(CollectorLoop, FlushWithoutTerminalDropsWithItsLine) {
  Sim sim;
  sim.dish = [](std::string_view req) -> Result<std::string> {
    // The answer has a latency but no id: polls yield samples, yet the loop never learns which
    // terminal they belong to.
    if (req == "get_status") return std::string(R"({"dishGetStatus":{"popPingLatencyMs":20}})");
    return fail("gRPC error: unavailable");
  };
  Driver d(sim);
  std::string err = stderr_of([&] { d.run_for(10s); });
  EXPECT_NE(err.find("[Collector] Telemetry flush skipped: no device ID (10 samples dropped)\n"), std::string::npos)
      << err;
  EXPECT_TRUE(sim.telemetry_writes.empty());
  // Samples without a terminal are discarded at the flush, unlike those of a failed write, which
  // can be held for the next one.
  EXPECT_TRUE(d.loop.telemetry.empty());
}

TEST(CollectorLoop, AnnouncesTheFirstWriteOnce) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  Driver d(sim);
  std::string err = stderr_of([&] { d.run_for(30s); });
  const std::string line = "[Collector] Recording to ut-term-a — 10 sample(s) written\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The search starts behind the first match, so the two later flushes must not announce
  // themselves again.
  EXPECT_EQ(err.find("Recording to", err.find(line) + line.size()), std::string::npos) << err;
  // Three flushes of ten: the count goes on after the announcement.
  EXPECT_EQ(d.loop.rows_written, 30u);
}

TEST(CollectorLoop, RowsOfAFailedWriteWaitForTheNextOneUnlessTheyWereRefused) {
  struct Case {
    std::vector<std::string> failures;  // messages of the first writes
    std::size_t stored;                 // after four flushes of 10 samples
    std::string line;                   // of the first failure
  };
  const std::string full = "Transaction commit failed: database or disk is full";
  // A lock, a full disk, an I/O error or a read-only file can pass, so the rows are held: after
  // three failed flushes the fourth writes all 40. A constraint violation would recur with the
  // same rows, so those 10 are given up and 30 remain. Holding them would block the later samples
  // too.
  const Case cases[] = {
      {{"Insert sample failed: database is locked"},
       40,
       "Insert sample failed: database is locked (10 samples held for the next write)"},
      {{full, full, full}, 40, full + " (10 samples held for the next write)"},
      {{"Insert sample failed: disk I/O error", "Transaction begin failed: attempt to write a readonly database"},
       40,
       "Insert sample failed: disk I/O error (10 samples held for the next write)"},
      {{"Insert sample failed: NOT NULL constraint failed: telemetry_samples.device_id"},
       30,
       "constraint failed: telemetry_samples.device_id (10 samples lost)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures[0]);
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    std::deque<std::string> pending(c.failures.begin(), c.failures.end());
    // Each call takes the next message off the list; once it is empty, nullopt lets the write go
    // through.
    sim.write_failure = [&pending]() -> std::optional<std::string> {
      if (pending.empty()) return std::nullopt;
      auto m = pending.front();
      pending.pop_front();
      return m;
    };
    Driver d(sim);
    std::string err = stderr_of([&] { d.run_for(40s); });
    EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), static_cast<std::int64_t>(c.stored)) << err;
    EXPECT_NE(err.find("[Collector] Telemetry flush failed: " + c.failures[0]), std::string::npos) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    // Every second that was polled is stored once, in order.
    if (c.stored == 40) {
      // Forty distinct timestamps in forty rows: a retried batch leaves no copies behind.
      EXPECT_EQ(sim.scalar("SELECT COUNT(DISTINCT timestamp) FROM telemetry_samples"), 40);
    }
  }
}

TEST(CollectorLoop, AFullDiskHoldsAnHourOfSamplesDropsTheOldestAndTellsThePagesUntilItIsFreed) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  sim.st.poll_interval_ms.store(500);  // the fastest poll: the bound is an hour of it
  std::atomic<bool> full{true};
  sim.write_failure = [&full]() -> std::optional<std::string> {
    if (full) return std::string("Transaction commit failed: database or disk is full");
    return std::nullopt;
  };
  std::vector<std::int64_t> polled;  // wall ms of each sample
  sim.dish = [&](std::string_view req) -> Result<std::string> {
    if (req != "get_status") return fail("gRPC error: unavailable");
    polled.push_back(sim.ports.wall_ms());
    return testing::status_answer();
  };
  std::vector<std::optional<Json>> popover;
  // The popover is told directly through this port, the pages through collector:recording events.
  // Both are collected to check that they agree.
  sim.ports.glance.on_recording = [&](const std::optional<Json>& n) { popover.push_back(n); };
  Driver d(sim);
  // An hour and two minutes of a full disk.
  std::string err = stderr_of([&] {
    while (sim.elapsed_ms.load() < 3'720'000) d.scheduled_pass();
  });
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), 0);
  // An hour at 500 ms is 7200 samples, the most that is held; from then on new samples push out
  // the oldest.
  EXPECT_EQ(d.loop.retry.telemetry.size(), kHeldRows);
  // A flush every 10 s brings 20 new samples, so with the buffer full each failure drops 20.
  EXPECT_NE(err.find("(7200 samples held for the next write, 20 oldest dropped)"), std::string::npos);
  EXPECT_EQ(err.find(std::to_string(polled.size() - kHeldRows) + " oldest dropped"), std::string::npos)
      << "dropped per flush, not in all";

  std::vector<Json> told;
  {
    std::lock_guard lock(sim.mu);
    for (const auto& e : sim.events)
      if (e.name == "collector:recording") told.push_back(e.payload);
  }
  // 3720 s with a flush every 10 s make 372 failures.
  ASSERT_EQ(told.size(), 372u) << "one notice per failed flush";
  // The event carries its notice as a string of JSON, while the popover gets the object itself, so
  // it is parsed before the two are compared.
  auto last = json::parse(told.back().get<std::string>());
  ASSERT_TRUE(last.ok());
  EXPECT_EQ((*last)["failing"], true);
  EXPECT_EQ((*last)["reason"], "full");
  EXPECT_EQ((*last)["folder"], sim.dir.path().string());
  EXPECT_EQ((*last)["held"], 7200);
  // Polling twice a second for 3720 s gives about 7440 samples; less the 7200 held, some 240 are
  // gone. The notice carries this running total, unlike the log line.
  const std::size_t dropped = polled.size() - kHeldRows;
  EXPECT_GT(dropped, 200u);
  EXPECT_EQ((*last)["dropped"], dropped);
  // The time of the first failed flush, at 10 s, which later failures do not move.
  EXPECT_EQ((*last)["since"], kStartWallMs + 10'000);
  ASSERT_EQ(popover.size(), 372u);
  EXPECT_EQ(popover.back(), *last);
  EXPECT_EQ(collector_status(sim.st)["writeFailure"], *last) << "the status says so too";

  // The next 20 s cover two flushes: the first stores the 7200 held samples with 20 new ones,
  // hence the 7220 in the log, and the second stores the 20 after that.
  full = false;
  err = stderr_of([&] {
    while (sim.elapsed_ms.load() < 3'740'000) d.scheduled_pass();
  });
  // The held hour and what came since, every second once; the dropped
  // seconds are the oldest.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), static_cast<std::int64_t>(polled.size() - dropped));
  EXPECT_EQ(sim.scalar("SELECT COUNT(DISTINCT timestamp) FROM telemetry_samples"),
            static_cast<std::int64_t>(polled.size() - dropped));
  // The first entries of polled are the dropped ones, so the oldest row stored must be the one at
  // index dropped.
  EXPECT_EQ(sim.scalar("SELECT MIN(timestamp) FROM telemetry_samples"), polled[dropped]);
  EXPECT_NE(err.find("[Collector] Telemetry written again: 7220 samples stored, " + std::to_string(dropped) +
                     " dropped while writes failed\n"),
            std::string::npos)
      << err;
  // sim.events still holds the earlier notices, so the list is rebuilt from the start: 372
  // failures and one all-clear make 373.
  told.clear();
  {
    std::lock_guard lock(sim.mu);
    for (const auto& e : sim.events)
      if (e.name == "collector:recording") told.push_back(e.payload);
  }
  ASSERT_EQ(told.size(), 373u) << "cleared once";
  EXPECT_EQ(json::parse(told.back().get<std::string>())->dump(), R"({"failing":false})");
  // An empty optional tells the popover that recording works again. The second good flush sends
  // nothing more.
  EXPECT_EQ(popover.back(), std::nullopt);
  EXPECT_EQ(popover.size(), 373u);
  EXPECT_TRUE(collector_status(sim.st)["writeFailure"].is_null());
}

TEST(CollectorLoop, FinalFlushWritesEveryBuffer) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  Driver d(sim);
  d.run_for(2s);
  // After 2 s no periodic flush has been due. Two polled samples are waiting, and a ping and a
  // metrics row are added by hand so that all three buffers have something for finish to write.
  d.loop.sweep->buffer.push_back(PingSample{1, {}, "1.1.1.1", "k", {}, {}, 5.0, true});
  d.loop.metrics.push_back(RouterMetricsRow{1});
  d.finish();
  EXPECT_EQ(rows(sim.telemetry_writes), 2u);
  EXPECT_EQ(sim.ping_writes.size(), 1u);
  EXPECT_EQ(sim.metric_writes.size(), 1u);
}

TEST(CollectorLoop, AFinalFlushThatFailsSaysWhatItLost) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  std::optional<std::string> failure = "Transaction commit failed: database or disk is full";
  // The failure never clears, so both the flush at 10 s and the final one fail. After the final
  // one there is no later write to hold rows for, so they are reported as lost.
  sim.write_failure = [&failure] { return failure; };
  Driver d(sim);
  std::string err = stderr_of([&] {
    d.run_for(12s);  // ten held by the failed flush, two more since
    d.finish();
  });
  EXPECT_NE(err.find("[Collector] Final flush failed: Transaction commit failed: database or disk is full "
                     "(12 rows lost)\n"),
            std::string::npos)
      << err;
}

// The hourly statements against the real schema.
struct HourlyFixture : ::testing::Test {
  Sim sim;
  // The start of the hour that ends at 1'797'249'600'000, an exact multiple of 3'600'000, so it is
  // a valid hourly bucket_ts.
  static constexpr std::int64_t kHour = 1'797'249'600'000 - 3'600'000;
  void add(const std::string& id, std::int64_t ts, std::optional<double> latency, double drop = 0) {
    TelemetrySample s;
    s.timestamp = ts;
    s.latency = latency;
    s.drop_rate = drop;
    ASSERT_TRUE(store::insert_telemetry_samples(*sim.db, id, {s}).ok());
  }
  std::vector<std::string> run(std::int64_t now) {
    // Rolls up the hour from kHour for terminal a, with now passed in as the reference for
    // pruning. The tests take an empty list as success.
    return store::run_hourly_rollup(*sim.db, "a", kHour, kHour + 3'600'000, now);
  }
  std::optional<double> p95(const std::string& id = "a") {
    // Declared before the statement, so the lock is released after the statement has been
    // destroyed.
    auto lock = sim.db->lock();
    auto st = sim.db->prepare("SELECT p95_latency FROM telemetry_hourly WHERE device_id='" + id + "'");
    // A failed prepare, a missing row and a NULL value all come back as nullopt, so a test that
    // expects nullopt must check the row's presence separately.
    if (!st.ok() || st->step() != SQLITE_ROW || st->is_null(0)) return std::nullopt;
    return sqlite3_column_double(st->get(), 0);
  }
};

TEST_F(HourlyFixture, P95IsTheValueAtTheTruncatedOffset) {
  struct Case {
    std::vector<std::optional<double>> latencies;
    std::optional<double> expected;
  };
  // Twenty values give offset 20 * 0.95 = 19, counted from 0, which is the value 20. One value
  // gives 0.95, truncated to 0, hence 42. Missing and zero latencies are left out, so the last
  // case has no percentile.
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 20},
      {{42}, 42},
      {{std::nullopt, 0.0}, std::nullopt},
  };
  for (const auto& c : cases) {
    sim.exec("DELETE FROM telemetry_samples; DELETE FROM telemetry_hourly;");
    std::int64_t ts = kHour;
    // The increment comes first, so samples start one second into the hour and stay inside it.
    for (auto l : c.latencies) add("a", ts += 1000, l);
    EXPECT_TRUE(run(kHour + 3'600'000).empty());
    EXPECT_EQ(p95(), c.expected);
    // The count covers samples without a usable latency too: 2 in the last case, although its p95
    // is empty.
    EXPECT_EQ(sim.scalar("SELECT sample_count FROM telemetry_hourly"), static_cast<std::int64_t>(c.latencies.size()));
  }
}

TEST_F(HourlyFixture, KeepsAnExistingBucketAndItsP95AndPrunesEveryTerminal) {
  // The drop rates, 60% and 0%, matter for the outage count of the second run; the latencies, 10
  // and 30, for its p95.
  add("a", kHour + 1000, 10, 60);
  add("a", kHour + 2000, 30, 0);
  sim.exec("INSERT INTO telemetry_hourly (device_id, bucket_ts, sample_count, p95_latency) VALUES ('a', " +
           std::to_string(kHour) + ", 1, 99.0)");
  const std::int64_t now = kHour + 3'600'000;
  // The limit is 48 hours: the first row is one millisecond older and goes, the second is one
  // second old and stays, the third dates from the epoch and goes. One row of b remains, although
  // the rollup runs for a.
  sim.exec("INSERT INTO router_metrics (device_id, timestamp) VALUES ('b', " + std::to_string(now - 172'800'001) +
           "), ('b', " + std::to_string(now - 1000) + "), ('a', 5)");
  EXPECT_TRUE(run(now).empty());
  EXPECT_EQ(p95(), 99.0);
  // Still 1, although the hour has two raw samples: the whole existing row was left as it was.
  EXPECT_EQ(sim.scalar("SELECT sample_count FROM telemetry_hourly"), 1);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM router_metrics"), 1);

  // With the row gone the same call builds the hour from raw data. One of the two samples counts
  // as an outage, and offset 2 * 0.95 = 1.9, truncated to 1, picks 30.
  sim.exec("DELETE FROM telemetry_hourly");
  EXPECT_TRUE(run(now).empty());
  EXPECT_EQ(sim.scalar("SELECT outage_count FROM telemetry_hourly"), 1);
  EXPECT_EQ(p95(), 30.0);
}

}  // namespace
}  // namespace talvo::collector
