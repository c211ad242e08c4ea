#include "store/retention.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace talvo::store {
namespace {

constexpr const char* kBackgroundId = "__retention_config";
constexpr const char* kSessionId = "__session_retention_config";

// Deletions run in chunks, each under its own hold of the lock, so that a
// large clean-up never keeps the collector's flush waiting for long. The
// chunk grows while a chunk is quick and shrinks when it is slow. The
// targets leave room below a writer's 250 ms for the chunk whose commit
// also folds the write-ahead log back (a checkpoint with its syncs): chunks
// of 20,000 rows took 100 ms each on a busy machine, up to 270 ms with a
// checkpoint. Much smaller chunks cost more hand-overs than they save.
constexpr std::int64_t kFirstChunkRows = 10'000;
constexpr std::int64_t kMinChunkRows = 1'000;
constexpr std::int64_t kMaxChunkRows = 50'000;
constexpr std::chrono::milliseconds kChunkTargetLow{30};
constexpr std::chrono::milliseconds kChunkTargetHigh{60};
constexpr int kVacuumPagesPerStep = 512;
constexpr std::int64_t kIncrementalAutoVacuum = 2;
constexpr std::string_view kRetentionTag = "[Retention]";

std::atomic<std::uint64_t> g_chunks{0};

// Automatic session ids begin "auto_": this half-open range of texts
// ("`" follows "_") lets the session index find them without LIKE.
constexpr const char* kAutoIdLow = "auto_";
constexpr const char* kAutoIdHigh = "auto`";

std::optional<int> read_days_held(Database& db, const char* id) {
  auto st = db.prepare("SELECT CAST(summary_json AS INTEGER) FROM sessions WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto v = st->opt_int64(0);
  if (!v || !*v) return std::nullopt;
  if (**v < std::numeric_limits<int>::min() || **v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(**v);
}

std::optional<int> read_days(Database& db, const char* id) {
  auto lock = db.lock();
  return read_days_held(db, id);
}

Status write_days(Database& db, const char* id, int days) {
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO sessions (id, device_id, name, start_time, status, type, summary_json)\n"
      "VALUES (?1, '__system', NULL, 0, 'system', 'system', ?2)\n"
      "ON CONFLICT(id) DO UPDATE SET summary_json = excluded.summary_json");
  if (!st) return fail(st.error());
  st->bind(1, id);
  st->bind(2, std::to_string(days));
  if (st->run() != SQLITE_DONE) return fail(db.error_text());
  return {};
}

// How a chunk of rows is picked. By count: the first rows matching, by
// rowid (for tables without an index the condition could use). By time:
// where an index on (session_id, timestamp) serves the condition, the
// chunk is the rows up to the timestamp of its last row, which the index
// finds without touching the table; the DELETE then reads the range
// straight from that index instead of collecting the rowids of a subquery
// into a temporary table first, a fifth of the clean-up's CPU time.
enum class Chunking { ByCount, ByTime };

// Deletes the rows of `table` matching `condition` (with ?1 the cut-off and
// ?2 an optional text) in chunks; answers the rows deleted.
Result<std::int64_t> delete_in_chunks(Database& db, const std::string& table, const std::string& condition,
                                      std::int64_t cutoff, const std::optional<std::string>& text,
                                      Chunking chunking = Chunking::ByCount) {
  const bool by_time = chunking == Chunking::ByTime;
  const std::string sql = by_time ? "DELETE FROM " + table + " WHERE " + condition
                                  : "DELETE FROM " + table + " WHERE rowid IN (SELECT rowid FROM " + table + " WHERE " +
                                        condition + " LIMIT ?3)";
  const std::string last_of_chunk_sql =
      "SELECT timestamp FROM " + table + " WHERE " + condition + " ORDER BY timestamp LIMIT 1 OFFSET ?3";
  std::int64_t total = 0;
  std::int64_t chunk = kFirstChunkRows;
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    std::int64_t changed = 0;
    bool last = true;
    {
      // Whoever waits for the lock goes first: the lock is not fair and
      // would otherwise hand itself straight back to this loop.
      auto lock = db.lock_after_waiters();
      g_chunks.fetch_add(1);
      // By time, ?1 of the DELETE is the end of the chunk: a second upper
      // bound beside the cut-off would leave the index range ending at the
      // cut-off, every chunk reading all the rows before it again.
      std::int64_t until = cutoff;
      if (by_time) {
        auto bound = db.prepare_cached(last_of_chunk_sql);
        if (!bound) return fail(bound.error());
        bound->bind(1, cutoff);
        if (text) bound->bind(2, *text);
        bound->bind(3, chunk - 1);
        const int rc = bound->step();
        if (rc == SQLITE_ROW) {
          auto ts = bound->int64(0);
          if (!ts) return fail(ts.error());
          until = *ts + 1;  // below the cut-off, so no overflow
          last = false;
        } else if (rc != SQLITE_DONE) {
          return fail(db.error_text());
        }
      }  // the read is reset before the DELETE changes its table
      auto st = db.prepare_cached(sql);
      if (!st) return fail(st.error());
      st->bind(1, until);
      if (text) st->bind(2, *text);
      if (!by_time) st->bind(3, chunk);
      if (st->run() != SQLITE_DONE) return fail(db.error_text());
      changed = sqlite3_changes64(db.raw());
      if (!by_time) last = changed < chunk;
    }
    total += changed;
    if (last) return total;
    auto took = std::chrono::steady_clock::now() - started;
    if (took < kChunkTargetLow)
      chunk = std::min(chunk * 2, kMaxChunkRows);
    else if (took > kChunkTargetHigh)
      chunk = std::max(chunk / 2, kMinChunkRows);
  }
}

// The automatic session ids that `table` still carries but `sessions` no
// longer holds.
Result<std::vector<std::string>> orphaned_auto_ids(Database& db, const std::string& table) {
  std::vector<std::string> ids;
  std::string last = kAutoIdLow;
  bool first = true;
  // One index seek per distinct id instead of a scan of all their rows.
  const std::string first_sql = "SELECT MIN(session_id) FROM " + table + " WHERE session_id >= ?1 AND session_id < ?2";
  const std::string after_sql = "SELECT MIN(session_id) FROM " + table + " WHERE session_id > ?1 AND session_id < ?2";
  for (;;) {
    auto lock = db.lock_after_waiters();
    g_chunks.fetch_add(1);
    auto st = db.prepare_cached(first ? first_sql : after_sql);
    if (!st) return fail(st.error());
    st->bind(1, last);
    st->bind(2, kAutoIdHigh);
    if (st->step() != SQLITE_ROW) return fail(db.error_text());
    auto id = st->opt_text(0);
    if (!id) return fail(id.error());
    if (!*id) break;
    last = **id;
    first = false;
    st->reset();
    auto exists = db.prepare_cached("SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ?1)");
    if (!exists) return fail(exists.error());
    exists->bind(1, last);
    if (exists->step() != SQLITE_ROW) return fail(db.error_text());
    if (sqlite3_column_int64(exists->get(), 0) == 0) ids.push_back(last);
  }
  return ids;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> pragma_value(Database& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st || st->step() != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(st->get(), 0);
}

// A file made before auto_vacuum was set first has it NONE: incremental
// steps free nothing there. One VACUUM rebuilds it with incremental
// auto-vacuum (and gives the free pages back on the way).
bool convert_to_incremental_vacuum(Database& db) {
  auto lock = db.lock_after_waiters();
  if (pragma_value(db, "PRAGMA auto_vacuum") == kIncrementalAutoVacuum) return false;
  log::line(kRetentionTag, "Converting the database to incremental auto-vacuum (one VACUUM)");
  const auto started = std::chrono::steady_clock::now();
  if (Status s = db.exec("PRAGMA auto_vacuum = INCREMENTAL; VACUUM;"); !s) {
    log::line(kRetentionTag, "Conversion to incremental auto-vacuum failed: " + s.error());
    return false;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::line(kRetentionTag, "Converted to incremental auto-vacuum in " + std::to_string(ms.count()) + " ms");
  return true;
}

// Gives the freed pages back to the file system in steps.
void checkpoint_and_vacuum(Database& db) {
  {
    auto lock = db.lock_after_waiters();
    (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  if (!convert_to_incremental_vacuum(db)) {
    for (;;) {
      auto lock = db.lock_after_waiters();
      g_chunks.fetch_add(1);
      const auto before = pragma_value(db, "PRAGMA freelist_count");
      if (!before || *before == 0) break;
      if (!db.exec("PRAGMA incremental_vacuum(" + std::to_string(kVacuumPagesPerStep) + ");")) return;
      // A step that frees nothing will never free anything: stop.
      const auto after = pragma_value(db, "PRAGMA freelist_count");
      if (!after || *after >= *before) break;
    }
  }
  auto lock = db.lock_after_waiters();
  (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

struct TableStep {
  const char* table;
  const char* message;
  Chunking chunking;  // ByTime: an index on (session_id, timestamp) serves the conditions
};

}  // namespace

std::uint64_t retention_chunks_run() { return g_chunks.load(); }

int get_retention_days(Database& db) { return read_days(db, kBackgroundId).value_or(kDefaultRetentionDays); }

int get_retention_days(Database& db, const std::unique_lock<std::mutex>&) {
  return read_days_held(db, kBackgroundId).value_or(kDefaultRetentionDays);
}

int get_session_retention_days(Database& db) { return read_days(db, kSessionId).value_or(0); }

Status set_retention_days(Database& db, int days) {
  if (Status s = write_days(db, kBackgroundId, days); !s) return fail("Set retention failed: " + s.error());
  return {};
}

Status set_session_retention_days(Database& db, int days) {
  if (Status s = write_days(db, kSessionId, days); !s) return fail("Set session retention failed: " + s.error());
  return {};
}

Result<std::int64_t> run_retention_cleanup(Database& db, int days, std::int64_t now) {
  auto metrics =
      delete_in_chunks(db, "router_metrics", "timestamp < ?1", now - kRouterMetricsRetentionMs, std::nullopt);
  if (!metrics) return fail("Retention router metrics cleanup failed: " + metrics.error());
  if (days < 1) return std::int64_t{0};

  const std::int64_t cutoff = now - static_cast<std::int64_t>(days) * kDayMs;
  static constexpr TableStep kSteps[] = {
      {"telemetry_samples", "Retention cleanup failed: ", Chunking::ByTime},
      {"ping_samples", "Retention ping cleanup failed: ", Chunking::ByCount},
      {"router_snapshots", "Retention router cleanup failed: ", Chunking::ByTime},
  };
  std::int64_t total = 0;
  for (const auto& step : kSteps) {
    auto n =
        delete_in_chunks(db, step.table, "session_id IS NULL AND timestamp < ?1", cutoff, std::nullopt, step.chunking);
    if (!n) return fail(step.message + n.error());
    total += *n;
  }
  auto sessions = delete_in_chunks(db, "sessions", "type = 'auto' AND start_time < ?1", cutoff, std::nullopt);
  if (!sessions) return fail("Retention session cleanup failed: " + sessions.error());
  total += *sessions;

  // Rows of automatic sessions that are gone now fall under the period for
  // data outside sessions; otherwise automatic sessions would make the file
  // grow without bound.
  for (const auto& step : kSteps) {
    auto ids = orphaned_auto_ids(db, step.table);
    if (!ids) return fail(step.message + ids.error());
    for (const auto& id : *ids) {
      auto n = delete_in_chunks(db, step.table, "session_id = ?2 AND timestamp < ?1", cutoff, id, step.chunking);
      if (!n) return fail(step.message + n.error());
      total += *n;
    }
  }

  if (total > 0) checkpoint_and_vacuum(db);
  return total;
}

Result<std::int64_t> run_retention_cleanup(Database& db, int days) { return run_retention_cleanup(db, days, now_ms()); }

void startup_retention_cleanup() {
  auto db = get_db();
  if (!db) return;
  auto r = run_retention_cleanup(**db, get_retention_days(**db));
  if (!r) log::raw("Retention cleanup failed: " + r.error());
}

void daily_retention_loop(std::chrono::milliseconds pause, const std::function<bool()>& keep_going) {
  while (keep_going()) {
    std::this_thread::sleep_for(pause);
    auto db = get_db();
    if (!db) continue;
    auto r = run_retention_cleanup(**db, get_retention_days(**db));
    if (!r) log::raw("Daily retention cleanup failed: " + r.error());
  }
}

void daily_retention_cleanup(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  while (true) {
    {
      std::unique_lock lock(mu);
      // Only a stop request ends the wait early.
      if (wake.wait_for(lock, stop, kDailyCleanupPause, [] { return false; }) || stop.stop_requested()) return;
    }
    auto db = get_db();
    if (!db) continue;
    auto r = run_retention_cleanup(**db, get_retention_days(**db));
    if (!r) log::raw("Daily retention cleanup failed: " + r.error());
  }
}

}  // namespace talvo::store
