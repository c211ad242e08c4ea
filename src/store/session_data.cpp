/*
 * Answers a session's speed tests, diagnostics and summary as JSON text, and writes diagnostics
 * and session snapshots. The two lists share one query loop and differ in their SQL, their failure
 * texts and the function that turns a row into an object. Rows are read under the database lock,
 * and the JSON text is made after it is released. The summary reads every sample of its session,
 * so it is first looked for among the kept figures.
 */
#include "store/session_data.hpp"

#include "common/json.hpp"
#include "store/session_figures.hpp"

namespace talvo::store {
namespace {

// Declared early because `session_summary_json` calls it before its definition; both unnamed
// namespaces in this source are the same one.
Result<std::string> read_session_summary(Database& db, std::string_view session_id);

template <class J>
Result<std::string> dump_or_fail(const J& v) {
  try {
    return json::dump(v);
  } catch (const std::exception& e) {
    return fail(std::string("Serialize failed: ") + e.what());
  }
}

// Reads columns by position, so its indexes must change together with the SELECT in
// `session_speed_tests_json`. Columns that may be NULL become JSON null; timestamp and source are
// NOT NULL in the schema and use the plain readers.
Result<OJson> read_speed_test(const Statement& st) {
  OJson o = OJson::object();
  auto ts = st.int64(0);
  if (!ts) return fail(ts.error());
  o["timestamp"] = *ts;
  auto id = st.opt_int64(1);
  if (!id) return fail(id.error());
  o["routerTestId"] = json::or_null(*id);
  // Name i belongs to column 2 + i, so "latency" at i = 4 reads column 6; the whole numbers below
  // start at column 7.
  static const char* kReals[] = {"downloadAvg", "downloadPeak", "uploadAvg", "uploadPeak", "latency"};
  for (int i = 0; i < 5; ++i) {
    auto v = st.opt_real(2 + i);
    if (!v) return fail(v.error());
    o[kReals[i]] = json::num_or_null<OJson>(*v);
  }
  static const char* kInts[] = {"downSamples", "upSamples", "durationMs"};
  for (int i = 0; i < 3; ++i) {
    auto v = st.opt_int64(7 + i);
    if (!v) return fail(v.error());
    o[kInts[i]] = json::or_null(*v);
  }
  auto source = st.text(10);
  if (!source) return fail(source.error());
  o["source"] = *source;
  return o;
}

// Follows the column order of the SELECT in `session_diagnostics_json`. The two JSON columns go in
// as text and are not parsed, so whoever reads the answer has to parse them a second time.
Result<OJson> read_diagnostic(const Statement& st) {
  OJson o = OJson::object();
  auto ts = st.int64(0);
  if (!ts) return fail(ts.error());
  auto tool = st.text(1);
  if (!tool) return fail(tool.error());
  auto target = st.opt_text(2);
  if (!target) return fail(target.error());
  auto params = st.opt_text(3);
  if (!params) return fail(params.error());
  auto result = st.text(4);
  if (!result) return fail(result.error());
  o["timestamp"] = *ts;
  o["tool"] = *tool;
  o["target"] = json::or_null(*target);
  o["paramsJson"] = json::or_null(*params);
  o["resultJson"] = *result;
  return o;
}

struct ListTexts {
  const char* prepare;
  const char* run;
  const char* rows;
};

// `sql` must take the session id as ?1, and `read` gets the statement while it stands on a row.
// One bad row fails the whole list, with no partial answer; a session without rows gives an empty
// array.
template <class ReadFn>
Result<std::string> list_by_session(Database& db, const char* sql, const ListTexts& texts, std::string_view session_id,
                                    ReadFn read) {
  OJson arr = OJson::array();
  {
    auto lock = db.lock();
    auto st = db.prepare_cached(sql);
    if (!st) return fail(texts.prepare + st.error());
    if (st->bind(1, session_id) != SQLITE_OK) return fail(texts.run + db.error_text());
    for (;;) {
      int rc = st->step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail(texts.rows + db.error_text());
      auto o = read(*st);
      if (!o) return fail(texts.rows + o.error());
      arr.push_back(std::move(*o));
    }
  }
  return dump_or_fail(arr);
}

}  // namespace

Result<std::string> session_speed_tests_json(Database& db, std::string_view session_id) {
  return list_by_session(
      db,
      "SELECT timestamp, router_test_id, download_avg, download_peak,\n"
      "upload_avg, upload_peak, latency, down_samples, up_samples,\n"
      "duration_ms, source\n"
      "FROM speed_test_results\n"
      "WHERE session_id = ?1\n"
      "ORDER BY timestamp ASC",
      {"Prepare speed test query failed: ", "Speed test query failed: ", "Speed test row collection failed: "},
      session_id, read_speed_test);
}

// The mark is taken before the samples are read. If it stands at 7 and a sample arrives during the
// read, the session's change count becomes 8, and a summary kept at 7 does not pass for current.
// Taken afterwards, the mark would cover a sample the text lacks. A missing mark only means that
// nothing is kept.
Result<std::string> session_summary_json(Database& db, std::string_view session_id) {
  if (auto kept = kept_session_summary(db, session_id)) return *kept;
  auto mark = mark_session_figures(db, session_id);
  auto text = read_session_summary(db, session_id);
  if (text && mark) keep_session_summary(db, session_id, *mark, *text);
  return text;
}

namespace {

// Every sample of the session, read: a month's session takes a second.
Result<std::string> read_session_summary(Database& db, std::string_view session_id) {
  Json o = Json::object();
  {
    auto lock = db.lock();
    // An aggregate without GROUP BY gives one row even for no samples, so any other step result is
    // a failure. AVG skips NULL but not 0, while the best latency takes positive values only:
    // NULL, 0, 30 and 50 give an average of 26.7 and a best of 30.
    auto st = db.prepare(
        "SELECT COUNT(*),\n"
        "COALESCE(MAX(timestamp) - MIN(timestamp), 0),\n"
        "AVG(download), MAX(download),\n"
        "AVG(upload),   MAX(upload),\n"
        "AVG(latency),  MIN(CASE WHEN latency > 0 THEN latency END),\n"
        "AVG(drop_rate), MAX(drop_rate),\n"
        "AVG(power),    MAX(power)\n"
        "FROM telemetry_samples WHERE session_id = ?1");
    if (!st) return fail("Session summary failed: " + st.error());
    st->bind(1, session_id);
    if (st->step() != SQLITE_ROW) return fail("Session summary failed: " + db.error_text());
    auto count = st->int64(0);
    if (!count) return fail("Session summary failed: " + count.error());
    // A session without samples is no failure: the answer is the JSON text null.
    if (*count == 0) return std::string("null");
    auto duration = st->int64(1);
    if (!duration) return fail("Session summary failed: " + duration.error());
    o["dataPoints"] = *count;
    o["duration"] = *duration;
    static const char* kKeys[] = {"avgDownload", "peakDownload", "avgUpload",    "peakUpload", "avgLatency",
                                  "bestLatency", "avgDropRate",  "peakDropRate", "avgPower",   "peakPower"};
    for (int i = 0; i < 10; ++i) {
      auto v = st->opt_real(2 + i);
      if (!v) return fail("Session summary failed: " + v.error());
      o[kKeys[i]] = json::num_or_null(*v);
    }
  }
  return dump_or_fail(o);
}

}  // namespace

Result<std::int64_t> insert_diagnostic_result(Database& db, const DiagnosticRecord& r) {
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO diagnostic_results\n"
      "(device_id, session_id, timestamp, tool, target, params_json, result_json)\n"
      "VALUES (?1,?2,?3,?4,?5,?6,?7)");
  if (!st) return fail("Insert diagnostic result failed: " + st.error());
  st->bind(1, r.device_id);
  st->bind(2, r.session_id);
  st->bind(3, r.timestamp);
  st->bind(4, r.tool);
  st->bind(5, r.target);
  st->bind(6, r.params_json);
  st->bind(7, r.result_json);
  if (st->run() != SQLITE_DONE) return fail("Insert diagnostic result failed: " + db.error_text());
  // Read while the lock is still held, because the row id belongs to the connection and another
  // insert on it would replace it.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db.raw()));
}

Result<std::string> session_diagnostics_json(Database& db, std::string_view session_id) {
  return list_by_session(
      db,
      "SELECT timestamp, tool, target, params_json, result_json\n"
      "FROM diagnostic_results\n"
      "WHERE session_id = ?1\n"
      "ORDER BY timestamp ASC",
      {"Prepare diagnostics query failed: ", "Diagnostics query failed: ", "Diagnostics row collection failed: "},
      session_id, read_diagnostic);
}

// Replaces any earlier snapshot. An id that matches no session updates no row and still answers
// success.
Status save_session_snapshot(Database& db, std::string_view session_id, std::string_view snapshot_json) {
  auto lock = db.lock();
  auto st = db.prepare("UPDATE sessions SET snapshot_json = ?1 WHERE id = ?2");
  if (!st) return fail("Save session snapshot failed: " + st.error());
  st->bind(1, snapshot_json);
  st->bind(2, session_id);
  if (st->run() != SQLITE_DONE) return fail("Save session snapshot failed: " + db.error_text());
  return {};
}

// An unknown session and a session whose snapshot is NULL both answer an empty optional, so the
// caller cannot tell them apart; a failure is reserved for SQLite errors and an unreadable column.
Result<std::optional<std::string>> get_session_snapshot(Database& db, std::string_view session_id) {
  auto lock = db.lock();
  auto st = db.prepare("SELECT snapshot_json FROM sessions WHERE id = ?1");
  if (!st) return fail("Get session snapshot failed: " + st.error());
  st->bind(1, session_id);
  int rc = st->step();
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return fail("Get session snapshot failed: " + db.error_text());
  auto text = st->opt_text(0);
  if (!text) return fail("Get session snapshot failed: " + text.error());
  return *text;
}

}  // namespace talvo::store
