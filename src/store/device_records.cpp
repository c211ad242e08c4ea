/*
 * Writes single weather, obstruction and firmware rows, and reads back a device's newest
 * obstruction timestamp and a session's sample count. Each function takes the connection's lock
 * itself and keeps it until it returns, so a caller must not already hold it: the mutex is not
 * recursive. Under that lock it compiles, binds and steps one statement, and a failed compile or
 * step comes back as SQLite's message.
 */
#include "store/device_records.hpp"

namespace talvo::store {

Status insert_weather_snapshot(Database& db, std::string_view device_id, std::int64_t timestamp,
                               std::string_view weather_json, const std::optional<std::string>& session_id) {
  // Declared before the statement so that it is destroyed after it: the statement's clean-up must
  // still run under the lock.
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO weather_snapshots (device_id, session_id, timestamp, weather_json)\n"
      "         VALUES (?1, ?4, ?2, ?3)");
  if (!st) return fail("Insert weather snapshot failed: " + st.error());
  st->bind(1, device_id);
  st->bind(2, timestamp);
  st->bind(3, weather_json);
  // Without a session the column is stored as NULL, which keeps it distinct from an empty id.
  if (session_id)
    st->bind(4, *session_id);
  else
    st->bind_null(4);
  // The error text belongs to the connection, so it is read before the lock is released and
  // another thread's statement can replace it.
  if (st->run() != SQLITE_DONE) return fail("Insert weather snapshot failed: " + db.error_text());
  return {};
}

Status insert_obstruction_snapshot(Database& db, const ObstructionSnapshot& s) {
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO obstruction_snapshots\n"
      "             (device_id, timestamp, fraction_obstructed, num_rows, num_cols,\n"
      "              snr_data, min_elevation_deg, max_theta_deg)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!st) return fail("Insert obstruction snapshot failed: " + st.error());
  st->bind(1, s.device_id);
  st->bind(2, s.timestamp);
  st->bind(3, s.fraction_obstructed);
  st->bind(4, s.num_rows);
  st->bind(5, s.num_cols);
  st->bind_blob(6, s.snr_data.data(), s.snr_data.size());
  st->bind(7, s.min_elevation_deg);
  st->bind(8, s.max_theta_deg);
  if (st->run() != SQLITE_DONE) return fail("Insert obstruction snapshot failed: " + db.error_text());
  return {};
}

Result<std::optional<std::int64_t>> latest_obstruction_snapshot_ts(Database& db, std::string_view device_id) {
  auto lock = db.lock();
  auto st = db.prepare(
      "SELECT timestamp FROM obstruction_snapshots\n"
      "         WHERE device_id = ?1 ORDER BY timestamp DESC LIMIT 1");
  if (!st) return fail("Query latest obstruction snapshot failed: " + st.error());
  st->bind(1, device_id);
  int rc = st->step();
  // No row for this device is a success with an empty optional, not an error. With rows at 100,
  // 300 and 200 the result is 300.
  if (rc == SQLITE_DONE) return std::optional<std::int64_t>{};
  if (rc != SQLITE_ROW) return fail("Query latest obstruction snapshot failed: " + db.error_text());
  auto ts = st->int64(0);
  if (!ts) return fail("Query latest obstruction snapshot failed: " + ts.error());
  return std::optional<std::int64_t>(*ts);
}

Status insert_firmware_event(Database& db, std::string_view device_id, std::int64_t timestamp,
                             std::string_view firmware, std::string_view previous) {
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO firmware_events (device_id, timestamp, firmware, previous)\n"
      "         VALUES (?1, ?2, ?3, ?4)");
  if (!st) return fail("Insert firmware event failed: " + st.error());
  st->bind(1, device_id);
  st->bind(2, timestamp);
  st->bind(3, firmware);
  st->bind(4, previous);
  if (st->run() != SQLITE_DONE) return fail("Insert firmware event failed: " + db.error_text());
  return {};
}

Result<std::int64_t> count_session_samples(Database& db, std::string_view session_id) {
  auto lock = db.lock();
  auto st = db.prepare_cached("SELECT COUNT(*) FROM telemetry_samples WHERE session_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, session_id);
  // COUNT(*) without grouping yields one row even when nothing matches, so an unknown session
  // gives 0 and anything but a row is a failure.
  if (st->step() != SQLITE_ROW) return fail(db.error_text());
  return st->int64(0);
}

}  // namespace talvo::store
