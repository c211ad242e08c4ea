// The loop's schedule, its buffers and flushes, in simulated time.
#include <gtest/gtest.h>

#include "sim.hpp"
#include "store/rollups.hpp"

namespace talvo::collector {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::Sim;
using testing::stderr_of;

std::size_t rows(const std::vector<std::pair<std::string, std::vector<TelemetrySample>>>& writes) {
  std::size_t n = 0;
  for (const auto& w : writes) n += w.second.size();
  return n;
}

TEST(CollectorLoop, PollsAtTheIntervalAndFlushesEveryTenSeconds) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  Driver d(sim);
  d.run_for(9900ms);
  EXPECT_TRUE(sim.telemetry_writes.empty());
  EXPECT_EQ(sim.count("collector:dish"), 9u);
  d.run_for(100ms);
  ASSERT_EQ(sim.telemetry_writes.size(), 1u);
  EXPECT_EQ(sim.telemetry_writes[0].first, "ut-term-a");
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

TEST(CollectorLoop, EveryPeriodicJobFirstRunsOneFullPeriodAfterTheStart) {
  struct Case {
    std::string job;
    std::chrono::milliseconds period;
    std::function<void(Sim&, Driver&)> arm;
    std::function<bool(Sim&)> ran;
  };
  const Case cases[] = {
      {"telemetry flush", 10s, [](Sim&, Driver&) {}, [](Sim& s) { return !s.telemetry_writes.empty(); }},
      {"ping flush", 60s,
       [](Sim&, Driver& d) {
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
    sim.dish = [](std::string_view) -> Result<std::string> { return fail("gRPC error: unavailable"); };
    Driver d(sim);
    c.arm(sim, d);
    stderr_of([&] { d.run_for(c.period - 100ms); });
    EXPECT_FALSE(c.ran(sim));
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
  for (int i = 0; i < 3; ++i) sim.st.flush_now.store(true);
  d.pass();
  EXPECT_EQ(sim.telemetry_writes.size(), 1u);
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
  for (const auto& e : sim.events) EXPECT_NE(e.window, "main") << e.name;
}

TEST(CollectorLoop, HiddenWindowLineCountsWhatWasRecorded) {
  struct Case {
    std::chrono::seconds hidden;
    int failed_polls;
    std::string line;
  };
  const Case cases[] = {
      {60s, 2, "[Collector] Hidden for 60s — 58 sample(s) recorded (96% of expected)\n"},
      {20s, 0, "[Collector] Hidden for 20s — 20 sample(s) recorded\n"},
  };
  for (const auto& c : cases) {
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    int failures = c.failed_polls;
    sim.dish = [&failures](std::string_view req) -> Result<std::string> {
      if (req == "get_status" && failures > 0) {
        --failures;
        return fail("gRPC error: unavailable");
      }
      if (req == "get_status") return testing::status_answer();
      return fail("gRPC error: unavailable");
    };
    Driver d(sim);
    sim.st.ui_events.store(false);
    std::string err = stderr_of([&] { d.run_for(c.hidden); });
    EXPECT_EQ(err.find("Hidden for"), std::string::npos);
    sim.st.ui_events.store(true);
    err = stderr_of([&] { d.pass(); });
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

TEST(CollectorLoop, FlushWithoutTerminalDropsWithItsLine) {
  Sim sim;
  sim.dish = [](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return std::string(R"({"dishGetStatus":{"popPingLatencyMs":20}})");
    return fail("gRPC error: unavailable");
  };
  Driver d(sim);
  std::string err = stderr_of([&] { d.run_for(10s); });
  EXPECT_NE(err.find("[Collector] Telemetry flush skipped: no device ID (10 samples dropped)\n"), std::string::npos)
      << err;
  EXPECT_TRUE(sim.telemetry_writes.empty());
  EXPECT_TRUE(d.loop.telemetry.empty());
}

TEST(CollectorLoop, AnnouncesTheFirstWriteOnce) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  Driver d(sim);
  std::string err = stderr_of([&] { d.run_for(30s); });
  const std::string line = "[Collector] Recording to ut-term-a — 10 sample(s) written\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find("Recording to", err.find(line) + line.size()), std::string::npos) << err;
  EXPECT_EQ(d.loop.rows_written, 30u);
}

TEST(CollectorLoop, BusyWritesAreRetriedOnceOtherFailuresAreLost) {
  struct Case {
    std::vector<std::string> failures;  // messages of the first writes
    std::size_t stored;                 // after four flushes of 10 samples
  };
  const Case cases[] = {
      {{"Insert sample failed: database is locked"}, 40},
      {{"Insert sample failed: database is locked", "Insert sample failed: database is locked",
        "Insert sample failed: database is locked"},
       20},
      {{"Insert sample failed: constraint failed"}, 30},
  };
  for (const auto& c : cases) {
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    std::deque<std::string> pending(c.failures.begin(), c.failures.end());
    sim.write_failure = [&pending]() -> std::optional<std::string> {
      if (pending.empty()) return std::nullopt;
      auto m = pending.front();
      pending.pop_front();
      return m;
    };
    Driver d(sim);
    std::string err = stderr_of([&] { d.run_for(40s); });
    EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), static_cast<std::int64_t>(c.stored)) << err;
    EXPECT_NE(err.find("[Collector] Telemetry flush failed: " + c.failures[0]), std::string::npos);
  }
}

TEST(CollectorLoop, FinalFlushWritesEveryBuffer) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  Driver d(sim);
  d.run_for(2s);
  d.loop.sweep->buffer.push_back(PingSample{1, {}, "1.1.1.1", "k", {}, {}, 5.0, true});
  d.loop.metrics.push_back(RouterMetricsRow{1});
  d.finish();
  EXPECT_EQ(rows(sim.telemetry_writes), 2u);
  EXPECT_EQ(sim.ping_writes.size(), 1u);
  EXPECT_EQ(sim.metric_writes.size(), 1u);
}

// The hourly statements against the real schema.
struct HourlyFixture : ::testing::Test {
  Sim sim;
  static constexpr std::int64_t kHour = 1'797'249'600'000 - 3'600'000;
  void add(const std::string& id, std::int64_t ts, std::optional<double> latency, double drop = 0) {
    TelemetrySample s;
    s.timestamp = ts;
    s.latency = latency;
    s.drop_rate = drop;
    ASSERT_TRUE(store::insert_telemetry_samples(*sim.db, id, {s}).ok());
  }
  std::vector<std::string> run(std::int64_t now) {
    return store::run_hourly_rollup(*sim.db, "a", kHour, kHour + 3'600'000, now);
  }
  std::optional<double> p95(const std::string& id = "a") {
    auto lock = sim.db->lock();
    auto st = sim.db->prepare("SELECT p95_latency FROM telemetry_hourly WHERE device_id='" + id + "'");
    if (!st.ok() || st->step() != SQLITE_ROW || st->is_null(0)) return std::nullopt;
    return sqlite3_column_double(st->get(), 0);
  }
};

TEST_F(HourlyFixture, P95IsTheValueAtTheTruncatedOffset) {
  struct Case {
    std::vector<std::optional<double>> latencies;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 20},
      {{42}, 42},
      {{std::nullopt, 0.0}, std::nullopt},
  };
  for (const auto& c : cases) {
    sim.exec("DELETE FROM telemetry_samples; DELETE FROM telemetry_hourly;");
    std::int64_t ts = kHour;
    for (auto l : c.latencies) add("a", ts += 1000, l);
    EXPECT_TRUE(run(kHour + 3'600'000).empty());
    EXPECT_EQ(p95(), c.expected);
    EXPECT_EQ(sim.scalar("SELECT sample_count FROM telemetry_hourly"), static_cast<std::int64_t>(c.latencies.size()));
  }
}

TEST_F(HourlyFixture, KeepsAnExistingBucketAndItsP95AndPrunesEveryTerminal) {
  add("a", kHour + 1000, 10, 60);
  add("a", kHour + 2000, 30, 0);
  sim.exec("INSERT INTO telemetry_hourly (device_id, bucket_ts, sample_count, p95_latency) VALUES ('a', " +
           std::to_string(kHour) + ", 1, 99.0)");
  const std::int64_t now = kHour + 3'600'000;
  sim.exec("INSERT INTO router_metrics (device_id, timestamp) VALUES ('b', " + std::to_string(now - 172'800'001) +
           "), ('b', " + std::to_string(now - 1000) + "), ('a', 5)");
  EXPECT_TRUE(run(now).empty());
  EXPECT_EQ(p95(), 99.0);
  EXPECT_EQ(sim.scalar("SELECT sample_count FROM telemetry_hourly"), 1);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM router_metrics"), 1);

  sim.exec("DELETE FROM telemetry_hourly");
  EXPECT_TRUE(run(now).empty());
  EXPECT_EQ(sim.scalar("SELECT outage_count FROM telemetry_hourly"), 1);
  EXPECT_EQ(p95(), 30.0);
}

}  // namespace
}  // namespace talvo::collector
