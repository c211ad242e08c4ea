/*
 * Lists the saved sessions and those still recording as JSON text, and deletes a session together
 * with its samples. Both lists copy their rows out under the database lock and write the JSON text
 * after releasing it, and one unreadable row fails the whole list. Deleting checks the id before
 * it touches the database, then runs both deletes in a single transaction. The id checks here also
 * serve callers that only read.
 */
#include "store/session_list.hpp"

#include <ctime>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "store/sessions.hpp"

namespace talvo::store {
namespace {

// The LEFT JOIN keeps sessions without samples, and COUNT(gps_lat) skips samples without a
// position. A session from 1000 to 61000 with samples from 2000 to 50000 lasts 48000 ms; without
// samples it lasts 60000, and without an end time either, 0. The underscores are escaped because a
// bare _ in LIKE matches any one character, which would hide every id of two or more characters.
constexpr const char* kListSql =
    "SELECT s.id, s.device_id, s.name, s.start_time, s.end_time,\n"
    "s.status, s.type, s.terminal_hardware, s.summary_json,\n"
    "COALESCE(t.cnt, 0) AS data_points,\n"
    "COALESCE(t.gps_cnt, 0) AS gps_points,\n"
    // The samples' span where there are samples: the figure the summary,
    // the exports and the report give for the same session.
    "COALESCE(t.span, s.end_time - s.start_time, 0) AS duration_ms\n"
    "FROM sessions s\n"
    "LEFT JOIN (\n"
    "SELECT session_id,\n"
    "COUNT(*) AS cnt,\n"
    "COUNT(gps_lat) AS gps_cnt,\n"
    "MAX(timestamp) - MIN(timestamp) AS span\n"
    "FROM telemetry_samples\n"
    "WHERE session_id IS NOT NULL\n"
    "GROUP BY session_id\n"
    ") t ON t.session_id = s.id\n"
    "WHERE s.id NOT LIKE '\\_\\_%' ESCAPE '\\'\n"
    "ORDER BY s.start_time DESC";

// The columns stand in the order read_session_row reads them by position; a change here has to be
// made there too.
constexpr const char* kIncompleteSql =
    "SELECT id, device_id, name, start_time, end_time, status, type,\n"
    "polling_interval_ms, terminal_hardware, settings_json, summary_json\n"
    "FROM sessions WHERE status = 'recording'\n"
    "ORDER BY start_time DESC";

// Reads by position, so the indexes follow the column order of kListSql.
Result<OJson> read_list_entry(const Statement& st) {
  auto id = st.text(0);
  auto dev = st.text(1);
  auto name = st.opt_text(2);
  auto start = st.int64(3);
  auto end = st.opt_int64(4);
  auto status = st.text(5);
  auto type = st.text(6);
  auto hw = st.opt_text(7);
  auto summary = st.opt_text(8);
  auto points = st.int64(9);
  auto gps = st.int64(10);
  auto duration = st.int64(11);
  // Reports the first failed column in query order. Past this loop every result holds a value, so
  // the dereferences below are valid.
  for (const std::string* e :
       {id ? nullptr : &id.error(), dev ? nullptr : &dev.error(), name ? nullptr : &name.error(),
        start ? nullptr : &start.error(), end ? nullptr : &end.error(), status ? nullptr : &status.error(),
        type ? nullptr : &type.error(), hw ? nullptr : &hw.error(), summary ? nullptr : &summary.error(),
        points ? nullptr : &points.error(), gps ? nullptr : &gps.error(), duration ? nullptr : &duration.error()})
    if (e) return fail(*e);
  OJson o = OJson::object();
  o["id"] = *id;
  o["deviceId"] = *dev;
  o["name"] = name->value_or(std::string(kUntitledSession));
  o["startTime"] = *start;
  o["endTime"] = json::or_null(*end);
  o["status"] = *status;
  o["type"] = *type;
  o["terminalHardware"] = json::or_null(*hw);
  o["summaryJson"] = json::or_null(*summary);
  o["dataPoints"] = *points;
  o["gpsPoints"] = *gps;
  o["durationMs"] = *duration;
  return o;
}

}  // namespace

Status check_session_id(std::string_view id) { return common::validate_path_component(id, "session ID"); }

Status check_user_session_id(std::string_view id) {
  // The path check goes first and its own message is passed on.
  if (Status s = check_session_id(id); !s) return s;
  if (is_system_session_id(id)) return fail("Invalid session ID");
  return {};
}

Result<std::string> list_sessions_json(Database& db) {
  OJson arr = OJson::array();
  {
    auto lock = db.lock();
    auto st = db.prepare_cached(kListSql);
    if (!st) return fail("Prepare list sessions enhanced failed: " + st.error());
    for (;;) {
      int rc = st->step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail("Row collection failed: " + db.error_text());
      auto entry = read_list_entry(*st);
      if (!entry) return fail("Row collection failed: " + entry.error());
      arr.push_back(std::move(*entry));
    }
  }
  try {
    return json::dump(arr);
  } catch (const std::exception& e) {
    return fail(std::string("Serialize failed: ") + e.what());
  }
}

Status delete_session(Database& db, std::string_view id) {
  if (Status s = check_user_session_id(id); !s) return s;
  // Held until the transaction ends, so that no other user of this connection who takes the lock
  // can slip a statement into it.
  auto lock = db.lock();
  // One transaction: a failure of the second delete must not leave the
  // session without its samples.
  if (Status s = db.exec("BEGIN IMMEDIATE"); !s) return fail("Delete session telemetry failed: " + s.error());
  auto rollback = [&db] { (void)db.exec("ROLLBACK"); };
  {
    auto st = db.prepare("DELETE FROM telemetry_samples WHERE session_id = ?1");
    if (!st) {
      rollback();
      return fail("Delete session telemetry failed: " + st.error());
    }
    st->bind(1, id);
    if (st->run() != SQLITE_DONE) {
      // The message is copied first because the rollback would replace the connection's error
      // text. The statement is then let go before the rollback runs.
      std::string msg = db.error_text();
      st = Statement();
      rollback();
      return fail("Delete session telemetry failed: " + msg);
    }
  }
  {
    auto st = db.prepare("DELETE FROM sessions WHERE id = ?1");
    if (!st) {
      rollback();
      return fail("Delete session failed: " + st.error());
    }
    st->bind(1, id);
    if (st->run() != SQLITE_DONE) {
      std::string msg = db.error_text();
      st = Statement();
      rollback();
      return fail("Delete session failed: " + msg);
    }
  }
  // A COMMIT that fails, for instance on a busy database, can leave the transaction open; the
  // rollback ends it so that the next BEGIN works.
  if (Status s = db.exec("COMMIT"); !s) {
    rollback();
    return fail("Delete session failed: " + s.error());
  }
  return {};
}

std::string utc_millis_text(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
  // which becomes -1 s and 999 ms, "1969-12-31T23:59:59.999Z".
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return "";
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(rem));
  return std::string(buf) + millis + "Z";
}

Result<std::string> incomplete_sessions_json(Database& db) {
  std::vector<SessionRow> rows;
  {
    auto lock = db.lock();
    auto st = db.prepare_cached(kIncompleteSql);
    if (!st) return fail("Prepare incomplete sessions failed: " + st.error());
    for (;;) {
      int rc = st->step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail("Row collection failed: " + db.error_text());
      auto row = read_session_row(*st);
      if (!row) return fail("Row collection failed: " + row.error());
      rows.push_back(std::move(*row));
    }
  }
  Json arr = Json::array();
  for (const auto& r : rows) {
    Json o = Json::object();
    o["created"] = utc_millis_text(r.start_time);
    o["id"] = r.id;
    o["name"] = r.name.value_or(std::string(kUntitledSession));
    o["status"] = r.status;
    o["terminalHardware"] = r.terminal_hardware ? Json(*r.terminal_hardware) : Json(nullptr);
    // An empty device id is given as null, so the reader has one form for "no terminal".
    o["terminalId"] = r.device_id.empty() ? Json(nullptr) : Json(r.device_id);
    arr.push_back(std::move(o));
  }
  try {
    return json::dump(arr);
  } catch (const std::exception& e) {
    return fail(std::string("Serialize failed: ") + e.what());
  }
}

}  // namespace talvo::store
