/*
 * Reads chart points from the raw samples and from the five-minute archive, and joins the two when
 * one source does not cover the range. Plain reads share one runner that binds, steps and converts
 * rows; bucketed raw reads fold rows through each_bucket instead. The archive load picks which
 * source to ask first by bucket width, then fills the missing tail or head from the other. Each
 * query takes the database lock for itself, and points come out in ascending time order, which the
 * joins rely on. The last functions turn points into JSON and read rows for queries run elsewhere.
 */
#include "store/queries.hpp"

#include <algorithm>

#include "store/buckets.hpp"

namespace talvo::store {
namespace {

// Error prefixes by stage; rows serves both a failed step and a value that cannot be read.
struct QueryTexts {
  const char* prepare;
  const char* run;
  const char* rows;
};

constexpr QueryTexts kBackfillTexts{
    "Prepare chart backfill failed: ", "Chart backfill query failed: ", "Chart backfill row collection failed: "};
constexpr QueryTexts kBucketedTexts{"Prepare bucketed backfill failed: ", "Bucketed backfill query failed: ",
                                    "Bucketed backfill row collection failed: "};
// Covers only the reads of telemetry_5min. A raw read made for the same archive answer fails with
// its own backfill prefix.
constexpr QueryTexts kArchiveTexts{"Prepare failed: ", "Query failed: ", "Row mapping failed: "};
constexpr QueryTexts kSessionRangeTexts{
    "Prepare session range query failed: ", "Session range query failed: ", "Session range row collection failed: "};

constexpr const char* kBackfillSql =
    "SELECT timestamp, download, upload, latency, drop_rate, power, satellites\n"
    "FROM telemetry_samples\n"
    "WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n"
    "ORDER BY timestamp ASC";
// Filters by session alone, so its ?1 is a session id where the other queries bind a device id.
constexpr const char* kSessionRangeSql =
    "SELECT timestamp, download, upload, latency, drop_rate, power, satellites\n"
    "FROM telemetry_samples\n"
    "WHERE session_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n"
    "ORDER BY timestamp ASC";
// Folded into buckets as the rows come (store/buckets.hpp), ?9 the width.
constexpr const char* kBucketedWhere =
    " FROM telemetry_samples\n"
    "WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n"
    "ORDER BY timestamp ASC";
// Each five-minute row weighs the same in the averages, however many samples it came from. MIN and
// MAX keep the true latency extremes, which averaging would flatten. With a width of 600,000, the
// rows at 600,000 and 900,000 both fall into the group 600,000.
constexpr const char* kArchiveGroupedSql =
    "SELECT (bucket_ts / ?4) * ?4 AS timestamp,\n"
    "AVG(avg_download), AVG(avg_upload), AVG(avg_latency),\n"
    "AVG(avg_drop_rate), AVG(avg_power), AVG(avg_satellites),\n"
    "MIN(min_latency), MAX(max_latency)\n"
    "FROM telemetry_5min\n"
    "WHERE device_id = ?1 AND bucket_ts >= ?2 AND bucket_ts < ?3\n"
    "GROUP BY timestamp ORDER BY timestamp";
// The head of a raw answer: only the buckets that end by the first raw
// sample, since one the raw samples begin in holds them too and its middle
// can lie after them.
constexpr const char* kArchiveSingleSql =
    "SELECT bucket_ts + 150000 AS timestamp,\n"
    "avg_download, avg_upload, avg_latency,\n"
    "avg_drop_rate, avg_power, avg_satellites,\n"
    "min_latency, max_latency\n"
    "FROM telemetry_5min\n"
    "WHERE device_id = ?1 AND bucket_ts >= ?2 AND bucket_ts + 300000 <= ?3\n"
    "ORDER BY bucket_ts";

// The least delay after the start of the range that a first raw point may have before the archive
// is asked.
constexpr std::int64_t kArchiveRawSlackMs = 1'000;
// The archive's own row width: narrower buckets cannot be formed from its rows.
constexpr std::int64_t kArchiveFiveMinutesMs = 300'000;

// Has to match the SQL it is passed with: Averaged reads columns 7 and 8, which the raw statements
// do not select.
enum class PointKind { Raw, Averaged };

// Raw rows carry seven columns (satellites an integer count); averaged rows
// nine (latency minimum and maximum last).
Result<ChartPoint> read_point(const Statement& st, PointKind kind) {
  ChartPoint p;
  auto ts = st.int64(0);
  if (!ts) return fail(ts.error());
  p.timestamp = *ts;
  // The order is that of SELECT columns 1 to 5; changing one without the other would put values in
  // the wrong fields.
  std::optional<double>* values[] = {&p.download, &p.upload, &p.latency, &p.drop_rate, &p.power};
  for (int i = 0; i < 5; ++i) {
    auto v = st.opt_real(i + 1);
    if (!v) return fail(v.error());
    *values[i] = *v;
  }
  // The count becomes a double because averaged rows can hold fractions such as 11.5. A raw point
  // returns here with its latency minimum and maximum unset.
  if (kind == PointKind::Raw) {
    auto sats = st.opt_int64(6);
    if (!sats) return fail(sats.error());
    if (*sats) p.satellites = static_cast<double>(**sats);
    return p;
  }
  auto sats = st.opt_real(6);
  if (!sats) return fail(sats.error());
  p.satellites = *sats;
  auto lo = st.opt_real(7);
  if (!lo) return fail(lo.error());
  p.latency_min = *lo;
  auto hi = st.opt_real(8);
  if (!hi) return fail(hi.error());
  p.latency_max = *hi;
  return p;
}

// bind sets the parameters and returns whether all succeeded. It runs before this function
// returns, so callers may capture their arguments by reference. An error on a later row discards
// the points already read.
template <class BindFn>
Result<std::vector<ChartPoint>> run_points(Database& db, const char* sql, const QueryTexts& texts, PointKind kind,
                                           BindFn bind) {
  // Held until the last row so that the error text read below belongs to this statement. It is
  // declared before the statement and therefore released after it.
  auto lock = db.lock();
  auto st = db.prepare_cached(sql);
  if (!st) return fail(texts.prepare + st.error());
  if (!bind(*st)) return fail(texts.run + db.error_text());
  std::vector<ChartPoint> out;
  for (;;) {
    int rc = st->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(texts.rows + db.error_text());
    auto p = read_point(*st, kind);
    if (!p) return fail(texts.rows + p.error());
    out.push_back(*p);
  }
  return out;
}

bool bound_ok(std::initializer_list<int> codes) {
  return std::all_of(codes.begin(), codes.end(), [](int rc) { return rc == SQLITE_OK; });
}

}  // namespace

Result<std::vector<ChartPoint>> query_chart_backfill(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                     std::int64_t to_ms) {
  return run_points(db, kBackfillSql, kBackfillTexts, PointKind::Raw, [&](Statement& st) {
    return bound_ok({st.bind(1, device_id), st.bind(2, from_ms), st.bind(3, to_ms)});
  });
}

// Does its own preparing instead of using run_points, because each_bucket steps the statement and
// one point stands for many rows.
Result<std::vector<ChartPoint>> query_chart_backfill_bucketed(Database& db, std::string_view device_id,
                                                              std::int64_t from_ms, std::int64_t to_ms,
                                                              std::int64_t bucket_ms) {
  // Joined once, on the first call; the width is a parameter, so one text serves every bucket
  // size.
  static const std::string sql = std::string(kBucketColumns) + kBucketedWhere;
  auto lock = db.lock();
  auto st = db.prepare_cached(sql);
  if (!st) return fail(kBucketedTexts.prepare + st.error());
  if (!bound_ok({st->bind(1, device_id), st->bind(2, from_ms), st->bind(3, to_ms), st->bind(9, bucket_ms)}))
    return fail(kBucketedTexts.run + db.error_text());
  std::vector<ChartPoint> out;
  // The callback never fails, so a failure in s comes from the stepping or reading in each_bucket.
  Status s = each_bucket(db, *st, [&](const Bucket& b) {
    out.push_back(chart_point(b));
    return Status{};
  });
  if (!s) return fail(kBucketedTexts.rows + s.error());
  return out;
}

Result<std::vector<ChartPoint>> query_session_range(Database& db, std::string_view session_id, std::int64_t from_ms,
                                                    std::int64_t to_ms) {
  return run_points(db, kSessionRangeSql, kSessionRangeTexts, PointKind::Raw, [&](Statement& st) {
    return bound_ok({st.bind(1, session_id), st.bind(2, from_ms), st.bind(3, to_ms)});
  });
}

// A range or width whose ends do not fit a 64-bit millisecond count.
constexpr const char* kArchiveOverflow = "Query failed: integer overflow";

// Widths of five minutes or more start from the archive and add a raw tail; narrower ones start
// from raw samples and add an archive head when those begin late.
Result<std::vector<ChartPoint>> load_chart_archive(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                   std::int64_t to_ms, std::int64_t bucket_ms) {
  if (bucket_ms >= kArchiveFiveMinutesMs) {
    auto grouped = run_points(db, kArchiveGroupedSql, kArchiveTexts, PointKind::Averaged, [&](Statement& st) {
      return bound_ok({st.bind(1, device_id), st.bind(2, from_ms), st.bind(3, to_ms), st.bind(4, bucket_ms)});
    });
    if (!grouped) return grouped;
    // With no archive rows the tail covers the whole range. Otherwise it begins one width after
    // the last group's start: a group at 1,200,000 with a width of 600,000 gives 1,800,000, so no
    // period is counted twice.
    std::int64_t start = from_ms;
    if (!grouped->empty() && __builtin_add_overflow(grouped->back().timestamp, bucket_ms, &start))
      return fail(kArchiveOverflow);
    if (start >= to_ms) return grouped;
    // The raw tail starts where the last group ends: a group the roll-up is
    // still filling is not completed from raw samples.
    auto tail = query_chart_backfill_bucketed(db, device_id, std::max(from_ms, start), to_ms, bucket_ms);
    // A failed tail fails the whole answer; the archive part is not returned alone.
    if (!tail) return tail;
    grouped->insert(grouped->end(), tail->begin(), tail->end());
    return grouped;
  }

  // A width below 1 means unbucketed rows, which also keeps 0 from reaching the bucketed query as
  // a width.
  auto raw = bucket_ms < 1 ? query_chart_backfill(db, device_id, from_ms, to_ms)
                           : query_chart_backfill_bucketed(db, device_id, from_ms, to_ms, bucket_ms);
  if (!raw) return raw;
  // From 1,000,000 with a width of 60,000, a first point up to 1,060,000 counts as on time. With a
  // width of 0 the slack applies and the bound is 1,001,000.
  std::int64_t raw_until = 0;
  if (__builtin_add_overflow(from_ms, std::max<std::int64_t>(bucket_ms, kArchiveRawSlackMs), &raw_until))
    return fail(kArchiveOverflow);
  if (!raw->empty() && raw->front().timestamp <= raw_until) return raw;
  // Raw samples begin late (the retention run removed older ones but kept
  // the five-minute rows): head the answer with those rows.
  std::int64_t upper = raw->empty() ? to_ms : raw->front().timestamp;
  // With the first raw point at 1,000,000, the archive row at 600,000 is used, since it ends at
  // 900,000, and is placed at 750,000. The row at 900,000 ends at 1,200,000 and is left out. With
  // no raw points the rows may run up to to_ms.
  auto head = run_points(db, kArchiveSingleSql, kArchiveTexts, PointKind::Averaged, [&](Statement& st) {
    return bound_ok({st.bind(1, device_id), st.bind(2, from_ms), st.bind(3, upper)});
  });
  if (!head) return head;
  // No sort is needed: each head point lies at least 150,000 ms before the first raw point.
  head->insert(head->end(), raw->begin(), raw->end());
  return head;
}

// An aggregate without GROUP BY yields one row even when nothing matches, so any other step result
// is an error. A device without samples answers 0 for both bounds.
Result<TelemetryBounds> query_telemetry_bounds(Database& db, std::string_view device_id) {
  auto lock = db.lock();
  auto st = db.prepare(
      "SELECT COALESCE(MIN(timestamp), 0), COALESCE(MAX(timestamp), 0)\n"
      "FROM telemetry_samples WHERE device_id = ?1");
  if (!st) return fail("Telemetry bounds query failed: " + st.error());
  st->bind(1, device_id);
  if (st->step() != SQLITE_ROW) return fail("Telemetry bounds query failed: " + db.error_text());
  auto oldest = st->int64(0);
  if (!oldest) return fail("Telemetry bounds query failed: " + oldest.error());
  auto newest = st->int64(1);
  if (!newest) return fail("Telemetry bounds query failed: " + newest.error());
  return TelemetryBounds{*oldest, *newest};
}

// Every point has all nine keys; a value it lacks, such as latencyMin on a raw point, is written
// as null and not left out.
OJson chart_points_json(const std::vector<ChartPoint>& points) {
  OJson arr = OJson::array();
  for (const auto& p : points) {
    OJson o = OJson::object();
    o["timestamp"] = p.timestamp;
    o["download"] = json::num_or_null<OJson>(p.download);
    o["upload"] = json::num_or_null<OJson>(p.upload);
    o["latency"] = json::num_or_null<OJson>(p.latency);
    o["dropRate"] = json::num_or_null<OJson>(p.drop_rate);
    o["power"] = json::num_or_null<OJson>(p.power);
    o["satellites"] = json::num_or_null<OJson>(p.satellites);
    o["latencyMin"] = json::num_or_null<OJson>(p.latency_min);
    o["latencyMax"] = json::num_or_null<OJson>(p.latency_max);
    arr.push_back(std::move(o));
  }
  return arr;
}

// Catches what building or dumping the array throws, so the caller gets a failed Result instead of
// an exception.
Result<std::string> serialize_chart_points(const std::vector<ChartPoint>& points) {
  try {
    return json::dump(chart_points_json(points));
  } catch (const std::exception& e) {
    return fail(std::string("Serialize failed: ") + e.what());
  }
}

// Reads the row the statement stands on and does not step it. The SELECT has to yield device,
// first and last in that order, because columns are read by position.
Result<DeviceSpanRow> read_device_span_row(const Statement& row) {
  auto dev = row.text(0);
  if (!dev) return fail(dev.error());
  auto first = row.int64(1);
  if (!first) return fail(first.error());
  auto last = row.int64(2);
  if (!last) return fail(last.error());
  return DeviceSpanRow{*dev, *first, *last};
}

// Expects the device in column 0 and the bucket in column 1; the caller steps the statement and
// adds any error prefix.
Result<DeviceBucketRow> read_device_bucket_row(const Statement& row) {
  auto dev = row.text(0);
  if (!dev) return fail(dev.error());
  auto bucket = row.int64(1);
  if (!bucket) return fail(bucket.error());
  return DeviceBucketRow{*dev, *bucket};
}

}  // namespace talvo::store
