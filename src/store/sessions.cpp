/*
 * Stores and reads session rows and their markers, and carries recording and system sessions from
 * one database file to another. Rows are read by column position, so each SELECT and its reader
 * have to change together. Carrying takes two steps: the rows are first copied into memory with
 * their SQLite types, then written to the other file in one transaction, all or nothing. The
 * automatic ids and names are made from the local calendar day.
 */
#include "store/sessions.hpp"

#include <ctime>

#include "common/json.hpp"

namespace talvo::store {
namespace {

// The column order is the one read_session_row expects.
constexpr const char* kSelectSessionSql =
    "SELECT id, device_id, name, start_time, end_time, status, type,\n"
    "polling_interval_ms, terminal_hardware, settings_json, summary_json\n"
    "FROM sessions WHERE id = ?1";

// A fixed table, so the names stay English whatever the process locale is.
constexpr const char* kMonthsEn[12] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

std::tm local_tm(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

// Shared by every query that selects these eleven columns in this order. The first column that
// cannot be read ends it with that column's error, and no partly filled row gets out.
Result<SessionRow> read_session_row(const Statement& st) {
  SessionRow r;
  auto id = st.text(0);
  if (!id) return fail(id.error());
  r.id = *id;
  auto dev = st.text(1);
  if (!dev) return fail(dev.error());
  r.device_id = *dev;
  auto name = st.opt_text(2);
  if (!name) return fail(name.error());
  r.name = *name;
  auto start = st.int64(3);
  if (!start) return fail(start.error());
  r.start_time = *start;
  auto end = st.opt_int64(4);
  if (!end) return fail(end.error());
  r.end_time = *end;
  auto status = st.text(5);
  if (!status) return fail(status.error());
  r.status = *status;
  auto type = st.text(6);
  if (!type) return fail(type.error());
  r.type = *type;
  auto poll = st.opt_int64(7);
  if (!poll) return fail(poll.error());
  r.polling_interval_ms = *poll;
  auto hw = st.opt_text(8);
  if (!hw) return fail(hw.error());
  r.terminal_hardware = *hw;
  auto settings = st.opt_text(9);
  if (!settings) return fail(settings.error());
  r.settings_json = *settings;
  auto summary = st.opt_text(10);
  if (!summary) return fail(summary.error());
  r.summary_json = *summary;
  return r;
}

// A plain INSERT: a row that breaks a constraint of the table is refused and does not replace the
// one already there.
Status insert_session_row(Database& db, const SessionRow& row) {
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO sessions\n"
      "(id, device_id, name, start_time, end_time, status, type,\n"
      "polling_interval_ms, terminal_hardware, settings_json, summary_json)\n"
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
  if (!st) return fail("Insert session failed: " + st.error());
  st->bind(1, row.id);
  st->bind(2, row.device_id);
  st->bind(3, row.name);
  st->bind(4, row.start_time);
  st->bind(5, row.end_time);
  st->bind(6, row.status);
  st->bind(7, row.type);
  st->bind(8, row.polling_interval_ms);
  st->bind(9, row.terminal_hardware);
  st->bind(10, row.settings_json);
  st->bind(11, row.summary_json);
  if (st->run() != SQLITE_DONE) return fail("Insert session failed: " + db.error_text());
  return {};
}

// Builds an UPDATE from just the fields that are set; an unset field keeps its stored value, so
// `reopen` is the one way here to put NULL in a column. An id that matches no row still succeeds,
// with nothing changed.
Status update_session_fields(Database& db, std::string_view id, const SessionUpdate& u) {
  struct Param {
    const char* fragment;
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
  };
  // Each entry holds either a text or a number, never both. The list is walked twice, once for the
  // SQL and once for the values, so its order ties each placeholder to its value.
  std::vector<Param> params;
  auto add_text = [&](const char* f, const std::optional<std::string>& v) {
    if (v) params.push_back({f, v, std::nullopt});
  };
  auto add_int = [&](const char* f, const std::optional<std::int64_t>& v) {
    if (v) params.push_back({f, std::nullopt, v});
  };
  // The fixed order in which fields are applied.
  add_text("status = ?", u.status);
  add_int("end_time = ?", u.end_time);
  add_text("name = ?", u.name);
  add_text("summary_json = ?", u.summary_json);
  add_text("device_id = ?", u.device_id);
  add_text("terminal_hardware = ?", u.terminal_hardware);
  add_text("settings_json = ?", u.settings_json);
  add_int("polling_interval_ms = ?", u.polling_interval_ms);
  add_text("type = ?", u.type);
  add_int("start_time = ?", u.start_time);
  // Without this return the statement would have an empty SET list, which SQLite rejects. When
  // only `reopen` is set, the NULL assignments below fill the list.
  if (params.empty() && !u.reopen) return {};

  // Only the fixed fragments enter the text; every value is bound.
  std::string set;
  for (const auto& p : params) {
    if (!set.empty()) set += ", ";
    set += p.fragment;
  }
  // Reopening gives way when the update brings its own end time or summary, so neither column is
  // assigned twice. With status set and `reopen`, the list reads "status = ?, end_time = NULL,
  // summary_json = NULL".
  if (u.reopen && !u.end_time && !u.summary_json)
    set += set.empty() ? "end_time = NULL, summary_json = NULL" : ", end_time = NULL, summary_json = NULL";
  std::string sql = "UPDATE sessions SET " + set + " WHERE id = ?";

  auto lock = db.lock();
  auto st = db.prepare(sql);
  if (!st) return fail("Update session failed: " + st.error());
  // Bare ? placeholders are numbered from 1, left to right. The NULL assignments take no number,
  // so with only the status set it is 1 and the id is 2.
  int i = 1;
  for (const auto& p : params) {
    if (p.text)
      st->bind(i++, *p.text);
    else
      st->bind(i++, *p.number);
  }
  // After the loop `i` is one past the last field, which is the id's place in the WHERE clause.
  st->bind(i, id);
  if (st->run() != SQLITE_DONE) return fail("Update session failed: " + db.error_text());
  return {};
}

Result<std::optional<SessionRow>> get_session_row(Database& db, std::string_view id) {
  auto lock = db.lock();
  auto st = db.prepare(kSelectSessionSql);
  if (!st) return fail("Get session failed: " + st.error());
  st->bind(1, id);
  int rc = st->step();
  // No such row is a success with an empty optional, so callers can tell an unknown id from a
  // failed read.
  if (rc == SQLITE_DONE) return std::optional<SessionRow>{};
  if (rc != SQLITE_ROW) return fail("Get session failed: " + db.error_text());
  auto row = read_session_row(*st);
  if (!row) return fail("Get session failed: " + row.error());
  return std::optional<SessionRow>(std::move(*row));
}

namespace {

// Every column, so that a carried row is the row as it stood; the markers'
// ids too, as the fresh file holds none yet.
constexpr const char* kSessionColumns =
    "id, device_id, name, start_time, end_time, status, type, polling_interval_ms,\n"
    "terminal_hardware, settings_json, summary_json, snapshot_json";
// Has to equal the number of names in kSessionColumns: it sets both how many columns are copied
// out and how many placeholders the insert gets.
constexpr int kSessionColumnCount = 12;
constexpr const char* kMarkerColumns = "id, session_id, timestamp, type, label, color_name, icon, gps_lat, gps_lon";
// Tied to kMarkerColumns in the same way.
constexpr int kMarkerColumnCount = 9;

// For 3 this gives "?1,?2,?3"; the numbers match the 1-based positions that binding uses.
std::string placeholders(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += (i > 1 ? ",?" : "?") + std::to_string(i);
  return out;
}

}  // namespace

Result<CarriedSessions> read_recording_sessions(Database& from) {
  CarriedSessions out;
  // Appends the rows of one query to `rows`. The column count must not exceed what the query
  // selects.
  auto read = [&from](const std::string& sql, int columns, std::vector<CarriedSessions::Row>& rows) -> Status {
    auto st = from.prepare(sql);
    if (!st) return fail("Reading the recording sessions failed: " + st.error());
    for (;;) {
      const int rc = st->step();
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return fail("Reading the recording sessions failed: " + from.error_text());
      CarriedSessions::Row row;
      for (int c = 0; c < columns; ++c) {
        // The value SQLite hands out lasts only until the next step, so it is duplicated. The copy
        // keeps its type: integers, texts and NULLs arrive in the new file as they were.
        row.emplace_back(sqlite3_value_dup(sqlite3_column_value(st->get(), c)));
        // A stored NULL still gives a value object; a null pointer means that the copy could not
        // be allocated.
        if (!row.back()) return fail("Reading the recording sessions failed: out of memory");
      }
      rows.push_back(std::move(row));
    }
  };
  const std::string select = std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE status = ";
  if (Status s = read(select + "'recording'", kSessionColumnCount, out.sessions_); !s) return fail(s.error());
  // The system rows too: they hold the user's retention settings, which the
  // fresh file would otherwise start without.
  if (Status s = read(select + "'system'", kSessionColumnCount, out.system_); !s) return fail(s.error());
  // Markers are chosen by the same status as the sessions, so each one read here belongs to a
  // recording session.
  if (Status s = read(std::string("SELECT ") + kMarkerColumns +
                          " FROM session_markers WHERE session_id IN"
                          " (SELECT id FROM sessions WHERE status = 'recording')",
                      kMarkerColumnCount, out.markers_);
      !s)
    return fail(s.error());
  return out;
}

Status write_carried_sessions(Database& to, const CarriedSessions& carried) {
  // With nothing to carry, the target is not locked and no transaction is opened.
  if (carried.empty()) return {};
  // Runs inside the transaction opened below, and its statement is gone before the COMMIT or
  // ROLLBACK.
  auto write = [&to](const std::string& sql, const std::vector<CarriedSessions::Row>& rows) -> Status {
    auto st = to.prepare(sql);
    if (!st) return fail(st.error());
    for (const auto& row : rows) {
      // Columns count from 0 but parameters from 1. Each row fills every parameter, so no value of
      // the row before it remains.
      for (std::size_t c = 0; c < row.size(); ++c) sqlite3_bind_value(st->get(), static_cast<int>(c) + 1, row[c].get());
      if (st->run() != SQLITE_DONE) return fail(to.error_text());
      // A finished statement has to be reset before new values can be bound for the next row.
      st->reset();
    }
    return {};
  };
  auto lock = to.lock();
  // IMMEDIATE takes the write lock at the start, so a busy database is reported here and not
  // halfway through the rows.
  if (Status s = to.exec("BEGIN IMMEDIATE"); !s) return fail("Writing the recording sessions failed: " + s.error());
  // REPLACE lets a carried row take the place of one the target already holds under the same id.
  const std::string insert = std::string("INSERT OR REPLACE INTO sessions (") + kSessionColumns + ") VALUES (" +
                             placeholders(kSessionColumnCount) + ")";
  // Sessions go in before the markers that name them by session_id. Each step runs only if the one
  // before it succeeded, and `s` keeps the first failure.
  Status s = write(insert, carried.sessions_);
  if (s) s = write(insert, carried.system_);
  if (s)
    s = write(std::string("INSERT INTO session_markers (") + kMarkerColumns + ") VALUES (" +
                  placeholders(kMarkerColumnCount) + ")",
              carried.markers_);
  if (s) s = to.exec("COMMIT");
  // Reached by a failed write and by a failed COMMIT alike. The message is already in `s`, so the
  // rollback cannot overwrite it.
  if (!s) {
    (void)to.exec("ROLLBACK");
    return fail("Writing the recording sessions failed: " + s.error());
  }
  return {};
}

// One device gets the same id all day, such as "auto_2024-03-05_dev1", and a new one after local
// midnight. The day is not the UTC one: 23:30 UTC on 5 March is already 6 March one hour further
// east.
std::string auto_session_id(std::chrono::system_clock::time_point at, std::string_view device_id) {
  std::tm tm = local_tm(at);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  return "auto_" + std::string(date) + "_" + std::string(device_id);
}

std::string auto_session_name(std::chrono::system_clock::time_point at) {
  std::tm tm = local_tm(at);
  // tm_mon counts from 0, which fits the table, and tm_year from 1900: day 5, month 2 and year 124
  // give "5 March 2024".
  return std::to_string(tm.tm_mday) + " " + kMonthsEn[tm.tm_mon] + " " + std::to_string(tm.tm_year + 1900);
}

// The same rule as the filter in the session list's query; "__" alone counts, "_a" does not.
bool is_system_session_id(std::string_view id) { return id.size() >= 2 && id.substr(0, 2) == "__"; }

Result<std::int64_t> insert_session_marker(Database& db, const NewMarker& m) {
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO session_markers\n"
      "(session_id, timestamp, type, label, color_name, icon, gps_lat, gps_lon)\n"
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)");
  if (!st) return fail("Insert marker failed: " + st.error());
  st->bind(1, m.session_id);
  st->bind(2, m.timestamp);
  st->bind(3, m.type);
  st->bind(4, m.label);
  st->bind(5, m.color_name);
  st->bind(6, m.icon);
  st->bind(7, m.gps_lat);
  st->bind(8, m.gps_lon);
  if (st->run() != SQLITE_DONE) return fail("Insert marker failed: " + db.error_text());
  // SQLite keeps this id per connection, so it is read while the lock is still held; another
  // insert could otherwise replace it.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db.raw()));
}

Result<std::vector<SessionMarker>> load_session_markers(Database& db, std::string_view session_id) {
  auto lock = db.lock();
  auto st = db.prepare_cached(
      "SELECT id, session_id, timestamp, type, label, color_name, icon, gps_lat, gps_lon\n"
      "FROM session_markers WHERE session_id = ?1\n"
      "ORDER BY timestamp ASC");
  if (!st) return fail("Prepare get markers failed: " + st.error());
  // The text is bound and checked before the first step, so a failed bind is not mistaken for a
  // session without markers.
  if (st->bind(1, session_id) != SQLITE_OK) return fail("Get markers failed: " + db.error_text());
  std::vector<SessionMarker> out;
  for (;;) {
    int rc = st->step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail("Row collection failed: " + db.error_text());
    SessionMarker m;
    auto id = st->int64(0);
    auto sid = st->text(1);
    auto ts = st->int64(2);
    auto type = st->text(3);
    auto label = st->opt_text(4);
    auto color = st->opt_text(5);
    auto icon = st->opt_text(6);
    auto lat = st->opt_real(7);
    auto lon = st->opt_real(8);
    // Stops at the first column that failed, so the assignments below only meet results that hold
    // a value.
    for (const std::string* e :
         {id ? nullptr : &id.error(), sid ? nullptr : &sid.error(), ts ? nullptr : &ts.error(),
          type ? nullptr : &type.error(), label ? nullptr : &label.error(), color ? nullptr : &color.error(),
          icon ? nullptr : &icon.error(), lat ? nullptr : &lat.error(), lon ? nullptr : &lon.error()})
      if (e) return fail("Row collection failed: " + *e);
    m.id = *id;
    m.session_id = *sid;
    m.timestamp = *ts;
    m.type = *type;
    m.label = *label;
    m.color_name = *color;
    m.icon = *icon;
    m.gps_lat = *lat;
    m.gps_lon = *lon;
    out.push_back(std::move(m));
  }
  return out;
}

// Every key is set even when its value is missing, so readers see null and not an absent field.
OJson session_marker_json(const SessionMarker& m) {
  OJson o = OJson::object();
  o["id"] = m.id;
  o["sessionId"] = m.session_id;
  o["timestamp"] = m.timestamp;
  o["type"] = m.type;
  o["label"] = m.label ? OJson(*m.label) : OJson(nullptr);
  o["colorName"] = m.color_name ? OJson(*m.color_name) : OJson(nullptr);
  o["icon"] = m.icon ? OJson(*m.icon) : OJson(nullptr);
  o["gpsLat"] = json::num_or_null<OJson>(m.gps_lat);
  o["gpsLon"] = json::num_or_null<OJson>(m.gps_lon);
  return o;
}

}  // namespace talvo::store
