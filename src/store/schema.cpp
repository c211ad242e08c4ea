#include "store/schema.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace talvo::store::schema {
namespace {

// auto_vacuum comes first: it only takes effect on a file that has no table
// yet, and switching to WAL first would already write the header.
constexpr const char* kPragmas =
    "PRAGMA auto_vacuum = INCREMENTAL;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;";

// IF NOT EXISTS leaves a table of an older file as it is, so a column added here reaches only new
// files. It also needs an ALTER in `migrate`; otherwise `check_tables`, which learns its columns
// from this batch, refuses the older file. The triggers at the end count once per changed row and
// touch only figures rows that exist: with changes and summary_at both at 7, deleting three of the
// session's samples gives 10, and the kept summary no longer holds.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS telemetry_samples (
  id INTEGER PRIMARY KEY,
  timestamp INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  session_id TEXT,
  download REAL,
  upload REAL,
  latency REAL,
  drop_rate REAL,
  power REAL,
  satellites INTEGER,
  obstruction REAL,
  gps_lat REAL,
  gps_lon REAL,
  gps_alt REAL
);
CREATE INDEX IF NOT EXISTS idx_telemetry_device_time ON telemetry_samples(device_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_telemetry_time ON telemetry_samples(timestamp);
CREATE INDEX IF NOT EXISTS idx_telemetry_session_time ON telemetry_samples(session_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_telemetry_session_gps ON telemetry_samples(session_id, timestamp) WHERE gps_lat IS NOT NULL;

CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  name TEXT,
  start_time INTEGER NOT NULL,
  end_time INTEGER,
  status TEXT NOT NULL DEFAULT 'recording',
  type TEXT NOT NULL DEFAULT 'manual',
  polling_interval_ms INTEGER DEFAULT 1000,
  terminal_hardware TEXT,
  settings_json TEXT,
  summary_json TEXT,
  snapshot_json TEXT
);

CREATE TABLE IF NOT EXISTS session_markers (
  id INTEGER PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  timestamp INTEGER NOT NULL,
  type TEXT NOT NULL,
  label TEXT,
  color_name TEXT,
  icon TEXT,
  gps_lat REAL,
  gps_lon REAL
);
CREATE INDEX IF NOT EXISTS idx_markers_session ON session_markers(session_id, timestamp);

CREATE TABLE IF NOT EXISTS outages (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  start_time INTEGER NOT NULL,
  end_time INTEGER,
  type TEXT,
  cause TEXT
);
CREATE INDEX IF NOT EXISTS idx_outages_device ON outages(device_id, start_time);

CREATE TABLE IF NOT EXISTS ping_samples (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL,
  session_id TEXT,
  timestamp INTEGER NOT NULL,
  address TEXT NOT NULL,
  target_key TEXT NOT NULL,
  service TEXT,
  location TEXT,
  latency_ms REAL,
  success INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_ping_time ON ping_samples(device_id, timestamp);

CREATE TABLE IF NOT EXISTS router_snapshots (
  id INTEGER PRIMARY KEY,
  session_id TEXT,
  device_id TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  router_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_router_snapshots_session ON router_snapshots(session_id, timestamp);

CREATE TABLE IF NOT EXISTS router_metrics (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  dish_latency REAL,
  pop_latency REAL,
  pop_ipv6_latency REAL,
  internet_latency REAL,
  dish_drop REAL,
  pop_drop REAL,
  pop_ipv6_drop REAL,
  internet_drop REAL
);
CREATE INDEX IF NOT EXISTS idx_router_metrics_device_time ON router_metrics(device_id, timestamp);

CREATE TABLE IF NOT EXISTS weather_snapshots (
  id INTEGER PRIMARY KEY,
  session_id TEXT,
  device_id TEXT,
  timestamp INTEGER NOT NULL,
  weather_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_weather_snapshots_session ON weather_snapshots(session_id, timestamp);

CREATE TABLE IF NOT EXISTS telemetry_5min (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  bucket_ts INTEGER NOT NULL,
  sample_count INTEGER NOT NULL,
  avg_download REAL,
  max_download REAL,
  avg_upload REAL,
  max_upload REAL,
  avg_latency REAL,
  min_latency REAL,
  max_latency REAL,
  avg_drop_rate REAL,
  max_drop_rate REAL,
  avg_power REAL,
  avg_satellites REAL,
  avg_obstruction REAL,
  max_obstruction REAL,
  UNIQUE(device_id, bucket_ts)
);
CREATE INDEX IF NOT EXISTS idx_telemetry_5min_device_time ON telemetry_5min(device_id, bucket_ts);

CREATE TABLE IF NOT EXISTS telemetry_hourly (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  bucket_ts INTEGER NOT NULL,
  sample_count INTEGER NOT NULL,
  avg_download REAL,
  max_download REAL,
  avg_upload REAL,
  max_upload REAL,
  avg_latency REAL,
  min_latency REAL,
  max_latency REAL,
  p95_latency REAL,
  avg_drop_rate REAL,
  max_drop_rate REAL,
  avg_power REAL,
  avg_satellites REAL,
  avg_obstruction REAL,
  max_obstruction REAL,
  outage_count INTEGER DEFAULT 0,
  UNIQUE(device_id, bucket_ts)
);
CREATE INDEX IF NOT EXISTS idx_telemetry_hourly_device_time ON telemetry_hourly(device_id, bucket_ts);

CREATE TABLE IF NOT EXISTS ping_hourly (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  bucket_ts INTEGER NOT NULL,
  target_key TEXT NOT NULL,
  service TEXT,
  location TEXT,
  avg_latency_ms REAL,
  min_latency_ms REAL,
  max_latency_ms REAL,
  success_rate REAL,
  sample_count INTEGER NOT NULL,
  UNIQUE(device_id, bucket_ts, target_key)
);
CREATE INDEX IF NOT EXISTS idx_ping_hourly_device_time ON ping_hourly(device_id, bucket_ts);

CREATE TABLE IF NOT EXISTS firmware_events (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  firmware TEXT NOT NULL,
  previous TEXT
);
CREATE INDEX IF NOT EXISTS idx_firmware_events_device ON firmware_events(device_id, timestamp);

CREATE TABLE IF NOT EXISTS connection_events (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  event_type TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'collector',
  cause TEXT
);
CREATE INDEX IF NOT EXISTS idx_connection_events_device ON connection_events(device_id, timestamp);

CREATE TABLE IF NOT EXISTS speed_test_results (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  session_id TEXT,
  timestamp INTEGER NOT NULL,
  router_test_id INTEGER,
  download_avg REAL,
  download_peak REAL,
  upload_avg REAL,
  upload_peak REAL,
  latency REAL,
  down_samples INTEGER,
  up_samples INTEGER,
  duration_ms INTEGER,
  source TEXT NOT NULL DEFAULT 'manual'
);
CREATE INDEX IF NOT EXISTS idx_speed_test_device ON speed_test_results(device_id, timestamp);

CREATE TABLE IF NOT EXISTS obstruction_snapshots (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  fraction_obstructed REAL,
  num_rows INTEGER,
  num_cols INTEGER,
  snr_data BLOB,
  min_elevation_deg REAL,
  max_theta_deg REAL
);
CREATE INDEX IF NOT EXISTS idx_obstruction_snapshots_device ON obstruction_snapshots(device_id, timestamp);

CREATE TABLE IF NOT EXISTS diagnostic_results (
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  session_id TEXT,
  timestamp INTEGER NOT NULL,
  tool TEXT NOT NULL,
  target TEXT,
  params_json TEXT,
  result_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_diagnostic_device ON diagnostic_results(device_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_diagnostic_session ON diagnostic_results(session_id, timestamp);

CREATE TABLE IF NOT EXISTS app_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

-- A session's figures that read every one of its samples (the summary, the
-- overview's chart and count), kept as they were answered. `changes` counts
-- every change to the session's samples since the row was made; a kept
-- figure holds while its `*_at` equals it.
CREATE TABLE IF NOT EXISTS session_figures (
  session_id TEXT PRIMARY KEY,
  changes INTEGER NOT NULL DEFAULT 0,
  summary_at INTEGER,
  summary_json TEXT,
  chart_at INTEGER,
  chart_json TEXT,
  data_points INTEGER
);
CREATE TRIGGER IF NOT EXISTS session_figures_on_insert AFTER INSERT ON telemetry_samples
WHEN NEW.session_id IS NOT NULL
BEGIN
  UPDATE session_figures SET changes = changes + 1 WHERE session_id = NEW.session_id;
END;
CREATE TRIGGER IF NOT EXISTS session_figures_on_delete AFTER DELETE ON telemetry_samples
WHEN OLD.session_id IS NOT NULL
BEGIN
  UPDATE session_figures SET changes = changes + 1 WHERE session_id = OLD.session_id;
END;
CREATE TRIGGER IF NOT EXISTS session_figures_on_update AFTER UPDATE ON telemetry_samples
BEGIN
  UPDATE session_figures SET changes = changes + 1 WHERE session_id IN (OLD.session_id, NEW.session_id);
END;
CREATE TRIGGER IF NOT EXISTS session_figures_on_session_delete AFTER DELETE ON sessions
BEGIN
  DELETE FROM session_figures WHERE session_id = OLD.id;
END;
)sql";

// The parentheses matter where a pass appends `AND EXISTS (...)`: AND binds tighter than OR, so
// without them the EXISTS test would apply to the second condition only, and rows with a NULL id
// would be updated even when nothing matches them.
constexpr const char* kMissingWeatherDevice = "(device_id IS NULL OR device_id = '')";

// Runs the statements of `sql` in turn and stops at the first that fails. What ran before it stays
// in effect, unless the batch opened a transaction, which may then still be open for the caller to
// roll back. Result rows are dropped, as no callback is given.
Status exec(sqlite3* db, const std::string& sql, const std::string& prefix) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail(prefix + msg);
  }
  return {};
}

// One-row integer query; nullopt on any failure.
std::optional<std::int64_t> query_int(sqlite3* db, const char* sql, std::string* error = nullptr) {
  sqlite3_stmt* st = nullptr;
  std::optional<std::int64_t> out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_type(st, 0) == SQLITE_INTEGER) {
    out = sqlite3_column_int64(st, 0);
  } else if (error) {
    *error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return out;
}

// Fit for a single UPDATE, INSERT or DELETE: the count is that of the last such statement
// completed on the connection, without the rows its triggers changed. An UPDATE that matches no
// row gives 0, not a failure.
Result<std::int64_t> update_count(sqlite3* db, const std::string& sql, const std::string& prefix) {
  if (Status s = exec(db, sql, prefix); !s) return fail(s.error());
  return static_cast<std::int64_t>(sqlite3_changes64(db));
}

struct Column {
  std::string name;
  bool required = false;  // NOT NULL without a default: every insert must name it
};
using Layout = std::map<std::string, std::vector<Column>>;

// The columns of every table of `db`, as PRAGMA table_info gives them.
Layout layout_of(sqlite3* db) {
  Layout out;
  sqlite3_stmt* tables = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                         &tables, nullptr) != SQLITE_OK) {
    sqlite3_finalize(tables);
    // An empty layout stands for failure: `check_tables` gives up when the expected one is empty,
    // and reports the first expected table as missing when the file's own is.
    return out;
  }
  while (sqlite3_step(tables) == SQLITE_ROW) {
    const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
    auto& columns = out[table];
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, \"notnull\", dflt_value FROM pragma_table_info(?1)", -1, &info, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(info, 1, table.c_str(), -1, SQLITE_TRANSIENT);  // NOLINT(performance-no-int-to-ptr)
      while (sqlite3_step(info) == SQLITE_ROW)
        columns.push_back({reinterpret_cast<const char*>(sqlite3_column_text(info, 0)),
                           sqlite3_column_int(info, 1) != 0 && sqlite3_column_type(info, 2) == SQLITE_NULL});
    }
    sqlite3_finalize(info);
  }
  sqlite3_finalize(tables);
  return out;
}

// What a fresh file holds once created and migrated: worked out once, from
// the same statements, so that it never drifts from them.
const Layout& expected_layout() {
  // The initializer of a function-local static runs once, and threads that arrive meanwhile wait
  // for it. An empty result is remembered too: if the in-memory database fails once, each later
  // check in this process fails as well.
  static const Layout layout = [] {
    sqlite3* db = nullptr;
    Layout out;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK && create_tables(db)) {
      // Both ALTERs fail here, as the batch already has their columns. The call still matters, so
      // that a column or table added only in `migrate` would be expected as well.
      migrate(db);
      out = layout_of(db);
    }
    sqlite3_close(db);
    return out;
  }();
  return layout;
}

}  // namespace

// Compares names only; column types, column order and indexes play no part. The walk goes over the
// expected tables, so further tables in the file pass unseen. It stops at the first difference and
// changes nothing in the file.
Status check_tables(sqlite3* db) {
  const Layout& want = expected_layout();
  if (want.empty()) return fail("Schema check failed: the expected tables could not be worked out");
  const Layout have = layout_of(db);
  for (const auto& [table, columns] : want) {
    auto found = have.find(table);
    if (found == have.end()) return fail("Schema check failed: no such table " + table);
    std::set<std::string> names;
    for (const auto& c : found->second) names.insert(c.name);
    for (const auto& c : columns)
      if (!names.count(c.name)) return fail("Schema check failed: table " + table + " has no column " + c.name);
    // Only columns outside the expected layout can fail below. A further `x TEXT` or `x INTEGER
    // NOT NULL DEFAULT 0` passes, while `x INTEGER NOT NULL` is refused, because an insert that
    // does not name it would fail.
    std::set<std::string> ours;
    for (const auto& c : columns) ours.insert(c.name);
    // A later version's columns are welcome, unless our inserts cannot
    // leave them out.
    for (const auto& c : found->second)
      if (c.required && !ours.count(c.name))
        return fail("Schema check failed: table " + table + " has a column " + c.name +
                    " that every row must fill (NOT NULL without a default), which no version of ours writes");
  }
  return {};
}

// foreign_keys, busy_timeout and synchronous belong to the connection and not to the file, so each
// new connection needs this call. Without foreign_keys, deleting a session would leave its
// session_markers rows behind, since ON DELETE CASCADE would not act.
Status apply_pragmas(sqlite3* db) { return exec(db, kPragmas, "Failed to set pragmas: "); }

Status create_tables(sqlite3* db) { return exec(db, kSchema, "Schema creation failed: "); }

// Each statement has its own call because `sqlite3_exec` stops at the first error: in one batch,
// an ALTER refused for an existing column would keep the later statements from running. A NOT NULL
// column added this way needs a default other than NULL, or SQLite refuses the ALTER.
void migrate(sqlite3* db) {
  sqlite3_exec(db, "ALTER TABLE weather_snapshots ADD COLUMN device_id TEXT;", nullptr, nullptr, nullptr);
  // Has to follow the ALTER above, as it names device_id. In `kSchema` it would fail on a file
  // whose weather_snapshots still lacks that column, and `create_tables` with it.
  sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS idx_weather_device_time ON weather_snapshots(device_id, timestamp);",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "ALTER TABLE sessions ADD COLUMN snapshot_json TEXT;", nullptr, nullptr, nullptr);
}

// The roll-up buckets whose raw samples are still kept are rolled again
// from them; the older ones lose only the minimum that was a -1.
constexpr const char* kClearUnmeasuredLatencySql = R"sql(
BEGIN;
UPDATE telemetry_samples SET latency = NULL WHERE latency < 0;
UPDATE telemetry_5min SET
  avg_latency = (SELECT AVG(s.latency) FROM telemetry_samples s WHERE s.device_id = telemetry_5min.device_id
                 AND s.timestamp >= telemetry_5min.bucket_ts AND s.timestamp < telemetry_5min.bucket_ts + 300000),
  min_latency = (SELECT MIN(s.latency) FROM telemetry_samples s WHERE s.device_id = telemetry_5min.device_id
                 AND s.timestamp >= telemetry_5min.bucket_ts AND s.timestamp < telemetry_5min.bucket_ts + 300000),
  max_latency = (SELECT MAX(s.latency) FROM telemetry_samples s WHERE s.device_id = telemetry_5min.device_id
                 AND s.timestamp >= telemetry_5min.bucket_ts AND s.timestamp < telemetry_5min.bucket_ts + 300000)
WHERE min_latency < 0 AND EXISTS (SELECT 1 FROM telemetry_samples s WHERE s.device_id = telemetry_5min.device_id
  AND s.timestamp >= telemetry_5min.bucket_ts AND s.timestamp < telemetry_5min.bucket_ts + 300000);
UPDATE telemetry_hourly SET
  avg_latency = (SELECT AVG(s.latency) FROM telemetry_samples s WHERE s.device_id = telemetry_hourly.device_id
                 AND s.timestamp >= telemetry_hourly.bucket_ts AND s.timestamp < telemetry_hourly.bucket_ts + 3600000),
  min_latency = (SELECT MIN(s.latency) FROM telemetry_samples s WHERE s.device_id = telemetry_hourly.device_id
                 AND s.timestamp >= telemetry_hourly.bucket_ts AND s.timestamp < telemetry_hourly.bucket_ts + 3600000),
  max_latency = (SELECT MAX(s.latency) FROM telemetry_samples s WHERE s.device_id = telemetry_hourly.device_id
                 AND s.timestamp >= telemetry_hourly.bucket_ts AND s.timestamp < telemetry_hourly.bucket_ts + 3600000)
WHERE min_latency < 0 AND EXISTS (SELECT 1 FROM telemetry_samples s WHERE s.device_id = telemetry_hourly.device_id
  AND s.timestamp >= telemetry_hourly.bucket_ts AND s.timestamp < telemetry_hourly.bucket_ts + 3600000);
UPDATE telemetry_5min SET min_latency = NULL,
  avg_latency = CASE WHEN avg_latency < 0 THEN NULL ELSE avg_latency END,
  max_latency = CASE WHEN max_latency < 0 THEN NULL ELSE max_latency END
WHERE min_latency < 0;
UPDATE telemetry_hourly SET min_latency = NULL,
  avg_latency = CASE WHEN avg_latency < 0 THEN NULL ELSE avg_latency END,
  max_latency = CASE WHEN max_latency < 0 THEN NULL ELSE max_latency END
WHERE min_latency < 0;
INSERT INTO app_meta (key, value) VALUES ('unmeasured_latency_null', '1');
COMMIT;
)sql";

// The order inside the batch carries the result. Samples are cleared first, so that AVG, MIN and
// MAX, which skip NULL, rebuild a bucket from measured values: samples -1, 40 and 60 had average
// 33 and minimum -1, and now give 50 and 40. Rebuilt buckets have no negative minimum left, so the
// last two updates meet only buckets without samples; there an average of 33 stays and the minimum
// becomes NULL. The connection must not be inside a transaction, because BEGIN would fail and the
// ROLLBACK below would undo the caller's work.
Status clear_unmeasured_latency(sqlite3* db) {
  // The batch inserts this marker in the same transaction as its changes, so neither is kept
  // without the other. If this query fails, the batch is tried; with the marker present, its
  // INSERT would break the primary key and everything is rolled back.
  if (query_int(db, "SELECT COUNT(*) FROM app_meta WHERE key = 'unmeasured_latency_null'") ==
      std::optional<std::int64_t>(1))
    return {};
  if (Status st = exec(db, kClearUnmeasuredLatencySql, "Failed to clear unmeasured latencies: "); !st) {
    // `exec` stopped before COMMIT took effect, so the transaction may still be open, and later
    // writes on this connection would join it. The result is ignored, since SQLite may have ended
    // the transaction itself; `st` already holds the message.
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return st;
  }
  return {};
}

Status set_user_version(sqlite3* db) { return exec(db, "PRAGMA user_version = 1;", "Failed to set user_version: "); }

// Runs up to four passes, from the best evidence to none, and each touches only rows that the
// earlier ones left without an id. The passes are separate statements: outside a transaction, a
// failure keeps what earlier passes filled in, and the next run goes on from there. After a full
// run, the next one ends at the count unless new rows without an id have come in.
Status backfill_weather_device_ids(sqlite3* db) {
  constexpr std::string_view tag = "[Database]";
  std::string error;
  auto missing =
      query_int(db, "SELECT COUNT(*) FROM weather_snapshots WHERE device_id IS NULL OR device_id = ''", &error);
  if (!missing) return fail("Weather backfill count failed: " + error);
  if (*missing == 0) {
    log::line(tag, "Weather backfill: skipped (no NULL rows)");
    return {};
  }
  log::line(tag, "Weather backfill: " + std::to_string(*missing) + " rows to process");

  const std::string w = kMissingWeatherDevice;
  // Takes the terminal of the newest sample at or before the snapshot's time, however old. With
  // samples of A at 1000 and B at 5000, a snapshot at 4000 gets A, and one at 500 has no match.
  // The EXISTS test keeps such a row out; otherwise the subquery would write NULL and the row
  // would count as updated.
  auto pass1 = update_count(db,
                            "UPDATE weather_snapshots SET device_id = ("
                            " SELECT t.device_id FROM telemetry_samples t"
                            " WHERE t.timestamp <= weather_snapshots.timestamp"
                            " ORDER BY t.timestamp DESC LIMIT 1)"
                            " WHERE " +
                                w +
                                " AND EXISTS (SELECT 1 FROM telemetry_samples t"
                                " WHERE t.timestamp <= weather_snapshots.timestamp)",
                            "Weather backfill pass 1 failed: ");
  if (!pass1) return fail(pass1.error());
  log::line(tag, "Weather backfill: " + std::to_string(*pass1) + " rows updated via telemetry_samples");

  // What is left is older than every raw sample, but the hourly buckets may reach further back.
  // With samples from 10,000,000 on and a bucket at 7,200,000, a snapshot at 9,000,000 gets that
  // bucket's terminal.
  auto pass2 = update_count(db,
                            "UPDATE weather_snapshots SET device_id = ("
                            " SELECT h.device_id FROM telemetry_hourly h"
                            " WHERE h.bucket_ts <= weather_snapshots.timestamp"
                            " ORDER BY h.bucket_ts DESC LIMIT 1)"
                            " WHERE " +
                                w +
                                " AND EXISTS (SELECT 1 FROM telemetry_hourly h"
                                " WHERE h.bucket_ts <= weather_snapshots.timestamp)",
                            "Weather backfill pass 2 failed: ");
  if (!pass2) return fail(pass2.error());
  log::line(tag, "Weather backfill: " + std::to_string(*pass2) + " rows updated via telemetry_hourly");

  // The rows still left are older than every bucket too, so time says nothing about them. With a
  // single terminal in the roll-ups there is no choice to make; with none or several this pass is
  // skipped. A failed count gives nullopt and skips it as well, without failing the back-fill.
  if (query_int(db, "SELECT COUNT(DISTINCT device_id) FROM telemetry_hourly") == std::optional<std::int64_t>(1)) {
    auto pass3 = update_count(db,
                              "UPDATE weather_snapshots SET device_id = ("
                              " SELECT device_id FROM telemetry_hourly WHERE device_id IS NOT NULL LIMIT 1)"
                              " WHERE " +
                                  w,
                              "Weather backfill pass 3 failed: ");
    if (!pass3) return fail(pass3.error());
    if (*pass3 > 0)
      log::line(tag, "Weather backfill: " + std::to_string(*pass3) + " rows updated via single-device fallback");
  }

  // Takes every row still left. The placeholder no longer meets the missing-id condition, so later
  // runs pass these rows by, even if samples that would match have arrived since.
  auto pass4 = update_count(db, "UPDATE weather_snapshots SET device_id = 'unknown' WHERE " + w,
                            "Weather backfill pass 4 failed: ");
  if (!pass4) return fail(pass4.error());
  if (*pass4 > 0)
    log::line(tag, "Weather backfill: " + std::to_string(*pass4) + " rows could not be matched (set to 'unknown')");
  log::line(tag, "Weather backfill: complete");
  return {};
}

}  // namespace talvo::store::schema
