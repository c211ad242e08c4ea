/*
 * Builds the session view's single JSON answer from the session row, its markers, the chart, the
 * GPS track and the weather. The chart and sample count come from the kept figures when they are
 * current; otherwise the samples are read, and the result is kept if a keeper was given and could
 * be marked. Chart and track are already JSON text and are joined to the rest as text, so they are
 * never parsed again. The parts are read under separate locks, so the answer is not one snapshot
 * of a session that is still recording.
 */
#include "store/session_overview.hpp"

#include <algorithm>
#include <cmath>

#include "common/json.hpp"
#include "store/buckets.hpp"
#include "store/queries.hpp"
#include "store/session_figures.hpp"
#include "store/session_list.hpp"
#include "store/sessions.hpp"

namespace talvo::store {
namespace {

// Folded into buckets as the rows come (store/buckets.hpp), ?9 the width.
constexpr const char* kChartWhere =
    " FROM telemetry_samples\n"
    "WHERE session_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n"
    "ORDER BY timestamp ASC";
// append_track_point reads these columns by position. Samples without a latitude are no part of
// the track.
constexpr const char* kTrackSql =
    "SELECT timestamp, gps_lat, gps_lon, gps_alt,\n"
    "download, upload, latency, drop_rate\n"
    "FROM telemetry_samples\n"
    "WHERE session_id = ?1 AND gps_lat IS NOT NULL\n"
    "ORDER BY timestamp ASC";
constexpr const char* kWeatherSql =
    "SELECT timestamp, weather_json FROM weather_snapshots\n"
    "WHERE session_id = ?1 ORDER BY timestamp ASC";

// The track is the one unreduced part of the answer (a point per second of
// a day-long drive), so its rows are written as text directly instead of
// being built as JSON values first.
Status append_track_point(std::string& out, const Statement& st) {
  // All columns are read before anything is appended, so a row that fails leaves no half-written
  // object in the text.
  auto ts = st.int64(0);
  if (!ts) return fail(ts.error());
  auto lat = st.real(1);
  if (!lat) return fail(lat.error());
  auto lon = st.real(2);
  if (!lon) return fail(lon.error());
  static const char* kKeys[] = {",\"alt\":", ",\"download\":", ",\"upload\":", ",\"latency\":", ",\"dropRate\":"};
  std::optional<double> rest[5];
  // Columns 3 to 7 are gps_alt, download, upload, latency and drop_rate, the same order as kKeys.
  for (int i = 0; i < 5; ++i) {
    auto v = st.opt_real(3 + i);
    if (!v) return fail(v.error());
    rest[i] = *v;
  }
  // Only the first point sees the opening bracket as the last character; later ones see a closing
  // brace and put a comma in front. The caller must therefore start the text with "[".
  out += out.back() == '[' ? "{\"timestamp\":" : ",{\"timestamp\":";
  out += std::to_string(*ts);
  out += ",\"lat\":";
  json::append_number(out, *lat);
  out += ",\"lon\":";
  json::append_number(out, *lon);
  for (int i = 0; i < 5; ++i) {
    out += kKeys[i];
    json::append_number(out, rest[i]);
  }
  out += '}';
  return {};
}

// The weather snapshots the collector filed under the session, oldest
// first, each {"timestamp", "reply": the service's answer}; a stored text
// that does not parse is left out.
Result<OJson> session_weather(Database& db, std::string_view session_id) {
  // Takes no lock itself: the caller holds it until the rows are read.
  auto st = db.prepare_cached(kWeatherSql);
  if (!st) return fail("Prepare weather query failed: " + st.error());
  if (st->bind(1, session_id) != SQLITE_OK) return fail("Weather query failed: " + db.error_text());
  OJson out = OJson::array();
  for (;;) {
    int rc = st->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail("Weather row collection failed: " + db.error_text());
    auto ts = st->int64(0);
    auto text = st->text(1);
    if (!ts || !text) return fail("Weather row collection failed: " + (ts ? text.error() : ts.error()));
    auto reply = json::parse_ordered(*text);
    // Only a text that does not parse is skipped; a row that cannot be read fails the whole
    // answer.
    if (!reply) continue;
    out.push_back(OJson{{"timestamp", *ts}, {"reply", std::move(*reply)}});
  }
  return out;
}

// Also runs under the caller's lock. Answers 0 when there is no row to read.
std::int64_t single_int(Database& db, const char* sql, std::string_view session_id, int col = 0) {
  auto st = db.prepare(sql);
  if (!st) return 0;
  st->bind(1, session_id);
  if (st->step() != SQLITE_ROW) return 0;
  auto v = st->int64(col);
  return v ? *v : 0;
}

}  // namespace

namespace {

// The chart's buckets and the sample count: every sample of the session read.
Result<KeptChart> read_session_chart(Database& db, std::string_view session_id) {
  // One lock covers the count, the span and the buckets, so other holders of this connection's
  // lock cannot run between them.
  auto lock = db.lock();
  std::int64_t count = single_int(db, "SELECT COUNT(*) FROM telemetry_samples WHERE session_id = ?1", session_id);
  const char* span_sql =
      "SELECT COALESCE(MIN(timestamp), 0), COALESCE(MAX(timestamp), 0)\n"
      "FROM telemetry_samples WHERE session_id = ?1";
  std::int64_t oldest = 0, newest = 0;
  if (auto st = db.prepare(span_sql)) {
    st->bind(1, session_id);
    if (st->step() == SQLITE_ROW) {
      auto a = st->int64(0);
      auto b = st->int64(1);
      if (a && b) {
        oldest = *a;
        newest = *b;
      }
    }
  }
  std::vector<ChartPoint> chart;
  // A bucket width needs a span. With no samples, or with all of them at one time, the chart stays
  // without points while the count is still given.
  if (count > 0 && newest != oldest) {
    // Whole-number division: an hour, 3600000 ms, gives buckets of 7200 ms. A span of 300 ms would
    // give 0, which is raised to 1.
    std::int64_t width = std::max<std::int64_t>((newest - oldest) / kOverviewChartBuckets, 1);
    // Static, so the text is put together once, on the first call that gets here.
    static const std::string chart_sql = std::string(kBucketColumns) + kChartWhere;
    auto st = db.prepare_cached(chart_sql);
    if (!st) return fail("Prepare overview query failed: " + st.error());
    if (st->bind(1, session_id) != SQLITE_OK || st->bind(2, oldest) != SQLITE_OK || st->bind(9, width) != SQLITE_OK ||
        st->bind(3, newest) != SQLITE_OK)
      return fail("Overview query failed: " + db.error_text());
    Status rows = each_bucket(db, *st, [&](const Bucket& b) {
      chart.push_back(chart_point(b));
      return Status{};
    });
    if (!rows) return fail("Overview row collection failed: " + rows.error());
  }
  try {
    return KeptChart{json::dump(chart_points_json(chart)), count};
  } catch (const std::exception& e) {
    return fail(std::string("Serialize failed: ") + e.what());
  }
}

}  // namespace

Result<std::string> session_overview_json(Database& db, std::string_view session_id, Database* keeper) {
  // The id, the row and the markers are settled first, so an unknown session ends here before its
  // samples are read.
  if (Status s = check_session_id(session_id); !s) return fail(s.error());
  auto row = get_session_row(db, session_id);
  if (!row) return fail(row.error());
  if (!*row) return fail("Session '" + std::string(session_id) + "' not found");
  auto markers = load_session_markers(db, session_id);
  if (!markers) return fail(markers.error());

  std::optional<KeptChart> chart = kept_session_chart(db, session_id);
  if (!chart) {
    // The mark is taken before the read so that a sample arriving meanwhile makes the kept chart
    // stale. When marking fails, `mark` stays empty: the chart is still answered, only not kept.
    std::optional<std::int64_t> mark;
    if (keeper)
      if (auto m = mark_session_figures(*keeper, session_id)) mark = *m;
    auto read = read_session_chart(db, session_id);
    if (!read) return fail(read.error());
    if (keeper && mark) keep_session_chart(*keeper, session_id, *mark, *read);
    chart = std::move(*read);
  }
  // Taken from the same record as the chart, so dataPoints belongs to the read that made the
  // buckets, even when both were kept earlier.
  const std::int64_t count = chart->data_points;
  std::string track = "[";
  OJson weather;
  {
    // This lock also covers session_weather below, which relies on it.
    auto lock = db.lock();
    auto st = db.prepare_cached(kTrackSql);
    if (!st) return fail("Prepare GPS track query failed: " + st.error());
    if (st->bind(1, session_id) != SQLITE_OK) return fail("GPS track query failed: " + db.error_text());
    for (;;) {
      int rc = st->step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail("GPS track row collection failed: " + db.error_text());
      if (Status p = append_track_point(track, *st); !p) return fail("GPS track row collection failed: " + p.error());
    }
    track += ']';
    auto found = session_weather(db, session_id);
    if (!found) return fail(found.error());
    weather = std::move(*found);
  }

  // A reference into `row`, which has to outlive every use of `s` below.
  const SessionRow& s = **row;
  OJson summary;
  bool parsed = false;
  if (s.summary_json) {
    // Re-written with sorted keys and compact spacing.
    auto j = json::parse(*s.summary_json);
    if (j) {
      // Goes through text because OJson keeps keys in the order they arrive, so parsing the sorted
      // text keeps them sorted.
      summary = OJson::parse(json::dump(*j));
      parsed = true;
    }
  }
  // A missing summary and one that does not parse end alike: the view gets an object holding just
  // the count, such as {"dataPoints":120}.
  if (!parsed) summary = OJson{{"dataPoints", count}};

  OJson marker_arr = OJson::array();
  for (const auto& m : *markers) marker_arr.push_back(session_marker_json(m));

  OJson out = OJson::object();
  out["summary"] = std::move(summary);
  out["markers"] = std::move(marker_arr);
  out["name"] = s.name.value_or(std::string(kUntitledSession));
  out["startTime"] = s.start_time;
  out["endTime"] = s.end_time ? OJson(*s.end_time) : OJson(nullptr);
  out["dataPoints"] = count;
  out["status"] = s.status;
  out["terminalHardware"] = s.terminal_hardware ? OJson(*s.terminal_hardware) : OJson(nullptr);
  out["deviceId"] = s.device_id;
  out["weather"] = std::move(weather);
  try {
    // chartData and gpsTrack lead the object; the rest follows in order.
    std::string rest = json::dump(out);
    // substr(1) drops the opening brace of `rest`, so {"summary":...} continues the object begun
    // here. The comma before it is right because `out` always has keys.
    return "{\"chartData\":" + chart->chart_json + ",\"gpsTrack\":" + track + "," + rest.substr(1);
  } catch (const std::exception& e) {
    return fail(std::string("Serialize failed: ") + e.what());
  }
}

}  // namespace talvo::store
