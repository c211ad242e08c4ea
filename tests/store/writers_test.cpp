// Batch writers, the single-row writers, the five-minute roll-up, the
// back-fill's spans and the strict readers of the two insert commands.
#include <gtest/gtest.h>

#include <functional>

#include "store/rollups.hpp"
#include "store/writers.hpp"
#include "store_support.hpp"

namespace talvo::store {
namespace {

using testing::exec;
using testing::scalar;
using testing::StoreTest;
using testing::text_of;

// Makes every insert of one table fail when its timestamp is 666, so that a
// batch breaks in its middle.
void poison(Database& db, const std::string& table) {
  // RAISE(ABORT) undoes only the statement that failed and leaves the earlier rows of an open
  // transaction in place. Rows written before the 666 can therefore go away only through the
  // writer's own rollback. The text 'poisoned row' becomes SQLite's error message, which the
  // expected messages below end with. The trigger stays for the life of the database, so later
  // batches for that table have to avoid timestamp 666.
  exec(db, "CREATE TRIGGER poison_" + table + " BEFORE INSERT ON " + table +
               " WHEN NEW.timestamp = 666 BEGIN SELECT RAISE(ABORT, 'poisoned row'); END");
}

// Runs the four batch writers through one sequence on a shared database: a good batch, one that
// breaks in its middle, an empty one and a single row. The row count of each table should go 2, 2,
// 2, 3.
TEST_F(StoreTest, FailingElementRollsTheWholeBatchBack) {
  struct Case {
    std::string table;
    // Takes bare timestamps so that one loop can drive writers whose row types differ; each lambda
    // fills in what else its row needs.
    std::function<Result<std::size_t>(Database&, std::vector<std::int64_t>)> write;
    std::string message;
  };
  const Case cases[] = {
      {"telemetry_samples",
       [](Database& d, std::vector<std::int64_t> ts) {
         std::vector<TelemetrySample> v;
         v.reserve(ts.size());
         for (auto t : ts) v.push_back(TelemetrySample{.timestamp = t, .download = 1.5});
         return insert_telemetry_samples(d, "dish", v);
       },
       "Insert sample failed: poisoned row"},
      {"ping_samples",
       [](Database& d, std::vector<std::int64_t> ts) {
         std::vector<PingSample> v;
         v.reserve(ts.size());
         for (auto t : ts) v.push_back(PingSample{.timestamp = t, .address = "1.1.1.1", .target_key = "k"});
         return insert_ping_samples(d, "dish", v);
       },
       "Insert ping sample failed: poisoned row"},
      {"router_snapshots",
       [](Database& d, std::vector<std::int64_t> ts) {
         std::vector<RouterSnapshot> v;
         v.reserve(ts.size());
         for (auto t : ts) v.push_back(RouterSnapshot{t, "{}"});
         // The session id is an argument for the whole batch here, while telemetry and ping
         // samples carry their own in each row.
         return insert_router_snapshots(d, "dish", std::nullopt, v);
       },
       "Insert router snapshot failed: poisoned row"},
      {"router_metrics",
       [](Database& d, std::vector<std::int64_t> ts) {
         std::vector<RouterMetricsRow> v;
         v.reserve(ts.size());
         for (auto t : ts) v.push_back(RouterMetricsRow{.timestamp = t, .dish_latency = 2.0});
         return insert_router_metrics(d, "dish", v);
       },
       "Router metrics insert failed: poisoned row"},
  };
  for (const auto& c : cases) {
    poison(*db, c.table);
    auto ok = c.write(*db, {1, 2});
    ASSERT_TRUE(ok.ok()) << c.table << ": " << ok.error();
    EXPECT_EQ(*ok, 2u);
    // The 3 goes in before the 666 fails, which gives the rollback something to undo; with the bad
    // row first, the count below would stay at 2 even without one.
    auto bad = c.write(*db, {3, 666, 4});
    ASSERT_FALSE(bad.ok()) << c.table;
    // The writer's own prefix followed by the text from the trigger, so the cause given by SQLite
    // must survive the rollback.
    EXPECT_EQ(bad.error(), c.message);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM " + c.table), 2) << c.table << ": nothing of the failed batch";
    // An empty batch is a success that wrote 0 rows, even directly after a failed one.
    auto empty = c.write(*db, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, 0u);
    // The connection is usable again after the rollback.
    auto again = c.write(*db, {5});
    ASSERT_TRUE(again.ok()) << again.error();
    // Two rows from the first batch plus the one with timestamp 5.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM " + c.table), 3) << c.table;
  }
}

// Within each row the measured values differ from one another, so two columns bound in the wrong
// order change the text that is read back.
TEST_F(StoreTest, BatchColumnsLandWhereTheyBelong) {
  // The timestamp needs more than 32 bits, so a narrower binding would not bring it back whole.
  TelemetrySample s{.timestamp = 1700000000123,
                    .session_id = "sess_x",
                    .download = 100.5,
                    .upload = 12.25,
                    .latency = 31.0,
                    .drop_rate = 0.5,
                    .power = 48.0,
                    .satellites = 14,
                    .obstruction = 1.5,
                    .gps_lat = 52.1,
                    .gps_lon = 4.3,
                    .gps_alt = 12.0};
  // The second sample sets nothing but its timestamp, to show that absent optionals are stored as
  // NULL and not as 0. Its timestamp of 5 also lets the two queries below tell the rows apart.
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish-1", {s, TelemetrySample{.timestamp = 5}}).ok());
  // text_of reads one column of one row, hence the printf that folds the whole row into a single
  // string. %g drops trailing zeros: 31.0 reads back as 31 and 12.25 stays as it is.
  EXPECT_EQ(text_of(*db,
                    "SELECT printf('%d|%s|%s|%g|%g|%g|%g|%g|%d|%g|%g|%g|%g', timestamp, device_id, session_id,"
                    " download, upload, latency, drop_rate, power, satellites, obstruction, gps_lat, gps_lon,"
                    " gps_alt) FROM telemetry_samples WHERE timestamp > 5"),
            "1700000000123|dish-1|sess_x|100.5|12.25|31|0.5|48|14|1.5|52.1|4.3|12");
  EXPECT_EQ(scalar(*db,
                   "SELECT COUNT(*) FROM telemetry_samples WHERE timestamp = 5 AND session_id IS NULL AND"
                   " download IS NULL AND satellites IS NULL AND gps_alt IS NULL"),
            1);

  // The row has no device id of its own: the "dish-1" in the expected text comes from the writer's
  // argument. The missing location must arrive as NULL, which COALESCE turns into the word null,
  // and success is stored as the integer 1.
  PingSample p{.timestamp = 9,
               .session_id = std::nullopt,
               .address = "8.8.8.8",
               .target_key = "google",
               .service = "Google",
               .location = std::nullopt,
               .latency_ms = 20.5,
               .success = true};
  ASSERT_TRUE(insert_ping_samples(*db, "dish-1", {p}).ok());
  EXPECT_EQ(text_of(*db,
                    "SELECT printf('%s|%d|%s|%s|%s|%s|%g|%d', device_id, timestamp, address, target_key, service,"
                    " COALESCE(location, 'null'), latency_ms, success) FROM ping_samples"),
            "dish-1|9|8.8.8.8|google|Google|null|20.5|1");

  ASSERT_TRUE(insert_router_snapshots(*db, "dish-1", std::string("sess_x"), {{10, "{\"a\":1}"}}).ok());
  // In SQL, joining NULL with || gives NULL, for which text_of answers "<null>"; a lost session id
  // would therefore fail this comparison too.
  EXPECT_EQ(text_of(*db, "SELECT session_id || '|' || router_json FROM router_snapshots"), "sess_x|{\"a\":1}");
  // Filled by position: 11 is the timestamp and 1 to 8 follow in the order in which the query
  // names its columns. Reordering the struct's members breaks this line without a compile error.
  RouterMetricsRow m{11, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(insert_router_metrics(*db, "dish-1", {m}).ok());
  EXPECT_EQ(text_of(*db,
                    "SELECT printf('%g,%g,%g,%g,%g,%g,%g,%g', dish_latency, pop_latency, pop_ipv6_latency,"
                    " internet_latency, dish_drop, pop_drop, pop_ipv6_drop, internet_drop) FROM router_metrics"),
            "1,2,3,4,5,6,7,8");
}

TEST_F(StoreTest, ConnectionEventsAndSpeedTests) {
  ASSERT_TRUE(insert_connection_event(*db, "dish", 100, "offline", std::string("probe_timeout")).ok());
  ASSERT_TRUE(insert_connection_event(*db, "dish", 200, "online", std::nullopt).ok());
  // The inner query sorts by time before group_concat joins the rows. The calls pass no source,
  // yet both rows must hold 'collector'; the missing cause of the second is stored as NULL.
  EXPECT_EQ(text_of(*db,
                    "SELECT group_concat(event_type || ':' || source || ':' || COALESCE(cause, 'null'), ' ')"
                    " FROM (SELECT * FROM connection_events ORDER BY timestamp)"),
            "offline:collector:probe_timeout online:collector:null");

  struct Case {
    std::string device;
    std::optional<std::int64_t> test_id;
    bool written;
  };
  // A result is a duplicate when both its device and its router test id were seen before. The
  // second row repeats dish-a with 7 and is refused; dish-b may use 7 as well, and rows without an
  // id never clash, so the last two are both written. The timestamp is 1 throughout and plays no
  // part in this.
  const Case cases[] = {{"dish-a", 7, true},
                        {"dish-a", 7, false},
                        {"dish-b", 7, true},
                        {"dish-a", std::nullopt, true},
                        {"dish-a", std::nullopt, true}};
  for (const auto& c : cases) {
    SpeedTestResult r{.device_id = c.device,
                      .timestamp = 1,
                      .router_test_id = c.test_id,
                      .download_avg = 100.0,
                      .down_samples = 3,
                      .up_samples = 0};
    auto w = insert_speed_test_result(*db, r);
    // A duplicate is no error: the call succeeds and its value says whether a row was written.
    ASSERT_TRUE(w.ok()) << w.error();
    EXPECT_EQ(*w, c.written) << c.device;
  }
  // Five calls less the one duplicate.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM speed_test_results"), 4);
  // Neither latency nor source is set above: the first must stay NULL and the second must come out
  // as 'manual'.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM speed_test_results WHERE latency IS NULL AND source = 'manual'"), 4);
}

// 1767261600000 / 300000 = 5890872 with nothing left over, so offsets from this constant are also
// offsets from a bucket's start.
constexpr std::int64_t kTenOClock = 1767261600000;  // a whole multiple of five minutes

// Buckets and the requested range both include their start and exclude their end; the samples sit
// on those edges to pin this down.
TEST_F(StoreTest, FiveMinuteRollUp) {
  std::vector<TelemetrySample> v;
  // Satellites are always 10, so their average is 10 in every bucket; only download and latency
  // vary.
  auto at = [](std::int64_t offset_ms, double down, std::optional<double> latency) {
    return TelemetrySample{.timestamp = kTenOClock + offset_ms, .download = down, .latency = latency, .satellites = 10};
  };
  // The first bucket gets downloads 10, 30 and 20: average 20, maximum 30. Its latencies are 20,
  // none and 40, and the missing one is left out of the average: 60 / 2 = 30, where counting it as
  // zero would give 20.
  v.push_back(at(0, 10, 20));
  v.push_back(at(60'000, 30, std::nullopt));
  // The last millisecond of the first bucket; the next sample, one millisecond later, opens the
  // second.
  v.push_back(at(299'999, 20, 40));
  v.push_back(at(300'000, 50, std::nullopt));
  v.push_back(at(600'000, 99, 99));  // exactly 10:10: outside the range
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", v).ok());
  // Another terminal at the same moment. If the roll-up mixed terminals, the first bucket would
  // count 4 samples.
  ASSERT_TRUE(insert_telemetry_samples(*db, "other", {at(0, 1, 1)}).ok());

  auto n = aggregate_telemetry_5min(*db, "dish", kTenOClock, kTenOClock + 600'000);
  ASSERT_TRUE(n.ok()) << n.error();
  // The answer counts buckets written, not samples read: four samples lie in the range, in two
  // buckets.
  EXPECT_EQ(*n, 2u);
  // SQLite's printf shows a NULL given to %g as 0, so the 0 for the second bucket's avg_latency
  // does not prove a NULL; the count after this does. max_latency goes through COALESCE and %s
  // instead, which is why it reads 40.0 and null.
  EXPECT_EQ(
      text_of(*db, "SELECT group_concat(printf('%d:%d:%g:%g:%g:%g:%s', bucket_ts - " + std::to_string(kTenOClock) +
                       ", sample_count, avg_download, max_download, avg_satellites, avg_latency,"
                       " COALESCE(max_latency, 'null')), ' ') FROM (SELECT * FROM telemetry_5min ORDER BY bucket_ts)"),
      "0:3:20:30:10:30:40.0 300000:1:50:50:10:0:null");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_5min WHERE avg_latency IS NULL"), 1);

  // Both buckets exist by now, so the same range writes nothing and still succeeds.
  auto rerun = aggregate_telemetry_5min(*db, "dish", kTenOClock, kTenOClock + 600'000);
  ASSERT_TRUE(rerun.ok());
  EXPECT_EQ(*rerun, 0u);
}

// A bucket is written once and never merged with later samples. One rolled up before its five
// minutes are over keeps its partial figures.
TEST_F(StoreTest, RollUpKeepsAnExistingBucketUnchanged) {
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", {TelemetrySample{.timestamp = kTenOClock, .download = 10}}).ok());
  // The range ends two minutes into the bucket, and the bucket is written from the one sample seen
  // so far.
  ASSERT_EQ(*aggregate_telemetry_5min(*db, "dish", kTenOClock, kTenOClock + 120'000), 1u);
  ASSERT_TRUE(
      insert_telemetry_samples(*db, "dish", {TelemetrySample{.timestamp = kTenOClock + 150'000, .download = 90}}).ok());
  EXPECT_EQ(*aggregate_telemetry_5min(*db, "dish", kTenOClock, kTenOClock + 300'000), 0u);
  // The sample at 150000 falls into the same bucket. Recomputing would give 2:50.0, from (10 + 90)
  // / 2; the stored row must stay 1:10.0.
  EXPECT_EQ(text_of(*db, "SELECT sample_count || ':' || avg_download FROM telemetry_5min"), "1:10.0");
}

// The spans are found by index seeks per terminal: each terminal once, in
// id order, the empty id included; one with nothing since `from` left out;
// its oldest sample the first since `from`, its newest the last of all.
TEST_F(StoreTest, TerminalSpansSince) {
  auto at = [](std::initializer_list<std::int64_t> ts) {
    std::vector<TelemetrySample> v;
    for (auto t : ts) v.push_back(TelemetrySample{.timestamp = kTenOClock + t});
    return v;
  };
  // Inserted out of time order, so that a span built from the first and last row written would
  // come out wrong.
  ASSERT_TRUE(insert_telemetry_samples(*db, "zeta", at({5000, 1000, 9000})).ok());
  ASSERT_TRUE(insert_telemetry_samples(*db, "alpha", at({-5000, 2000, 3000})).ok());
  // Its newest sample is one millisecond before kTenOClock, so it drops out as soon as `from`
  // reaches offset 0.
  ASSERT_TRUE(insert_telemetry_samples(*db, "old", at({-9000, -1})).ok());
  ASSERT_TRUE(insert_telemetry_samples(*db, "", at({7000})).ok());

  // Keeps the order of the answer and does not sort, so the expected texts check the order of the
  // ids as well.
  auto text = [](const std::vector<TelemetrySpan>& spans) {
    std::string out;
    for (const auto& s : spans)
      out += "[" + s.device_id + " " + std::to_string(s.oldest - kTenOClock) + " " +
             std::to_string(s.newest - kTenOClock) + "]";
    return out;
  };
  struct Case {
    std::int64_t from;
    std::string expected;
  };
  // `from` itself is included: at 9000 zeta still has its last sample, which is then both oldest
  // and newest, and at 9001 nothing is left. Going from 0 back to -9000 moves alpha's oldest from
  // 2000 to -5000 and brings in "old", while the newest of the others stays the same.
  const Case cases[] = {
      {0, "[ 7000 7000][alpha 2000 3000][zeta 1000 9000]"},
      {-9000, "[ 7000 7000][alpha -5000 3000][old -9000 -1][zeta 1000 9000]"},
      {9000, "[zeta 9000 9000]"},
      {9001, ""},
  };
  for (const auto& c : cases) {
    auto spans = telemetry_spans_since(*db, kTenOClock + c.from);
    ASSERT_TRUE(spans.ok()) << spans.error();
    EXPECT_EQ(text(*spans), c.expected) << "from " << c.from;
  }
  // The fixture's database already holds rows, so the case without any samples needs a folder of
  // its own.
  test::TempDir empty_dir;
  auto empty = testing::open_in(empty_dir.path());
  auto none = telemetry_spans_since(*empty, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(SampleJson, TelemetryReader) {
  struct Case {
    std::string text;
    // An empty text means that the input must be refused but the wording is left open; any other
    // text must match exactly.
    std::optional<std::string> error;  // nullopt: accepted
    std::size_t count = 0;
  };
  // A sample may be an object or an array of exactly 12 values. Unknown keys are skipped, and null
  // is fine for an optional field but not for the timestamp. An integer is accepted for a
  // floating-point field, but not the reverse: 12.0 satellites is an error. Repeated keys and text
  // after the array are refused. 18446744073709551615 is 2^64 - 1, an integer too large for i64,
  // hence "invalid value" and not "invalid type".
  const Case cases[] = {
      {"[]", std::nullopt, 0},
      {R"([{"timestamp": 5}])", std::nullopt, 1},
      {R"([{"timestamp": 5, "extra": [1,2], "satellites": null}])", std::nullopt, 1},
      {R"([[5, null, 1.5, 2, 3, 0.1, 40, 12, 0.5, 1, 2, 3]])", std::nullopt, 1},
      {R"([{"timestamp": 5, "download": 12}])", std::nullopt, 1},
      {R"([{"download": 1.0}])", "missing field `timestamp` at element 0"},
      {R"([{"timestamp": 1.7e12}])", "invalid type: floating point `1700000000000.0`, expected i64 at element 0"},
      {R"([{"timestamp": 5, "satellites": 12.0}])", "invalid type: floating point `12.0`, expected i64 at element 0"},
      {R"([{"timestamp": "5"}])", "invalid type: string \"5\", expected i64 at element 0"},
      {R"([{"timestamp": null}])", "invalid type: null, expected i64 at element 0"},
      {R"([{"timestamp": 5, "download": "fast"}])", "invalid type: string \"fast\", expected f64 at element 0"},
      {R"([{"timestamp": 5}, {"timestamp": 6, "timestamp": 7}])", ""},
      {R"([{"timestamp": 5}] x)", ""},
      {R"([{"timestamp": 5})", ""},
      {R"({"timestamp": 5})", "invalid type: map, expected a sequence"},
      {R"([[5, null]])", "invalid length 2, expected struct TelemetrySample with 12 elements at element 0"},
      {R"([{"timestamp": 18446744073709551615}])",
       "invalid value: integer `18446744073709551615`, expected i64 at element 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_telemetry_samples(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->size(), c.count) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      if (!c.error->empty()) {
        EXPECT_EQ(r.error(), *c.error) << c.text;
      }
    }
  }
  // Being accepted does not show that each position reached its own field. The string is second,
  // upload fourth, satellites eighth and gps_alt last.
  auto positional = parse_telemetry_samples(R"([[5, "s", 1.5, 2, 3, 0.1, 40, 12, 0.5, 1, 2, 3]])");
  ASSERT_TRUE(positional.ok());
  const auto& s = positional->front();
  EXPECT_EQ(s.session_id, "s");
  EXPECT_EQ(s.satellites, 12);
  EXPECT_EQ(s.upload, 2.0);
  EXPECT_EQ(s.gps_alt, 3.0);
}

TEST(SampleJson, PingReader) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  // The key is spelled targetKey in JSON although the member is target_key. The positional form
  // has 8 values and takes null for the session, service and location. success has to be a real
  // boolean: 1 is refused, and leaving it out is an error, not false.
  const Case cases[] = {
      {R"([{"timestamp": 1, "address": "a", "targetKey": "k", "success": true}])", std::nullopt},
      {R"([[1, null, "a", "k", null, null, 3.5, false]])", std::nullopt},
      {R"([{"timestamp": 1, "address": "a", "targetKey": "k"}])", "missing field `success` at element 0"},
      {R"([{"timestamp": 1, "targetKey": "k", "success": true}])", "missing field `address` at element 0"},
      {R"([{"timestamp": 1, "address": "a", "targetKey": "k", "success": 1}])",
       "invalid type: integer `1`, expected a boolean at element 0"},
      {R"([{"timestamp": 1, "address": "a", "targetKey": "k", "success": true, "success": false}])", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_ping_samples(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      if (!c.error->empty()) {
        EXPECT_EQ(r.error(), *c.error) << c.text;
      }
    }
  }
}

// Sends the commands to the real program, one after another on the same database, so the order of
// the cases matters: the last one reads what the earlier ones left behind.
TEST(BatchCommands, AnswerTheirMessagesAndLeaveTheDatabaseUsable) {
  test::Headless app;
  struct Case {
    std::string cmd;
    Json args;
    bool ok;
    Json value;  // exact answer, or a prefix when a string ending in ": "
  };
  // Recent enough that the start-up retention clean-up, which may run
  // between these calls, keeps them.
  const std::int64_t t1 =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      60'000;
  // ts1 and ts2 go into the accepted batch; ts3 appears only in the refused one, so it must not
  // show up in the final bounds.
  const std::string ts1 = std::to_string(t1), ts2 = std::to_string(t1 + 1), ts3 = std::to_string(t1 + 2);
  // In the refused batch with ts3 the first element is valid and the second is not. The closing
  // bounds query must still answer ts1 and ts2, which shows that nothing of that batch was stored.
  // The ping row has timestamp 1 and may be removed by the clean-up; no case reads it back.
  const Case cases[] = {
      {"insert_telemetry_batch_cmd", {{"deviceId", "d"}, {"samplesJson", "[]"}}, true, 0},
      {"insert_telemetry_batch_cmd",
       {{"deviceId", "d"}, {"samplesJson", "[{\"timestamp\":" + ts1 + "},{\"timestamp\":" + ts2 + "}]"}},
       true,
       2},
      {"insert_telemetry_batch_cmd", {{"deviceId", "d"}, {"samplesJson", "not json"}}, false, "Invalid samples JSON: "},
      {"insert_telemetry_batch_cmd",
       {{"deviceId", "d"}, {"samplesJson", "[{\"timestamp\":" + ts3 + "},{\"upload\":1}]"}},
       false,
       "Invalid samples JSON: missing field `timestamp` at element 1"},
      {"insert_telemetry_batch_cmd",
       {{"deviceId", "d"}, {"samplesJson", 5}},
       false,
       "invalid args `samplesJson` for command `insert_telemetry_batch_cmd`: invalid type: integer `5`, expected a "
       "string"},
      {"insert_ping_batch_cmd",
       {{"deviceId", ""}, {"samplesJson", R"([{"timestamp":1,"address":"a","targetKey":"k","success":true}])"}},
       true,
       1},
      {"insert_ping_batch_cmd", {{"deviceId", "d"}, {"samplesJson", "[] []"}}, false, "Invalid ping samples JSON: "},
      {"query_telemetry_bounds_cmd", {{"deviceId", "d"}}, true, "[" + ts1 + "," + ts2 + "]"},
  };
  for (const auto& c : cases) {
    Json a = app.call(c.cmd, c.args);
    EXPECT_EQ(a["ok"], c.ok) << c.cmd << " " << a;
    if (c.value.is_string() && c.value.get<std::string>().ends_with(": ")) {
      // Reading the value as a string would throw on another type, so the test stops here first.
      ASSERT_TRUE(a["value"].is_string());
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(a["value"].get<std::string>().rfind(c.value.get<std::string>(), 0), 0u) << a;
    } else {
      EXPECT_EQ(a["value"], c.value) << c.cmd << " " << c.args;
    }
  }
  // Exit code 0 also shows that the refused commands did not bring the program down; a death by
  // signal would give 128 or more.
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo::store
