// Chart queries, the archive, the session overview and the history reads.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>

#include <limits>

#include "store/device_records.hpp"
#include "store/history.hpp"
#include "store/queries.hpp"
#include "store/session_overview.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"
#include "store_support.hpp"

namespace talvo::store {
namespace {

using testing::exec;
using testing::scalar;
using testing::StoreTest;

// Reduces points to their timestamps, so that one vector comparison checks which points came back,
// how many, and in what order.
std::vector<std::int64_t> stamps(const std::vector<ChartPoint>& v) {
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& p : v) out.push_back(p.timestamp);
  return out;
}

// Upload, drop rate and power are left unset and are stored as NULL. The function returns void
// because the ASSERT macros need that, and a failed assertion leaves only this helper: the calling
// test carries on.
void samples_at(Database& db, const std::string& device, std::initializer_list<std::int64_t> ts) {
  std::vector<TelemetrySample> v;
  for (auto t : ts) v.push_back(TelemetrySample{.timestamp = t, .download = 10, .latency = 20, .satellites = 12});
  ASSERT_TRUE(insert_telemetry_samples(db, device, v).ok());
}

TEST_F(StoreTest, ChartPointJsonForm) {
  // JSON has no infinity or NaN, so both must come out as null, like a value that was never set.
  // Whole numbers keep their ".0" because the fields are doubles, and the text is compared as it
  // stands so that the order of the keys is pinned too.
  ChartPoint p{.timestamp = 5,
               .download = 12.0,
               .upload = std::numeric_limits<double>::infinity(),
               .latency = 0.1,
               .satellites = 12.0};
  p.drop_rate = std::nan("");
  EXPECT_EQ(*serialize_chart_points({p}),
            R"([{"timestamp":5,"download":12.0,"upload":null,"latency":0.1,"dropRate":null,"power":null,)"
            R"("satellites":12.0,"latencyMin":null,"latencyMax":null}])");
  EXPECT_EQ(*serialize_chart_points({}), "[]");
}

TEST_F(StoreTest, BackfillRangesAndBuckets) {
  samples_at(*db, "d", {1000, 12'345, 19'999, 20'000, 30'000});
  // Lies outside the ranges in the table below and serves the later checks: a NULL download has to
  // stay null in the JSON and not turn into 0.
  exec(*db, "INSERT INTO telemetry_samples (timestamp, device_id, download, latency) VALUES (40000, 'd', NULL, 5)");
  struct Case {
    std::string name;
    std::int64_t from, to, bucket;  // bucket < 0: raw backfill
    std::vector<std::int64_t> expected;
  };
  // A bucket is named by its start, (timestamp / width) * width, which may lie before the start of
  // the range: 12,345 falls into 10,000. The range itself is applied to the samples, so 30,000
  // makes no bucket in the third case.
  const Case cases[] = {
      {"raw, both ends inclusive", 1000, 20'000, -1, {1000, 12'345, 19'999, 20'000}},
      {"raw, from after to", 20'000, 1000, -1, {}},
      {"bucketed by 10,000", 10'000, 20'000, 10'000, {10'000, 20'000}},
      {"bucketed, first bucket before from", 12'345, 12'345, 10'000, {10'000}},
      {"bucketed, from after to", 30'000, 10'000, 10'000, {}},
      {"bucket 0 with no sample in range", 50'000, 60'000, 0, {}},
  };
  for (const auto& c : cases) {
    auto r = c.bucket < 0 ? query_chart_backfill(*db, "d", c.from, c.to)
                          : query_chart_backfill_bucketed(*db, "d", c.from, c.to, c.bucket);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(stamps(*r), c.expected) << c.name;
  }
  auto bucket = query_chart_backfill_bucketed(*db, "d", 10'000, 19'999, 10'000);
  ASSERT_EQ(bucket->size(), 1u);
  EXPECT_EQ(bucket->front().latency_min, 20.0);
  auto raw = query_chart_backfill(*db, "d", 40'000, 40'000);
  EXPECT_EQ(*serialize_chart_points(*raw),
            R"([{"timestamp":40000,"download":null,"upload":null,"latency":5.0,"dropRate":null,"power":null,)"
            R"("satellites":null,"latencyMin":null,"latencyMax":null}])");
  // Width 0 is an error only once there is a sample to put in a bucket. The same width over an
  // empty range, the last case of the table, gives an empty list.
  auto zero = query_chart_backfill_bucketed(*db, "d", 0, 50'000, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().rfind("Bucketed backfill row collection failed: ", 0), 0u) << zero.error();

  auto bounds = query_telemetry_bounds(*db, "d");
  EXPECT_EQ(bounds->oldest, 1000);
  EXPECT_EQ(bounds->newest, 40'000);
  // A device without samples answers 0 and not an error, so a caller can't tell it from one whose
  // newest sample is at 0.
  EXPECT_EQ(query_telemetry_bounds(*db, "nobody")->newest, 0);
}

// The buckets are folded in C++ as the rows come; they must answer what
// SQLite's own GROUP BY answers, to the bit: whole and fractional values,
// NULLs, a bucket of NULLs only, sums that need the error term, integers
// that overflow, timestamps either side of 0, widths that split it oddly.
TEST_F(StoreTest, BucketsAnswerWhatSqliteGroupingAnswers) {
  // Close enough to the 64-bit limit that adding two of these overflows. They come at each 17th
  // sample, so a full 60,000 ms bucket, with about 60 samples, holds at least three.
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max() - 5;
  std::vector<TelemetrySample> v;
  for (std::int64_t i = 0; i < 240; ++i) {
    // The 240 samples run from -60,000 to 178,283 in steps of 997 ms. The queries below ask for
    // -59,000 to 150,000 and so cut samples off at both ends.
    TelemetrySample s{.timestamp = -60'000 + i * 997, .session_id = "s"};
    if (i % 5 != 0) s.download = 100.0 + static_cast<double>(i % 13) / 3.0;
    if (i % 7 != 0) s.upload = static_cast<double>(i % 4);  // whole numbers, stored as integers
    // Neighbouring doubles near 1e16 are 2 apart, so a plain running sum would drop the small
    // latencies added to it. The fold has to carry the lost part along, as SQLite's does, to agree
    // in the last digit.
    s.latency = i % 11 == 0 ? 1e16 : 0.1 * static_cast<double>(i);
    if (i % 3 == 0) s.drop_rate = i % 2 ? 1.0 : 0.0;
    // Ten samples in a row without a download. At width 5,000 the bucket at 60,000 holds samples
    // 121 to 125 only, so its average has no value to work with.
    if (i >= 120 && i < 130) s.download.reset();
    s.power = i % 2 ? -1e-3 : 1e-3;
    s.satellites = i % 17 == 0 ? kBig : i % 9;
    v.push_back(s);
  }
  ASSERT_TRUE(insert_telemetry_samples(*db, "d", v).ok());

  // SQLite's grouping, each value printed to the bit.
  auto grouped = [&](const std::string& key, std::int64_t width, std::int64_t from, std::int64_t to) {
    auto lock = db->lock();
    auto st = db->prepare(
        "SELECT group_concat(line, ' ') FROM (SELECT printf('%d:%!.17g:%!.17g:%!.17g:%!.17g:%!.17g:%!.17g:%!.17g:"
        "%!.17g', (timestamp / ?2) * ?2, AVG(download), AVG(upload), AVG(latency), AVG(drop_rate), AVG(power),"
        " AVG(satellites), MIN(latency), MAX(latency)) AS line FROM telemetry_samples WHERE " +
        key + " = ?1 AND timestamp >= ?3 AND timestamp <= ?4 GROUP BY (timestamp / ?2) * ?2 ORDER BY MIN(timestamp))");
    EXPECT_TRUE(st.ok()) << st.error();
    st->bind(1, key == "device_id" ? "d" : "s");
    st->bind(2, width);
    st->bind(3, from);
    st->bind(4, to);
    EXPECT_EQ(st->step(), SQLITE_ROW);
    auto text = st->opt_text(0);
    return text && *text ? **text : std::string();
  };
  // Formats the folded points into the same text as the reference. The numbers go through SQLite's
  // printf here as well, so that a difference can only come from the values and not from two ways
  // of printing. The order of the fields must stay that of the SELECT list in grouped.
  auto printed = [&](const std::vector<ChartPoint>& points) {
    std::string out;
    auto number = [&](std::optional<double> x) {
      auto lock = db->lock();
      auto st = db->prepare("SELECT printf('%!.17g', ?1)");
      st->bind(1, x);
      st->step();
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0)));
    };
    for (const auto& p : points) {
      if (!out.empty()) out += ' ';
      out += std::to_string(p.timestamp);
      for (auto x : {p.download, p.upload, p.latency, p.drop_rate, p.power, p.satellites, p.latency_min, p.latency_max})
        out += ":" + number(x);
    }
    return out;
  };
  // Width 1 gives each sample a bucket of its own, 997 equals the step between samples, and
  // 1,000,000 takes the whole range into bucket 0. Division rounds toward 0, so negative
  // timestamps share bucket 0 with the positive ones and that bucket spans nearly two widths.
  for (std::int64_t width : {1, 997, 5000, 7'000, 60'000, 1'000'000}) {
    SCOPED_TRACE("width " + std::to_string(width));
    auto bucketed = query_chart_backfill_bucketed(*db, "d", -59'000, 150'000, width);
    ASSERT_TRUE(bucketed.ok()) << bucketed.error();
    EXPECT_EQ(printed(*bucketed), grouped("device_id", width, -59'000, 150'000));
  }

  // The overview's chart: the session's whole span in 500 buckets.
  SessionRow row;
  row.id = "s";
  row.device_id = "d";
  row.start_time = -60'000;
  ASSERT_TRUE(insert_session_row(*db, row).ok());
  auto overview = Json::parse(*session_overview_json(*db, "s"));
  // The span is 239 * 997 = 238,283 ms, and split into 500 buckets it gives a width of 476 ms. The
  // samples carry both device "d" and session "s", so the query by device can stand in for the
  // session's own.
  const std::int64_t first = v.front().timestamp, last = v.back().timestamp;
  auto expected = Json::parse(*serialize_chart_points(
      *query_chart_backfill_bucketed(*db, "d", first, last, (last - first) / kOverviewChartBuckets)));
  EXPECT_EQ(overview["chartData"], expected);

  // The five-minute rows against the statement that wrote them before.
  exec(*db, "CREATE TABLE grouped AS SELECT * FROM telemetry_5min");
  exec(*db,
       "INSERT INTO grouped (device_id, bucket_ts, sample_count, avg_download, max_download, avg_upload, max_upload,"
       " avg_latency, min_latency, max_latency, avg_drop_rate, max_drop_rate, avg_power, avg_satellites,"
       " avg_obstruction, max_obstruction)"
       " SELECT device_id, (timestamp / 300000) * 300000 AS bucket, COUNT(*), AVG(download), MAX(download),"
       " AVG(upload), MAX(upload), AVG(latency), MIN(latency), MAX(latency), AVG(drop_rate), MAX(drop_rate),"
       " AVG(power), AVG(satellites), AVG(obstruction), MAX(obstruction) FROM telemetry_samples"
       " WHERE device_id = 'd' GROUP BY device_id, bucket");
  auto rolled = aggregate_telemetry_5min(*db, "d", -60'000, 300'000);
  ASSERT_TRUE(rolled.ok()) << rolled.error();
  EXPECT_EQ(*rolled, 1u) << "SQLite divides toward 0: a minute before 0 falls into bucket 0";
  const std::string columns =
      "device_id, bucket_ts, sample_count, avg_download, max_download, avg_upload, max_upload, avg_latency,"
      " min_latency, max_latency, avg_drop_rate, max_drop_rate, avg_power, avg_satellites, avg_obstruction,"
      " max_obstruction";
  // EXCEPT is run both ways, since one direction alone would miss rows that only the other table
  // has. It also treats two NULLs as equal, which = does not, and the obstruction columns are NULL
  // here. Only the named columns take part in the comparison.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM (SELECT " + columns + " FROM grouped EXCEPT SELECT " + columns +
                            " FROM telemetry_5min)"),
            0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM (SELECT " + columns + " FROM telemetry_5min EXCEPT SELECT " + columns +
                            " FROM grouped)"),
            0);
}

constexpr std::int64_t kDay = 1767225600000;  // a whole multiple of an hour

TEST_F(StoreTest, ArchiveJoinsFiveMinuteRowsAndRawTail) {
  // Five-minute rows for the first two hours, raw samples for the third.
  for (std::int64_t b = kDay; b < kDay + 2 * 3'600'000; b += 300'000)
    exec(*db,
         "INSERT INTO telemetry_5min (device_id, bucket_ts, sample_count, avg_download, min_latency,"
         " max_latency) VALUES ('d', " +
             std::to_string(b) + ", 300, 50, 10, 90)");
  std::vector<TelemetrySample> raw;
  // One sample a second for the third hour, with values that differ from the five-minute rows: a
  // download of 20 and not 50. The value of a point thus tells which table it came from.
  for (std::int64_t t = kDay + 2 * 3'600'000; t < kDay + 3 * 3'600'000; t += 1000)
    raw.push_back(TelemetrySample{.timestamp = t, .download = 20, .latency = 30});
  ASSERT_TRUE(insert_telemetry_samples(*db, "d", raw).ok());

  auto hourly = load_chart_archive(*db, "d", kDay, kDay + 3 * 3'600'000, 3'600'000);
  ASSERT_TRUE(hourly.ok()) << hourly.error();
  EXPECT_EQ(stamps(*hourly), (std::vector<std::int64_t>{kDay, kDay + 3'600'000, kDay + 2 * 3'600'000}));
  EXPECT_EQ(hourly->at(0).download, 50.0);
  EXPECT_EQ(hourly->at(0).latency_max, 90.0);
  EXPECT_EQ(hourly->at(2).download, 20.0) << "the third hour comes from raw samples";

  // Width 0 over a range whose raw samples begin ten minutes late.
  auto late = load_chart_archive(*db, "d", kDay + 2 * 3'600'000 - 600'000, kDay + 2 * 3'600'000 + 2000, 0);
  ASSERT_TRUE(late.ok());
  ASSERT_EQ(late->size(), 5u);
  EXPECT_EQ(late->at(0).timestamp, kDay + 2 * 3'600'000 - 600'000 + 150'000);
  EXPECT_EQ(late->at(1).timestamp, kDay + 2 * 3'600'000 - 300'000 + 150'000);
  EXPECT_EQ(late->at(2).timestamp, kDay + 2 * 3'600'000);
  EXPECT_FALSE(late->at(2).latency_min.has_value()) << "raw points carry no latency range";

  // Width 0 with the first sample within a second of from: raw only.
  auto prompt = load_chart_archive(*db, "d", kDay + 2 * 3'600'000 - 999, kDay + 2 * 3'600'000 + 2000, 0);
  EXPECT_EQ(prompt->size(), 3u);

  // Width 300,000 with no five-minute rows: the raw samples bucketed.
  auto five = load_chart_archive(*db, "d", kDay + 2 * 3'600'000, kDay + 2 * 3'600'000 + 900'000, 300'000);
  // The end of the range is inclusive: the sample at exactly 900,000 ms opens a fourth bucket that
  // holds nothing else.
  EXPECT_EQ(stamps(*five),
            (std::vector<std::int64_t>{kDay + 7'200'000, kDay + 7'500'000, kDay + 7'800'000, kDay + 8'100'000}));
  EXPECT_TRUE(load_chart_archive(*db, "d", kDay + 10, kDay, 3'600'000)->empty());
}

// Raw samples that begin inside a five-minute bucket the roll-up has
// already written (a first run, or the retention run cutting mid-bucket):
// that bucket is the raw samples' own, and every point comes after the one
// before it. The bucket's row, placed at its middle, would come after raw
// samples it also holds, and a chart taking the points in order would draw
// from it back to the start.
TEST_F(StoreTest, ArchiveHeadEndsWhereTheRawSamplesBegin) {
  for (std::int64_t b = kDay; b <= kDay + 600'000; b += 300'000)
    exec(*db, "INSERT INTO telemetry_5min (device_id, bucket_ts, sample_count, avg_download) VALUES ('d', " +
                  std::to_string(b) + ", 300, 50)");
  std::vector<TelemetrySample> raw;
  // Raw samples begin 10 seconds into the bucket at 600,000. Its row would be drawn at 750,000,
  // after the last raw sample at 699,000, so only the rows at 0 and 300,000 may come before the
  // raw part.
  for (std::int64_t t = kDay + 610'000; t < kDay + 700'000; t += 1000)
    raw.push_back(TelemetrySample{.timestamp = t, .download = 20});
  ASSERT_TRUE(insert_telemetry_samples(*db, "d", raw).ok());
  // These widths are all narrower than a five-minute bucket. At 60,000 the first raw point is
  // named 600,000, earlier than its first sample but still after the last five-minute point at
  // 450,000.
  for (std::int64_t width : {0, 1000, 60'000}) {
    auto points = load_chart_archive(*db, "d", kDay - 86'400'000, kDay + 700'000, width);
    ASSERT_TRUE(points.ok()) << points.error();
    const auto at = stamps(*points);
    ASSERT_GE(at.size(), 3u) << width;
    EXPECT_EQ(at[0], kDay + 150'000) << width;
    EXPECT_EQ(at[1], kDay + 450'000) << width;
    EXPECT_EQ(points->at(2).download, 20.0) << width << ": the third point is a raw one";
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << width;
  }
}

// Ends past what a 64-bit millisecond count holds are refused, never wrapped
// into a range that reads something else.
TEST_F(StoreTest, ArchiveRefusesRangesThatOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Puts a row close to the end of time, so the ranges there have data to find.
  exec(*db, "INSERT INTO telemetry_5min (device_id, bucket_ts, sample_count, avg_download) VALUES ('d', " +
                std::to_string(kMax - 100) + ", 300, 50)");
  struct Case {
    std::string name;
    std::int64_t from, to, width;
    bool ok;
  };
  // For the third case, the last group starts less than 300,000 before the limit, so adding the
  // width passes it. In the fourth, group 0 plus the width is exactly the limit and still fits. In
  // the last, the length of the range does not fit in 64 bits, yet the range is accepted, so the
  // check must not rest on to minus from.
  const Case cases[] = {
      {"narrow width at the end of time", kMax - 10, kMax, 0, false},
      {"narrow width, the largest slack", kMax - 200'000, kMax, 299'999, false},
      {"the last group plus its width", kMax - 1'000'000, kMax, 300'000, false},
      {"the widest width from the start", 0, kMax, kMax, true},
      {"the most negative start", std::numeric_limits<std::int64_t>::min(), kDay, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_chart_archive(*db, "d", c.from, c.to, c.width);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "Query failed: integer overflow");
    }
  }
}

// Sets neither a name nor an end time, which is why the overviews below show "Untitled Session"
// and a null endTime.
SessionRow session(const std::string& id) {
  SessionRow r;
  r.id = id;
  r.device_id = "dish";
  r.start_time = 1;
  return r;
}

TEST_F(StoreTest, OverviewBucketsTrackAndSummary) {
  struct Case {
    std::string id;
    std::vector<std::int64_t> ts;
    std::optional<std::string> summary;
    std::int64_t first_bucket_width;  // distance of the first two buckets
    std::string summary_json;
    std::size_t chart_points;
  };
  // The width is the span divided by 500, but at least 1: 1,000,000 gives 2,000, while 300 would
  // give 0. One sample has no span and draws no chart. A missing or unreadable summary is replaced
  // by a computed one, a readable one is kept with its keys sorted, and a stored null counts as
  // readable.
  const Case cases[] = {
      {"wide", {0, 1000, 1'000'000}, std::nullopt, 2000, R"({"dataPoints":3})", 2},
      {"narrow", {1000, 1001, 1300}, "{ \"z\": 1, \"a\": [1] }", 1, R"({"a":[1],"z":1})", 3},
      {"single", {5}, "not json", 0, R"({"dataPoints":1})", 0},
      {"empty", {}, "null", 0, "null", 0},
  };
  for (const auto& c : cases) {
    auto r = session(c.id);
    r.summary_json = c.summary;
    ASSERT_TRUE(insert_session_row(*db, r).ok());
    std::vector<TelemetrySample> v;
    for (auto t : c.ts) v.push_back(TelemetrySample{.timestamp = t, .session_id = c.id, .latency = 10});
    ASSERT_TRUE(insert_telemetry_samples(*db, "dish", v).ok());
    auto o = session_overview_json(*db, c.id);
    ASSERT_TRUE(o.ok()) << c.id << ": " << o.error();
    auto j = Json::parse(*o);
    EXPECT_EQ(j["chartData"].size(), c.chart_points) << c.id;
    // Width 0 marks the cases without a chart, where there is no second point to look at and the
    // remainder would divide by zero.
    if (c.first_bucket_width > 0) {
      EXPECT_EQ(j["chartData"][1]["timestamp"].get<std::int64_t>() % c.first_bucket_width, 0) << c.id;
    }
    EXPECT_EQ(json::dump(j["summary"]), c.summary_json) << c.id;
    EXPECT_EQ(j["dataPoints"], c.ts.size());
    EXPECT_EQ(j["name"], "Untitled Session");
    EXPECT_TRUE(j["endTime"].is_null());
    EXPECT_TRUE(j["gpsTrack"].empty());
  }
  // A 1,000,000 ms span: buckets of 2,000 ms, so 1,000 falls into bucket 0.
  auto wide = Json::parse(*session_overview_json(*db, "wide"));
  EXPECT_EQ(wide["chartData"][1]["timestamp"], 1'000'000);
  auto narrow = Json::parse(*session_overview_json(*db, "narrow"));
  EXPECT_EQ(narrow["chartData"][1]["timestamp"], 1001);

  auto keys = session_overview_json(*db, "empty");
  // The raw text is checked because parsing loses the order of the keys: Json sorts them, as the
  // "narrow" case shows.
  EXPECT_EQ(keys->rfind(R"({"chartData":[],"gpsTrack":[],"summary":null,"markers":[],"name":)", 0), 0u) << *keys;
  auto unknown = session_overview_json(*db, "sess_nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Session 'sess_nope' not found");
  // An ID of the wrong form gets its own message, different from the one for a well-formed ID that
  // no session has.
  EXPECT_EQ(session_overview_json(*db, "a/../b").error(), "Invalid session ID");
}

TEST_F(StoreTest, OverviewGpsTrack) {
  ASSERT_TRUE(insert_session_row(*db, session("g")).ok());
  // Inserted out of time order and with one sample that has no position. The track must be sorted
  // by time and hold two points, while dataPoints still counts all three samples.
  ASSERT_TRUE(insert_telemetry_samples(
                  *db, "dish",
                  {TelemetrySample{.timestamp = 2, .session_id = "g", .download = 5, .gps_lat = 52.5, .gps_lon = 4.25},
                   TelemetrySample{.timestamp = 1, .session_id = "g", .gps_lat = 52.0, .gps_lon = 4.0, .gps_alt = 3},
                   TelemetrySample{.timestamp = 3, .session_id = "g"}})
                  .ok());
  ASSERT_TRUE(insert_session_marker(*db, NewMarker{.session_id = "g", .timestamp = 2, .type = "outage"}).ok());
  std::string text = *session_overview_json(*db, "g");
  EXPECT_NE(text.find(R"("gpsTrack":[{"timestamp":1,"lat":52.0,"lon":4.0,"alt":3.0,"download":null,"upload":null,)"
                      R"("latency":null,"dropRate":null},{"timestamp":2,"lat":52.5,"lon":4.25,"alt":null,)"
                      R"("download":5.0,"upload":null,"latency":null,"dropRate":null}])"),
            std::string::npos)
      << text;
  auto j = Json::parse(text);
  EXPECT_EQ(j["markers"].size(), 1u);
  EXPECT_EQ(j["dataPoints"], 3);

  // A latitude without a longitude. The whole overview fails with a message, and the half position
  // is neither dropped nor drawn with a made-up value.
  exec(*db, "INSERT INTO telemetry_samples (timestamp, device_id, session_id, gps_lat) VALUES (9, 'dish', 'g', 1.0)");
  auto broken = session_overview_json(*db, "g");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("GPS track row collection failed: ", 0), 0u) << broken.error();
}

TEST_F(StoreTest, OverviewCarriesTheWeatherTakenDuringTheSession) {
  ASSERT_TRUE(insert_session_row(*db, session("w")).ok());
  // The readings are stored out of order and must come back sorted by time. The one that is not
  // JSON is skipped without failing the overview. Those at 1500 and 1600 lie between the others
  // but carry another session or none, so the session ID decides and not the time.
  ASSERT_TRUE(insert_weather_snapshot(*db, "dish", 3000, R"({"main":{"temp":4.5},"weather":[{"description":"rain"}]})",
                                      std::string("w"))
                  .ok());
  ASSERT_TRUE(insert_weather_snapshot(*db, "dish", 1000, R"({"main":{"temp":3}})", std::string("w")).ok());
  ASSERT_TRUE(insert_weather_snapshot(*db, "dish", 2000, "not json", std::string("w")).ok());
  ASSERT_TRUE(insert_weather_snapshot(*db, "dish", 1500, R"({"main":{"temp":20}})", std::string("other")).ok());
  ASSERT_TRUE(insert_weather_snapshot(*db, "dish", 1600, R"({"main":{"temp":21}})").ok());
  auto j = Json::parse(*session_overview_json(*db, "w"));
  EXPECT_EQ(j["weather"], Json::parse(R"([{"reply":{"main":{"temp":3}},"timestamp":1000},)"
                                      R"({"reply":{"main":{"temp":4.5},"weather":[{"description":"rain"}]},)"
                                      R"("timestamp":3000}])"));
  ASSERT_TRUE(insert_session_row(*db, session("none")).ok());
  EXPECT_EQ(Json::parse(*session_overview_json(*db, "none"))["weather"], Json::array());
}

TEST_F(StoreTest, HistoryReadsKeepTheirEndsAndCaps) {
  std::vector<RouterSnapshot> snaps;
  snaps.reserve(2500);
  // There are 500 more snapshots than one read returns. The cap keeps the oldest, so the last one
  // delivered is 1999. The first is not valid JSON and has to come back as the plain string that
  // was stored.
  for (int i = 0; i < 2500; ++i) snaps.push_back({i, i == 0 ? "not json {" : "{}"});
  ASSERT_TRUE(insert_router_snapshots(*db, "d", std::nullopt, snaps).ok());
  auto s = Json::parse(*query_router_snapshots_json(*db, "d", 0, 10'000));
  ASSERT_EQ(s.size(), 2000u);
  EXPECT_EQ(s[1999]["timestamp"], 1999);
  EXPECT_EQ(json::dump(s[0]), R"({"routerJson":"not json {","timestamp":0})");
  EXPECT_EQ(Json::parse(*query_router_snapshots_json(*db, "d", 5, 10)).size(), 5u) << "toTs is excluded";

  ASSERT_TRUE(insert_router_metrics(
                  *db, "d", {RouterMetricsRow{.timestamp = 10, .pop_drop = 0.5}, RouterMetricsRow{.timestamp = 20}})
                  .ok());
  // The row at 20 is missing from the answer because the upper end is excluded here, as it is for
  // the router snapshots. The telemetry read further down includes both ends: 100 to 300 gives
  // three rows.
  EXPECT_EQ(*query_router_metrics_json(*db, "d", 10, 20),
            R"([{"timestamp":10,"dishLatency":null,"popLatency":null,"popIpv6Latency":null,)"
            R"("internetLatency":null,"dishDrop":null,"popDrop":0.5,"popIpv6Drop":null,"internetDrop":null}])");

  samples_at(*db, "d", {100, 200, 300});
  struct Limit {
    std::optional<std::uint32_t> limit;
    std::size_t rows;
  };
  // No limit and a limit of 0 are different things: the first returns the three rows, the second
  // returns none.
  for (const Limit& l : {Limit{std::nullopt, 3}, Limit{0, 0}, Limit{2, 2}}) {
    auto rows = Json::parse(*query_telemetry_json(*db, "d", 100, 300, l.limit));
    EXPECT_EQ(rows.size(), l.rows);
  }
  std::string one = *query_telemetry_json(*db, "d", 300, 300, std::nullopt);
  // What stands before the timestamp is cut off, so the test does not depend on it. Satellites is
  // a whole number here, 12, while the chart points give it as 12.0.
  EXPECT_EQ(one.substr(one.find("\"timestamp\"")),
            R"("timestamp":300,"deviceId":"d","sessionId":null,"download":10.0,"upload":null,"latency":20.0,)"
            R"("dropRate":null,"power":null,"satellites":12,"obstruction":null,"gpsLat":null,"gpsLon":null,)"
            R"("gpsAlt":null}])");
  EXPECT_EQ(*query_telemetry_json(*db, "d", 300, 100, std::nullopt), "[]");
}

TEST_F(StoreTest, PingReadsAndBuckets) {
  ASSERT_TRUE(
      insert_ping_samples(
          *db, "d",
          {PingSample{.timestamp = 1000,
                      .address = "a",
                      .target_key = "k1",
                      .service = "S",
                      .latency_ms = 10,
                      .success = true},
           PingSample{.timestamp = 1500, .address = "a", .target_key = "k1", .latency_ms = 90, .success = false},
           PingSample{.timestamp = 1900, .address = "a", .target_key = "k1", .latency_ms = 30, .success = true},
           PingSample{.timestamp = 2000, .address = "b", .target_key = "k2", .latency_ms = 5, .success = false}})
          .ok());
  std::string text = *query_ping_samples_json(*db, "d", 1500, 2000);
  ASSERT_EQ(Json::parse(text).size(), 3u) << "both ends inclusive";
  EXPECT_NE(text.find(R"("timestamp":1500,"deviceId":"d","sessionId":null,"address":"a","targetKey":"k1",)"
                      R"("service":null,"location":null,"latencyMs":90.0,"success":false})"),
            std::string::npos)
      << text;
  // Failed pings count in the total but not in the average: bucket 1000 gives (10 + 30) / 2 = 20,
  // where the failed 90 would have raised it to about 43. Bucket 2000 has only a failure, so its
  // average is null and not 0.
  auto buckets = query_ping_samples_bucketed_json(*db, "d", 0, 5000, 1000);
  ASSERT_TRUE(buckets.ok());
  auto b = Json::parse(*buckets);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]["bucketTs"], 1000);
  EXPECT_EQ(b[0]["avgLatencyMs"], 20.0);
  EXPECT_EQ(b[0]["successCount"], 2);
  EXPECT_EQ(b[0]["totalCount"], 3);
  EXPECT_EQ(json::dump(b[1]).find(R"("avgLatencyMs":null)") != std::string::npos, true);
  EXPECT_EQ(b[1]["successCount"], 0);
  auto zero = query_ping_samples_bucketed_json(*db, "d", 0, 5000, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().rfind("Bucketed ping row collection failed: ", 0), 0u);
  EXPECT_EQ(*query_ping_samples_bucketed_json(*db, "d", 9000, 9999, 0), "[]");
}

TEST_F(StoreTest, AggregateRebuildRowReaders) {
  samples_at(*db, "a", {100, 500});
  samples_at(*db, "b", {50, 900});
  exec(*db, "INSERT INTO telemetry_hourly (device_id, bucket_ts, sample_count) VALUES ('a', 3600000, 1)");
  auto lock = db->lock();
  auto span = db->prepare(kDeviceSpanSql);
  // The bound value is the earliest timestamp to count, itself included. Device b's sample at 50
  // falls away, so its span is the single point 900, while a keeps its sample at exactly 100.
  span->bind(1, std::int64_t{100});
  std::vector<std::string> seen;
  while (span->step() == SQLITE_ROW) {
    auto r = read_device_span_row(*span);
    ASSERT_TRUE(r.ok());
    seen.push_back(r->device_id + ":" + std::to_string(r->first) + "-" + std::to_string(r->last));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a:100-500", "b:900-900"}));
  auto bucket = db->prepare(kDeviceBucketSql);
  bucket->bind(1, std::int64_t{0});
  ASSERT_EQ(bucket->step(), SQLITE_ROW);
  auto r = read_device_bucket_row(*bucket);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bucket_ts, 3'600'000);
  // SQLite would quietly turn this text into 0 if asked for an integer. The reader has to check
  // the column's type and report an error, or a rebuild would start from a false bucket.
  auto wrong = db->prepare("SELECT 'a', 'not a number'");
  ASSERT_EQ(wrong->step(), SQLITE_ROW);
  EXPECT_FALSE(read_device_bucket_row(*wrong).ok());
}

TEST(QueryCommands, ThroughTheHost) {
  test::Headless app;
  // A recent sample: the start-up retention clean-up runs beside these
  // commands and would take one from 1970 away before it is read back.
  const std::int64_t t0 =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() *
          1000 -
      60'000;
  const std::string ts = std::to_string(t0);
  struct Case {
    std::string cmd;
    Json args;
    bool ok;
    Json value;
  };
  // The cases share one application and run in order: the archive query reads the sample that the
  // first case inserted. Query results are compared as strings holding JSON text, not as parsed
  // arrays. An unknown but well-formed session gives an empty range, yet its overview is an error.
  const Case cases[] = {
      {"insert_telemetry_batch_cmd",
       {{"deviceId", "d"}, {"samplesJson", R"([{"timestamp":)" + ts + R"(,"latency":5}])"}},
       true,
       1},
      {"query_telemetry_bounds_cmd", {{"deviceId", "x"}}, true, "[0,0]"},
      {"query_chart_archive_cmd",
       {{"deviceId", "d"}, {"fromTs", t0}, {"toTs", t0 + 1000}, {"bucketMs", 0}},
       true,
       R"([{"timestamp":)" + ts +
           R"(,"download":null,"upload":null,"latency":5.0,"dropRate":null,"power":null,)"
           R"("satellites":null,"latencyMin":null,"latencyMax":null}])"},
      {"query_chart_backfill_cmd", {{"deviceId", "d"}, {"fromTs", 2000}, {"toTs", 1000}}, true, "[]"},
      {"get_session_range", {{"sessionId", "a..b"}, {"fromTs", 0}, {"toTs", 1}}, false, "Invalid session ID"},
      {"get_session_range", {{"sessionId", "sess_x"}, {"fromTs", 0}, {"toTs", 1}}, true, "[]"},
      {"get_session_overview", {{"sessionId", "sess_x"}}, false, "Session 'sess_x' not found"},
      {"get_session_samples", {{"sessionId", "a..b"}}, false, "Invalid session ID"},
      {"get_session_samples", {{"sessionId", "sess_x"}, {"afterTs", 5}}, false, "afterTs and afterId go together"},
      {"get_session_samples",
       {{"sessionId", "sess_x"}, {"afterTs", 5}, {"afterId", 1}, {"limit", 0}},
       true,
       R"({"samples":[],"next":null})"},
      {"query_telemetry_cmd",
       {{"deviceId", "d"}, {"fromTs", 0}, {"toTs", 5000}, {"limit", -1}},
       false,
       "invalid args `limit` for command `query_telemetry_cmd`: invalid value: integer `-1`, expected u32"},
      {"query_router_metrics_cmd", {{"deviceId", "d"}, {"fromTs", 0}, {"toTs", 5000}}, true, "[]"},
  };
  for (const auto& c : cases) {
    Json a = app.call(c.cmd, c.args);
    EXPECT_EQ(a["ok"], c.ok) << c.cmd << " " << a;
    // The same field carries the result of a command that succeeded and the message of one that
    // failed, so one comparison serves both kinds of case.
    EXPECT_EQ(a["value"], c.value) << c.cmd;
  }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo::store
