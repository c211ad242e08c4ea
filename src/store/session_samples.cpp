#include "store/session_samples.hpp"

#include <algorithm>
#include <cmath>

#include "common/json.hpp"

namespace talvo::store {
namespace {

// Keyset paging: each page is an index range read of (session_id,
// timestamp), however deep into a long session it starts.
constexpr const char* kSamplesPageSql =
    "SELECT id, timestamp, download, upload, latency, drop_rate, power,\n"
    "satellites, gps_lat, gps_lon, gps_alt\n"
    "FROM telemetry_samples\n"
    "WHERE session_id = ?1 AND (timestamp > ?2 OR (timestamp = ?2 AND id > ?3))\n"
    "ORDER BY timestamp ASC, id ASC\n"
    "LIMIT ?4";

// A page is written as text row by row: a page of JSON values first would
// hold every sample twice.
Status append_sample(std::string& out, const Statement& st, SampleCursor& last) {
  auto id = st.int64(0);
  if (!id) return fail(id.error());
  auto ts = st.int64(1);
  if (!ts) return fail(ts.error());
  static const char* kReals[] = {",\"download\":", ",\"upload\":", ",\"latency\":", ",\"dropRate\":", ",\"power\":"};
  static const char* kPosition[] = {",\"gpsLat\":", ",\"gpsLon\":", ",\"gpsAlt\":"};
  std::optional<double> reals[5];
  for (int i = 0; i < 5; ++i) {
    auto v = st.opt_real(2 + i);
    if (!v) return fail(v.error());
    reals[i] = *v;
  }
  auto sats = st.opt_int64(7);
  if (!sats) return fail(sats.error());
  std::optional<double> position[3];
  for (int i = 0; i < 3; ++i) {
    auto v = st.opt_real(8 + i);
    if (!v) return fail(v.error());
    position[i] = *v;
  }
  out += out.back() == '[' ? "{\"id\":" : ",{\"id\":";
  out += std::to_string(*id);
  out += ",\"timestamp\":";
  out += std::to_string(*ts);
  for (int i = 0; i < 5; ++i) {
    out += kReals[i];
    json::append_number(out, reals[i]);
  }
  out += ",\"satellites\":";
  out += *sats ? std::to_string(**sats) : "null";
  for (int i = 0; i < 3; ++i) {
    out += kPosition[i];
    json::append_number(out, position[i]);
  }
  out += '}';
  last = {*ts, *id};
  return {};
}

}  // namespace

Result<std::string> session_samples_page_json(Database& db, std::string_view session_id,
                                              std::optional<SampleCursor> after, std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, kSessionSamplesPageMax);
  // Before the first page: before every representable time and row id.
  SampleCursor from = after.value_or(SampleCursor{INT64_MIN, INT64_MIN});
  std::string out = "{\"samples\":[";
  SampleCursor last{};
  std::int64_t rows = 0;
  {
    auto lock = db.lock();
    auto st = db.prepare_cached(kSamplesPageSql);
    if (!st) return fail("Prepare session samples query failed: " + st.error());
    if (st->bind(1, session_id) != SQLITE_OK || st->bind(2, from.timestamp) != SQLITE_OK ||
        st->bind(3, from.id) != SQLITE_OK || st->bind(4, limit) != SQLITE_OK)
      return fail("Session samples query failed: " + db.error_text());
    for (;;) {
      int rc = st->step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail("Session samples row collection failed: " + db.error_text());
      if (Status s = append_sample(out, *st, last); !s)
        return fail("Session samples row collection failed: " + s.error());
      ++rows;
    }
  }
  out += "],\"next\":";
  // A full page may be followed by more; the caller learns it is done from
  // the short (or empty) page after it.
  if (rows == limit)
    out += "{\"afterId\":" + std::to_string(last.id) + ",\"afterTs\":" + std::to_string(last.timestamp) + "}";
  else
    out += "null";
  out += '}';
  return out;
}

}  // namespace talvo::store
