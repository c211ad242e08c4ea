// Speed tests, weather and obstruction maps; automatic daily sessions.
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>

#include "collector/snapshots.hpp"
#include "sim.hpp"

namespace talvo::collector {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::Sim;
using testing::stderr_of;

// The id is a Json so that a case can pass a number, a string or a fraction. The error text goes
// into the down part alone.
Json speed_status(bool running, Json id, std::vector<double> down, std::vector<double> up = {},
                  std::string err = "SPEEDTEST_ERROR_NONE") {
  Json status = {
      {"running", running}, {"down", {{"throughputsMbps", down}, {"err", err}}}, {"up", {{"throughputsMbps", up}}}};
  // A null id leaves the key out altogether instead of sending an explicit null.
  if (!id.is_null()) status["id"] = id;
  return {{"getSpeedtestStatus", {{"status", status}}}};
}

// A router whose speed-test status follows a script, one answer per check.
struct SpeedScript {
  // Declared before the Driver, which holds a reference to it and so has to be destroyed first.
  Sim sim;
  std::deque<Json> answers;
  std::unique_ptr<Driver> d;
  SpeedScript() {
    sim.st.device_id.set("ut-term-a");
    sim.st.session_id.set("sess-1");
    sim.router = [this](std::string_view req) -> RouterAnswer {
      // Other router requests get an empty object, so that they neither fail nor use up an answer
      // from the script.
      if (req != "get_speedtest_status") return {std::string("{}")};
      // Once the script has run out, further checks see an error rather than a repeat of the last
      // answer.
      if (answers.empty()) return {std::nullopt, "no more"};
      Json a = answers.front();
      answers.pop_front();
      return {a.dump()};
    };
    // Built last, so the loop starts with the terminal and session ids in place. The script can
    // still be filled afterwards, because it is read when a request arrives.
    d = std::make_unique<Driver>(sim);
  }
  std::string run(std::chrono::milliseconds span) {
    return stderr_of([&] { d->run_for(span); });
  }
};

// The test is seen running at the 5 s check and finished at the 10 s check, which gives the
// duration of 5000 ms. The samples 100, 200 up to 1000 have a mean of 550 and a peak of 1000; 10
// and 30 give 20 and 30.
TEST(SpeedTest, CapturedOnceWithMeanAndPeak) {
  std::vector<double> down;
  for (int v = 100; v <= 1000; v += 100) down.push_back(v);
  SpeedScript s;
  s.answers = {speed_status(true, 17, {}), speed_status(false, 17, down, {10, 30}),
               speed_status(false, 17, down, {10, 30})};
  // Long enough for a third check at 15 s, which returns the finished test with id 17 again and
  // must not add a second row or event.
  std::string err = s.run(16s);
  EXPECT_NE(err.find("[Collector] Speed test started (id=17)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[Collector] Speed test captured: ↓550.0/1000.0 ↑20.0/30.0 Mbps\n"), std::string::npos) << err;
  EXPECT_EQ(s.sim.scalar("SELECT COUNT(*) FROM speed_test_results"), 1);
  EXPECT_EQ(s.sim.scalar("SELECT COUNT(*) FROM speed_test_results WHERE download_avg = 550 AND "
                         "download_peak = 1000 AND upload_avg = 20 AND upload_peak = 30 AND duration_ms = 5000 AND "
                         "session_id = 'sess-1'"),
            1);
  ASSERT_EQ(s.sim.count("collector:speed-test"), 1u);
  // Reads the list without mu, which works because the Driver runs its passes on this thread.
  for (const auto& e : s.sim.events) {
    if (e.name != "collector:speed-test") continue;
    // The payload is a JSON string that itself holds serialized JSON, so key order and number
    // format count. It carries the peaks, 1000.0 and 30.0, where the log line shows means as well.
    EXPECT_EQ(e.payload.get<std::string>(),
              R"({"download":1000.0,"sessionId":"sess-1","source":"manual","startTimestamp":)" +
                  std::to_string(testing::kStartWallMs + 5000) + R"(,"timestamp":)" +
                  std::to_string(testing::kStartWallMs + 10000) + R"(,"upload":30.0})");
  }
}

TEST(SpeedTest, FinishedTestsSeenOnlyAfterTheyEnded) {
  struct Case {
    std::string name;
    std::vector<Json> answers;
    std::int64_t rows;
    std::string line;
  };
  // An id sent as the text "21" is accepted, while a missing id, a fractional one, an empty down
  // list or an error keeps the test out of the table.
  const Case cases[] = {
      {"null start", {speed_status(false, "21", {50, 70})}, 1, "Speed test captured"},
      {"error is not stored", {speed_status(false, 22, {50}, {}, "SPEEDTEST_ERROR_TIMEOUT")}, 0, ""},
      {"no id", {speed_status(false, nullptr, {50})}, 0, ""},
      {"no down samples", {speed_status(false, 23, {})}, 0, ""},
      {"fractional id", {speed_status(false, 2.5, {50})}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedScript s;
    s.answers.assign(c.answers.begin(), c.answers.end());
    // Six seconds hold the single check at 5 s, which uses the one answer of the case.
    std::string err = s.run(6s);
    EXPECT_EQ(s.sim.scalar("SELECT COUNT(*) FROM speed_test_results"), c.rows);
    // An empty line means the case makes no claim about the log.
    if (!c.line.empty()) {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
    if (c.rows) {
      // The test was never seen running, so there is no start to measure from and the duration
      // stays NULL.
      EXPECT_EQ(s.sim.scalar("SELECT COUNT(*) FROM speed_test_results WHERE duration_ms IS NULL"), 1);
    }
  }
}

// Both checks report the same finished id 30. The insert at 5 s fails and the one at 10 s
// succeeds; had the id been marked as recorded after the failure, the table would stay empty.
TEST(SpeedTest, AFailedInsertIsNotMarkedRecorded) {
  SpeedScript s;
  int calls = 0;
  // Swapped in after the Driver was built, so the test counts on the loop reading the port at the
  // time of the call.
  s.sim.ports.insert_speed_test = [&](const SpeedTestResult& r) -> Result<bool> {
    if (++calls == 1) return fail("Insert speed test result failed: database is locked");
    return store::insert_speed_test_result(*s.sim.db, r);
  };
  s.answers = {speed_status(false, 30, {80}), speed_status(false, 30, {80})};
  std::string err = s.run(11s);
  EXPECT_NE(err.find("[Collector] Speed test write failed: Insert speed test result failed: database is locked"),
            std::string::npos);
  EXPECT_EQ(s.sim.scalar("SELECT COUNT(*) FROM speed_test_results"), 1);
}

TEST(ObstructionMap, BlobIsLittleEndianFloatsWithMinusOneForMissing) {
  Json snr = Json::array();
  // Cell 1 holds 1.5 and cell 12 holds 3.0, while cells 0, 7, 14 and so on are null.
  for (int i = 0; i < 123 * 123; ++i) snr.push_back(i % 7 == 0 ? Json(nullptr) : Json(i % 10 * 1.5));
  std::size_t raw = 0;
  auto blob = obstruction_map_blob(snr, &raw);
  ASSERT_TRUE(blob.ok());
  // The size before compression: 123 * 123 = 15129 cells of 4 bytes each, 60516 in total.
  EXPECT_EQ(raw, 60516u);
  std::string out(60516, '\0');
  // ZSTD_decompress returns the decompressed size or an error code, so this one comparison covers
  // both a broken frame and a short one.
  ASSERT_EQ(ZSTD_decompress(out.data(), out.size(), blob->data(), blob->size()), 60516u);
  auto at = [&](std::size_t i) {
    float f;
    unsigned char b[4];
    for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(out[i * 4 + k]);
    // Shifting the bytes together reads little-endian on any host. The top byte is widened to
    // unsigned first, since for -1.0f it is 0xBF and shifting that by 24 would not fit an int.
    std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    std::memcpy(&f, &bits, 4);
    return f;
  };
  EXPECT_EQ(at(0), -1.0f);
  EXPECT_EQ(at(1), 1.5f);
  EXPECT_EQ(at(7), -1.0f);
}

TEST(ObstructionMap, DailyCaptureAndBackOffAfterFailures) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  int map_calls = 0;
  bool map_ok = false;
  // Other requests fail, but get_status keeps answering, and its obstruction fraction ends up in
  // the stored row.
  sim.dish = [&](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer();
    if (req == "dish_get_obstruction_map") {
      ++map_calls;
      if (!map_ok) return fail("gRPC error: unavailable");
      return std::string(
          R"({"dishGetObstructionMap":{"numRows":2,"numCols":2,"snr":[1,2,null,4],"minElevationDeg":10}})");
    }
    return fail("gRPC error: unavailable");
  };
  Driver d(sim);
  // Stops one second short of 24 h, to show that no map is asked for at the start or early.
  stderr_of([&] { d.run_for(86'399s); });
  EXPECT_EQ(map_calls, 0);
  // Covers the calls at 86400 s and 86460 s. The wait then doubles, which puts the next one at
  // 86580 s, after this span has ended.
  std::string err = stderr_of([&] { d.run_for(90s); });
  EXPECT_EQ(map_calls, 2);  // at 24 h, then 60 s later
  EXPECT_NE(err.find("[Collector] Obstruction snapshot skipped: gRPC error: unavailable\n"), std::string::npos);
  map_ok = true;
  // Runs to about 86609 s and so includes the retry at 86580 s.
  err = stderr_of([&] { d.run_for(120s); });
  EXPECT_EQ(map_calls, 3);  // the retry after 120 s succeeds
  EXPECT_NE(err.find("[Collector] Obstruction snapshot captured ("), std::string::npos) << err;
  // The answer has no maximum theta, so that column must be NULL; 0.05 comes from the status
  // answer and not from the map.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM obstruction_snapshots WHERE num_rows = 2 AND "
                       "fraction_obstructed = 0.05 AND max_theta_deg IS NULL"),
            1);
}

TEST(ObstructionMap, CheckAlignsTheTimerToTheNewestStoredMap) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  // The stored map is 86000 s old at the start, which leaves 400 s of the 86400 s day.
  sim.exec(
      "INSERT INTO obstruction_snapshots (device_id, timestamp, num_rows, num_cols, snr_data) VALUES "
      "('ut-term-a', " +
      std::to_string(testing::kStartWallMs - 86'000'000) + ", 1, 1, x'00')");
  int map_calls = 0;
  sim.dish = [&](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer();
    // Counts the request and then falls through to the failure. The retry a minute later lies
    // outside the 2 s window below, so the count stays at 1.
    if (req == "dish_get_obstruction_map") ++map_calls;
    return fail("gRPC error: unavailable");
  };
  Driver d(sim);
  stderr_of([&] { d.run_for(399s); });
  EXPECT_EQ(map_calls, 0);
  // Crosses the 400 s mark; a timer counted from the loop's start would still be a day away.
  stderr_of([&] { d.run_for(2s); });
  EXPECT_EQ(map_calls, 1);
}

TEST(Weather, NeedsAKeyAndAPosition) {
  struct Case {
    std::optional<std::string> key;
    Position position;
    ManualPosition manual;
    std::optional<std::pair<double, double>> asked;
  };
  // Half a manual position, latitude without longitude, counts as none. When both are complete,
  // the position in the state wins over the manual one: 1, 2 is asked for and not 5, 6.
  const Case cases[] = {
      {std::nullopt, {1, 2, {}}, {}, std::nullopt},   {"k", {}, {}, std::nullopt},
      {"k", {}, {5, std::nullopt}, std::nullopt},     {"k", {}, {5, 6}, std::pair{5.0, 6.0}},
      {"k", {1, 2, {}}, {5, 6}, std::pair{1.0, 2.0}},
  };
  for (const auto& c : cases) {
    Sim sim;
    sim.st.weather_key.set(c.key);
    sim.st.position.set(c.position);
    sim.st.dish_location_off.store(true);
    sim.st.manual_position.set(c.manual);
    // Stays empty if the port is never called, so comparing it also proves that no request went
    // out.
    std::optional<std::pair<double, double>> asked;
    sim.ports.weather = [&](double lat, double lon, const std::string&) -> Result<std::string> {
      asked = std::pair{lat, lon};
      return std::string(R"({"main":{"temp":3}})");
    };
    // With the dish failing and no terminal id set, the snapshot is filed under 'unknown', which
    // the query below depends on.
    sim.dish = [](std::string_view) -> Result<std::string> { return fail("down"); };
    Driver d(sim);
    // No session is recording, so the first request is due at the half hour, 1800 s.
    stderr_of([&] { d.run_for(1800s); });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM weather_snapshots WHERE device_id = 'unknown'"), c.asked ? 1 : 0);
  }
}

TEST(Weather, ARecordingGetsItsWeatherAsItStartsAndEveryHalfHourFiledUnderIt) {
  struct Step {
    // Absolute, not a delay after the previous step.
    std::int64_t at_s;                      // from the loop's start
    std::optional<std::string> session;     // set from then on
    std::optional<Position> position = {};  // set from then on, when given
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::int64_t until_s;
    // Stored snapshots: seconds after the start, session.
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> stored;
  };
  const Position here{60.1, 24.9, {}};
  // In the first case the recording starts at 120 s and restarts the half-hour count: the next
  // snapshot comes at 120 + 1800 = 1920 s, when no session is left to file it under. In the
  // second, the tries at 120 s and 180 s find no position; it arrives at 200 s and the try at 240
  // s succeeds.
  const Case cases[] = {
      {"a five-minute recording",
       {{120, "sess_a"}, {420, std::nullopt}},
       2000,
       {{120, "sess_a"}, {1920, std::nullopt}}},
      {"no position yet as it starts: asked again a minute later",
       {{0, std::nullopt, Position{}}, {120, "sess_b"}, {200, "sess_b", here}, {420, std::nullopt}},
       600,
       {{240, "sess_b"}}},
      {"a long recording, then none",
       {{120, "sess_c"}, {4000, std::nullopt}},
       5600,
       {{120, "sess_c"}, {1920, "sess_c"}, {3720, "sess_c"}, {5520, std::nullopt}}},
      {"the next recording gets its own at once",
       {{100, "sess_d"}, {300, std::nullopt}, {400, "sess_e"}, {500, std::nullopt}},
       600,
       {{100, "sess_d"}, {400, "sess_e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.st.weather_key.set(std::string("k"));
    sim.st.position.set(here);
    sim.st.dish_location_off.store(true);
    sim.ports.weather = [](double, double, const std::string&) -> Result<std::string> {
      return std::string(R"({"main":{"temp":3}})");
    };
    sim.dish = [](std::string_view) -> Result<std::string> { return fail("down"); };
    Driver d(sim);
    stderr_of([&] {
      for (const auto& step : c.steps) {
        // Subtracting the elapsed time cancels the overshoot of earlier runs, so later steps do
        // not drift. A step at 0 s runs no pass before its values are set.
        d.run_for(std::chrono::seconds(step.at_s) - std::chrono::milliseconds(sim.elapsed_ms.load()));
        // Applied on each step, so a step meant to change just the position has to repeat the
        // session, as the one at 200 s does.
        sim.st.session_id.set(step.session);
        // An absent position keeps the current one, whereas an empty Position{} clears it.
        if (step.position) sim.st.position.set(*step.position);
      }
      d.run_for(std::chrono::seconds(c.until_s) - std::chrono::milliseconds(sim.elapsed_ms.load()));
    });
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> stored;
    auto lock = sim.db->lock();
    auto st = sim.db->prepare("SELECT timestamp, session_id FROM weather_snapshots ORDER BY timestamp");
    ASSERT_TRUE(st.ok());
    while (st->step() == SQLITE_ROW) {
      // NULL comes back as an empty optional and a read error as a failed result, so the two
      // cannot be mixed up.
      auto session = st->opt_text(1);
      ASSERT_TRUE(session.ok());
      // In the first pass after its instant, at most 100 ms later.
      stored.emplace_back((sqlite3_column_int64(st->get(), 0) - testing::kStartWallMs) / 1000, *session);
    }
    // The times were cut to whole seconds by integer division: a snapshot taken at 120100 ms
    // counts as 120.
    EXPECT_EQ(stored, c.stored);
  }
}

// The Driver is made by the first run(), not in SetUp, so each test can still change ids, ports
// and rows before the loop starts. Resetting it and calling run() again acts as a restart on the
// same database and clock.
struct AutoSession : ::testing::Test {
  Sim sim;
  std::unique_ptr<Driver> d;
  void SetUp() override {
    sim.st.device_id.set("ut-term-a");
    sim.st.auto_session.store(true);
  }
  std::string run(std::chrono::milliseconds span) {
    if (!d) d = std::make_unique<Driver>(sim);
    return stderr_of([&] { d->run_for(span); });
  }
};

TEST_F(AutoSession, MidnightClosesYesterdayAndOpensToday) {
  std::string err = run(12s);
  // The id is built from the date and the terminal id, so the same day and terminal lead back to
  // the same row.
  const std::string first = "auto_2026-12-14_ut-term-a";
  EXPECT_NE(err.find("[Collector] Auto-session created: " + first + "\n"), std::string::npos) << err;
  EXPECT_EQ(sim.st.session_id.get(), first);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM sessions WHERE id = '" + first +
                       "' AND name = '14 December 2026' AND status = 'recording' AND type = 'auto' AND "
                       "settings_json = '{\"weatherEnabled\":false,\"gpsEnabled\":false}'"),
            1);
  // Midnight is this assignment alone; the clock stands at about 12 s. Closing the old session and
  // opening the new one must both happen in the next second.
  sim.date = {2026, 12, 15};
  sim.st.flush_now.store(true);
  err = run(1s);
  EXPECT_NE(err.find("[Collector] Auto-session closed: " + first + " (10 samples)\n"), std::string::npos) << err;
  // The stored summary has to agree with the 10 samples named in the log line.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM sessions WHERE id = '" + first +
                       "' AND status = 'complete' AND summary_json = '{\"dataPoints\":10}'"),
            1);
  EXPECT_EQ(sim.st.session_id.get(), "auto_2026-12-15_ut-term-a");
}

TEST_F(AutoSession, RestartOnTheSameDayResumes) {
  run(2s);
  // The loop is finished before its Driver is dropped, so the first run ends in an orderly way
  // ahead of the second.
  d->finish();
  d.reset();
  sim.exec("UPDATE sessions SET status = 'recovered'");
  // The state belongs to the Sim and outlives the Driver, so the id is cleared by hand to let the
  // new loop start without a session.
  sim.st.session_id.set(std::nullopt);
  std::string err = run(1s);
  EXPECT_NE(err.find("[Collector] Auto-session resumed: auto_2026-12-14_ut-term-a\n"), std::string::npos) << err;
  // One row in total shows that the old session was reopened and no second one made.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM sessions WHERE status = 'recording'"), 1);
}

// The page's deviceId is a guess (a dish swapped since the page saved it):
// nothing is filed under it, and today's closed session of the real terminal
// records again without its old end and summary.
TEST_F(AutoSession, AStaleTerminalIdMakesNoJunkSession) {
  const std::string today = "auto_2026-12-14_ut-term-a";
  // The session already has an end and a summary, both of which must be gone after it is resumed.
  sim.exec("INSERT INTO sessions (id, device_id, name, start_time, end_time, status, type, summary_json) VALUES ('" +
           today + "', 'ut-term-a', '14 December 2026', 1, 2, 'complete', 'auto', '{\"dataPoints\":1}')");
  // Replaces the id from SetUp. The status answer names ut-term-a, and that id has to take over,
  // as the last check confirms.
  sim.st.device_id.set("ut-term-stale");
  // Gives the router data to store from the start, when a row could still be filed under the stale
  // id.
  sim.router = [](std::string_view) { return RouterAnswer{std::string(R"({"pingLatencyMs":31.5})")}; };
  std::string err = run(3s);
  sim.st.flush_now.store(true);
  err += run(1s);
  EXPECT_NE(err.find("[Collector] Auto-session resumed: " + today + "\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("ut-term-stale_"), std::string::npos) << err;
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM sessions WHERE device_id = 'ut-term-stale' OR id LIKE '%stale%'"), 0);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples WHERE device_id = 'ut-term-stale'"), 0);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM router_snapshots WHERE device_id = 'ut-term-stale'"), 0);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM router_metrics WHERE device_id = 'ut-term-stale'"), 0);
  // Without rows under the real id, the zero counts above would prove nothing.
  EXPECT_GT(sim.scalar("SELECT COUNT(*) FROM router_metrics WHERE device_id = 'ut-term-a'"), 0);
  // Every sample, the very first included, is in the real terminal's session.
  EXPECT_GT(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), 0);
  // IS NOT also counts rows whose session is NULL; with <> the comparison would give NULL and such
  // a sample would slip through.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples WHERE session_id IS NOT '" + today + "'"), 0);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM sessions WHERE id = '" + today +
                       "' AND status = 'recording' AND end_time IS NULL AND summary_json IS NULL"),
            1);
  EXPECT_EQ(sim.st.device_id.get(), "ut-term-a");
}

TEST_F(AutoSession, AManualSessionIsLeftAlone) {
  // Set before the first run, so the loop finds a session in place although automatic ones are
  // switched on.
  sim.st.session_id.set("user-session");
  run(5s);
  EXPECT_EQ(sim.st.session_id.get(), "user-session");
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(AutoSession, AFailedStepRetriesAfterFiveSeconds) {
  int lookups = 0;
  // Replaces the lookup with one that fails each time, so the count shows the retry spacing.
  sim.ports.get_session = [&](const std::string&) -> Result<std::optional<SessionRow>> {
    ++lookups;
    return fail("database is locked");
  };
  // The first pass comes one pass sleep after the start, so a third lookup would fall due just
  // after these 10 s.
  std::string err = run(10s);
  EXPECT_EQ(lookups, 2);  // at the first pass and 5 s later
  EXPECT_NE(err.find("[Collector] Auto-session lookup failed: database is locked\n"), std::string::npos);
}

}  // namespace
}  // namespace talvo::collector
