// The history seed from the dish's ring buffer and the aggregate back-fill.
#include <gtest/gtest.h>

#include "collector/backfill.hpp"
#include "collector/history_seed.hpp"
#include "sim.hpp"

namespace talvo::collector {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::Sim;
using testing::stderr_of;

// A fixed wall time in milliseconds, given to the parser as the time of the newest sample, so
// expected timestamps can be computed exactly.
constexpr std::int64_t kNow = 1'797'249'600'000;

// Builds a get_history answer with n entries per series. Entry i has a download of i Mbps, so a
// parsed value tells which slot it came from. An up_len of 0 gives the uplink the same length as
// the rest, and a null current leaves the counter out.
Json history(std::size_t n, Json current, std::size_t up_len = 0) {
  Json down = Json::array(), up = Json::array(), lat = Json::array(), drop = Json::array(), power = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    down.push_back(static_cast<double>(i) * 1e6);
    lat.push_back(20.0 + static_cast<double>(i));
    drop.push_back(0.02);
    power.push_back(40.0);
  }
  for (std::size_t i = 0; i < (up_len ? up_len : n); ++i) up.push_back(150e6);
  Json h = {{"downlinkThroughputBps", down},
            {"uplinkThroughputBps", up},
            {"popPingLatencyMs", lat},
            {"popPingDropRate", drop},
            {"powerIn", power}};
  if (!current.is_null()) h["current"] = current;
  return {{"dishGetHistory", h}};
}

TEST(HistorySeed, ParsesTheRingFromItsOldestEntry) {
  struct Case {
    std::string name;
    Json answer;
    std::size_t count;
    double first_download;  // Mbps, the oldest sample's
    bool upload;
  };
  // The oldest entry sits at the counter modulo the ring length: 12345 mod 900 = 645, hence 645
  // Mbps. Without a counter the reading starts at slot 0. A counter of 120, below the length,
  // means that slots 0 to 119 alone were written. An uplink of 899 entries costs the upload but no
  // samples.
  const Case cases[] = {
      {"text counter", history(900, "12345"), 900, 645, true},
      {"missing counter", history(900, nullptr), 900, 0, true},
      {"uplink of another length", history(900, 900, 899), 900, 0, false},
      {"after a reboot only the written entries", history(900, 120), 120, 0, true},
      {"no history object", Json::object(), 0, 0, false},
      {"empty download", {{"dishGetHistory", {{"downlinkThroughputBps", Json::array()}}}}, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parse_dish_history(c.answer, kNow);
    ASSERT_EQ(s.size(), c.count);
    if (s.empty()) continue;
    EXPECT_EQ(s.back().timestamp, kNow);
    // Samples are one second apart and end at kNow, so 900 of them start 899 s earlier.
    EXPECT_EQ(s.front().timestamp, kNow - static_cast<std::int64_t>(c.count - 1) * 1000);
    EXPECT_DOUBLE_EQ(*s.front().download, c.first_download);
    EXPECT_EQ(s.front().upload.has_value(), c.upload);
    if (c.upload) {
      EXPECT_DOUBLE_EQ(*s.front().upload, 150.0);
    }
    // The ring holds a fraction, the sample a percentage: 0.02 becomes 2.
    EXPECT_DOUBLE_EQ(*s.front().drop_rate, 2.0);
    EXPECT_FALSE(s.front().satellites.has_value());
  }
}

// The ring of a dish that has just booted: its first seconds hold -1 ms and
// 0 W, which seed no latency and no power.
TEST(HistorySeed, SecondsTheDishDidNotMeasureSeedNoValue) {
  // Four entries and a counter of 4 put the oldest at slot 4 mod 4 = 0, so sample i comes from
  // slot i.
  Json h = {{"current", "4"},
            {"downlinkThroughputBps", {0, 0, 8e6, 9e6}},
            {"uplinkThroughputBps", {0, 0, 1.5e6, 2e6}},
            {"popPingLatencyMs", {-1, -1, 0, 33.5}},
            {"popPingDropRate", {1, 1, 0, 0}},
            {"powerIn", {0, 0, 38.5, 40}}};
  auto s = parse_dish_history({{"dishGetHistory", h}}, kNow);
  ASSERT_EQ(s.size(), 4u);
  // Zero is treated differently by series: a latency of 0 ms is kept and -1 is not, while a power
  // of 0 W is dropped.
  const std::optional<double> latency[] = {std::nullopt, std::nullopt, 0.0, 33.5};
  const std::optional<double> power[] = {std::nullopt, std::nullopt, 38.5, 40.0};
  const double upload[] = {0, 0, 1.5, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].latency, latency[i]);
    EXPECT_EQ(s[i].power, power[i]);
    EXPECT_EQ(s[i].upload, upload[i]);
  }
}

TEST(HistorySeed, DatabaseSeedFillsOnlyTheGapOnce) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> newest_age_ms;  // of the newest stored sample
    Json current;
    std::int64_t stored;
  };
  const Case cases[] = {
      // From 9 s to 1 s before the first live sample, which records the
      // ring's newest second itself.
      {"stored sample 10 s old", 10'000, 900, 9},
      {"empty database", std::nullopt, 900, 900},
      {"reboot", std::nullopt, 120, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    // The first poll comes one poll interval of 1000 ms after the start, and the gap is measured
    // back from it.
    const std::int64_t first_poll = testing::kStartWallMs + 1000;
    if (c.newest_age_ms) {
      TelemetrySample old;
      old.timestamp = first_poll - *c.newest_age_ms;
      ASSERT_TRUE(store::insert_telemetry_samples(*sim.db, "ut-term-a", {old}).ok());
    }
    const std::string answer = history(900, c.current).dump();
    sim.dish = [&](std::string_view req) -> Result<std::string> {
      if (req == "get_status") return testing::status_answer();
      if (req == "get_history") return answer;
      return fail("denied");
    };
    Driver d(sim);
    std::string err = stderr_of([&] { d.run_for(2s); });
    const std::int64_t base = c.newest_age_ms ? 1 : 0;
    // The first telemetry flush is due at 10 s, so after 2 s the live samples are still in memory.
    // The table holds the row inserted above, if any, and the seed: 1 + 9 in the first case.
    EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), base + c.stored);
    // The gap is the span from the first seeded sample to the last, so 9 samples a second apart
    // cover 8 s.
    EXPECT_NE(err.find("[Collector] Seeded " + std::to_string(c.stored) + " sample(s) from the dish history buffer (" +
                       std::to_string(c.stored - 1) + "s of gap)\n"),
              std::string::npos)
        << err;
    // Seeded rows belong to no session.
    EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples WHERE session_id IS NOT NULL"), 0);
  }
}

TEST(HistorySeed, SeedEndsOneSecondBeforeTheFirstLiveSample) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  std::vector<std::int64_t> popover;
  sim.ports.glance.seed = [&](const std::vector<GlanceSample>& points, std::int64_t) {
    for (const auto& p : points) popover.push_back(p.t);
    return points.size();
  };
  const std::string answer = history(900, 900).dump();
  sim.dish = [&](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer();
    if (req == "get_history") return answer;
    return fail("denied");
  };
  Driver d(sim);
  // Ten seconds take in ten polls and the first flush, which brings the live rows into the table
  // next to the seeded ones.
  stderr_of([&] { d.run_for(10s); });
  const std::int64_t first_live = testing::kStartWallMs + 1000;
  ASSERT_FALSE(popover.empty());
  EXPECT_EQ(popover.back(), first_live - 1000);
  EXPECT_EQ(sim.scalar("SELECT MAX(timestamp) FROM telemetry_samples WHERE timestamp < " + std::to_string(first_live)),
            first_live - 1000);
  // One row a second, the seam included.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), 900 + 10);
  // The integer division maps a timestamp to its second. Two rows within one second, such as a
  // seeded and a live one at the seam, would bring the count below 910.
  EXPECT_EQ(sim.scalar("SELECT COUNT(DISTINCT timestamp / 1000) FROM telemetry_samples"), 900 + 10);
}

TEST(HistorySeed, PopoverSeedRunsOnceEvenWithoutATerminal) {
  Sim sim;
  std::vector<std::size_t> seeded;
  sim.ports.glance.seed = [&](const std::vector<GlanceSample>& points, std::int64_t) {
    seeded.push_back(points.size());
    return points.size();
  };
  const std::string answer = history(900, 900).dump();
  sim.dish = [&](std::string_view req) -> Result<std::string> {
    // The empty status names no terminal and none is set on sim.st, so there is no id to store
    // rows under. The popover seed needs no id.
    if (req == "get_status") return std::string(R"({"dishGetStatus":{}})");
    if (req == "get_history") return answer;
    return fail("denied");
  };
  Driver d(sim);
  stderr_of([&] { d.run_for(3s); });
  // One element means one call during three polls, with the whole ring of 900 points.
  EXPECT_EQ(seeded, std::vector<std::size_t>{900});
  // Seeding the popover does not mark the database as seeded.
  EXPECT_FALSE(d.loop.db_seeded);
}

// Calls aggregate_backfill directly, without a Driver, on raw rows that the test has inserted.
// What was restored is read from the log line and the tables.
struct Backfill : ::testing::Test {
  Sim sim;
  // Samples every 10 s between two instants, latency 30 ms.
  void raw(const std::string& id, std::int64_t from, std::int64_t to, std::optional<double> latency = 30) {
    std::vector<TelemetrySample> rows;
    // The end is exclusive, so a range that ends on a bucket boundary puts no sample into the next
    // bucket.
    for (std::int64_t t = from; t < to; t += 10'000) {
      TelemetrySample s;
      s.timestamp = t;
      s.latency = latency;
      s.download = 100;
      rows.push_back(s);
    }
    ASSERT_TRUE(store::insert_telemetry_samples(*sim.db, id, rows).ok());
  }
  std::string run() {
    return stderr_of([&] { aggregate_backfill(sim.ports); });
  }
  std::int64_t now() { return sim.ports.wall_ms(); }
};

TEST_F(Backfill, AWeekOfRawDataThenASecondRunThatFindsNothing) {
  const std::int64_t week = 7 * 86'400'000LL;
  raw("a", now() - week, now() + 125'000);  // into the current five minutes and hour
  std::string err = run();
  // 2016 closed five-minute buckets and 168 closed hours of the week.
  EXPECT_NE(err.find("[Collector] Aggregate backfill: restored 2016 five-minute and 168 hourly bucket(s) from raw "
                     "history\n"),
            std::string::npos)
      << err;
  // The division rounds down to the start of the current hour. That hour is still open and gets no
  // row, although raw samples reach into it.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_hourly WHERE bucket_ts >= " +
                       std::to_string(now() / 3'600'000 * 3'600'000)),
            0);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_hourly WHERE p95_latency = 30"), 168);
  // The floor is saved as the start of the current hour, the end of what has been aggregated. The
  // value is compared as a number, hence the cast.
  EXPECT_EQ(sim.scalar("SELECT CAST(value AS INTEGER) FROM app_meta WHERE key = 'aggregate_backfill_floor'"),
            now() / 3'600'000 * 3'600'000);
  sim.elapsed_ms += 60'000;
  // A run that restores nothing logs nothing.
  EXPECT_EQ(run(), "");
}

TEST_F(Backfill, TwoTerminalsAFutureFloorAndEmptyLatencies) {
  // Only the last hour is looked at: the floor counts from now.
  raw("a", now() - 3 * 3'600'000, now() - 600'000);
  raw("b", now() - 3'600'000, now() - 600'000, 0.0);
  // A floor 50 hours ahead of the clock, which taken literally would leave nothing to look at.
  sim.exec("INSERT INTO app_meta (key, value) VALUES ('aggregate_backfill_floor', '" +
           std::to_string(now() + 50 * 3'600'000LL) + "')");
  std::string err = run();
  // Both terminals have samples from 60 to 10 minutes ago: ten five-minute buckets each, 20 in
  // all, and one hour each. The two earlier hours of terminal a are not restored.
  EXPECT_NE(err.find("restored 20 five-minute and 2 hourly bucket(s)"), std::string::npos) << err;
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_hourly WHERE device_id = 'a' AND p95_latency = 30"), 1);
  // A latency of 0 does not count towards the percentile, so an hour of zeros still gets its row,
  // but with a NULL p95.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_hourly WHERE device_id = 'b' AND p95_latency IS NULL"), 1);
}

TEST_F(Backfill, AnExistingP95IsKeptAndAFailureLeavesTheFloor) {
  // Rounding down from two hours ago gives an hour that has been closed for at least one hour,
  // wherever the clock stands within the current one.
  const std::int64_t hour = (now() - 2 * 3'600'000) / 3'600'000 * 3'600'000;
  raw("a", hour, hour + 3'600'000);
  // The raw samples would give a p95 of 30, so a 99 after the run shows that the existing value
  // was not replaced.
  sim.exec("INSERT INTO telemetry_hourly (device_id, bucket_ts, sample_count, p95_latency) VALUES ('a', " +
           std::to_string(hour) + ", 1, 99.0)");
  run();
  EXPECT_EQ(sim.scalar("SELECT CAST(p95_latency AS INTEGER) FROM telemetry_hourly"), 99);

  // Clearing app_meta removes any floor left by the first run, so the count of 0 below shows that
  // the failed run saved none. The missing table makes the hourly step fail.
  sim.exec("DELETE FROM app_meta; DROP TABLE telemetry_hourly;");
  std::string err = run();
  EXPECT_NE(err.find("[Collector] Aggregate backfill failed: Hourly backfill failed: no such table"), std::string::npos)
      << err;
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM app_meta"), 0);
}

TEST_F(Backfill, WaitsForTheDatabaseAtMostThirtySeconds) {
  sim.db_is_open = false;
  EXPECT_EQ(run(), "");
  // The wait runs on simulated time and ends at 30 s without a log line.
  EXPECT_EQ(sim.elapsed_ms.load(), 30'000);
}

}  // namespace
}  // namespace talvo::collector
