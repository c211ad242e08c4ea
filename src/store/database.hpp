#pragma once
// The process's SQLite connections: the writer (opening the file with its
// pragmas, schema and migrations) and a read-only one beside it; the lock
// every user of a connection takes, the cache of prepared statements and the
// typed column reads the row readers share.
//
// Usage:
//   auto db = store::get_db();
//   if (!db) return fail(db.error());
//   auto lock = (*db)->lock();
//   auto st = (*db)->prepare_cached("SELECT ...");
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"

namespace talvo::store {

inline constexpr std::string_view kDatabaseFileName = "talvo.db";
inline constexpr int kBusyTimeoutMs = 5000;

class Database;

// A prepared statement. A cached one goes back to its cache (reset, bindings
// cleared) when this handle ends; an owned one is finalised. Use only while
// holding the connection's lock.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, bool cached, Database* owner = nullptr) : stmt_(stmt), cached_(cached), owner_(owner) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

  // Binding, 1-based; each returns SQLite's result code.
  int bind_null(int index);
  int bind(int index, std::int64_t value);
  int bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  int bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  int bind(int index, double value);
  int bind(int index, std::string_view value);
  // Without a copy: the text must outlive the statement's use of it (the
  // batch writers bind texts that live for the whole batch).
  int bind_static(int index, std::string_view value);
  int bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  int bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  int bind_blob(int index, const void* data, std::size_t size);
  template <class T>
  int bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Steps to the end, for statements that return no rows.
  int run();
  void reset();

  // Typed reads of the current row. A stored value of another kind is a row
  // error (never a silent conversion), except that a real column accepts an
  // integer.
  bool is_null(int col) const;
  Result<std::int64_t> int64(int col) const;
  Result<std::optional<std::int64_t>> opt_int64(int col) const;
  Result<double> real(int col) const;
  Result<std::optional<double>> opt_real(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;

 private:
  std::string type_error(int col, std::string_view expected) const;

  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
  Database* owner_ = nullptr;  // told when a step finds the file damaged
};

// One open connection with its statement cache. Not copyable; lives for the
// process once it is the shared one.
class Database {
 public:
  // Opens (creating when missing) the file at `file` and runs the pragmas,
  // the schema, the migrations and the weather back-fill. The messages are
  // "Failed to open database: {}", "Failed to set pragmas: {}", "Schema
  // creation failed: {}", "Failed to set user_version: {}" and those of the
  // back-fill. A failure closes the connection again.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  // A read-only connection to a database the writer has opened already (its
  // schema is in place and its journal is the write-ahead log). In WAL a
  // reader sees the last committed state and never waits for a writer, so
  // it needs neither the writer's lock nor its transactions.
  static Result<std::unique_ptr<Database>> open_reader(const std::filesystem::path& file);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Every statement runs under this lock; an operation of several
  // statements (a batch, the statistics) holds it throughout.
  [[nodiscard]] std::unique_lock<std::mutex> lock() {
    waiting_.fetch_add(1);
    std::unique_lock held(mu_);
    waiting_.fetch_sub(1);
    renew_if_needed();
    return held;
  }
  // For long background work between its chunks: lets every caller already
  // waiting for the lock go first (the lock itself is not fair, and would
  // hand itself back to the chunk loop), then takes it. Never waits longer
  // than `most` for them.
  [[nodiscard]] std::unique_lock<std::mutex> lock_after_waiters(
      std::chrono::milliseconds most = std::chrono::milliseconds{500});

  sqlite3* raw() const { return db_; }
  // Checkpoints and closes the connection; the caller holds the lock.
  Status close_for_exit();
  const std::filesystem::path& path() const { return path_; }
  // The connection's last error text.
  std::string error_text() const;
  // Rows changed by the last statement that ran.
  std::int64_t changes() const;

  // From the connection's cache: compiled on first use, reused afterwards.
  // Failure: SQLite's message.
  Result<Statement> prepare_cached(std::string_view sql);
  // Compiled for this use only.
  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements without results. Failure: SQLite's message.
  Status exec(std::string_view sql);

  // SQLite answered `rc` on this connection: a damaged file (SQLITE_CORRUPT,
  // SQLITE_NOTADB) is remembered, and the shared connections put it aside
  // and go on in a fresh file when their lock is next taken, so the user is
  // told at once and recording goes on. Every statement reports its result
  // here itself.
  void note_result(int rc);
  // True once a result said the file is damaged, until it was put aside.
  bool damaged() const { return damaged_.load(); }

 private:
  friend struct Renewal;
  Database(sqlite3* db, std::filesystem::path path, bool read_only = false)
      : db_(db), path_(std::move(path)), read_only_(read_only) {}
  // Under the lock: puts a damaged shared file aside and opens the fresh
  // one, or moves the read-only connection onto the writer's fresh file.
  void renew_if_needed();

  std::mutex mu_;
  std::atomic<int> waiting_{0};  // callers blocked in lock()
  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  bool read_only_ = false;
  std::atomic<bool> damaged_{false};
  std::uint64_t generation_ = 0;  // under mu_: which fresh start this file is
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// The application-data folder joined with talvo.db.
// Failure: "Failed to get app data dir: {}".
Result<std::filesystem::path> database_path();

// Makes the shared connection exist (a no-op once it does). Creates the
// application-data folder first, owner only ("Failed to create app data
// dir: {}"). A file that is not a database, is damaged, holds foreign
// tables or is a folder is renamed aside and a fresh database starts. A
// file that opens is given a quick check (at most kQuickCheckBudget), and
// the full integrity check then runs on the blocking pool: damage either
// finds is handled as a write that failed for it.
// A file another process holds the write lock of is waited for, at most
// kLockedStartWait after the first busy wait, the holder named on stderr at
// once; then "The database {file} is in use by {holder} and stayed locked
// for {seconds waited} s ({SQLite's message})". Once given up, a later open
// (a command's, after the failed start) does not wait again.
Status open_database();
inline constexpr auto kQuickCheckBudget = std::chrono::seconds{2};
inline constexpr auto kLockedStartWait = std::chrono::seconds{30};

// A database that could not be used (at start, or found damaged while the
// program ran) and was renamed aside so that a fresh one could start: where
// it is now and why.
struct SetAsideDatabase {
  std::filesystem::path moved_to;
  std::string reason;  // "it is not a database", "a folder is in its place", ...
  std::string code;    // the reason's stable code for the page (common/codes.hpp)
};

// SQLite's words for a write lock another connection holds.
bool is_locked_error(std::string_view message);

// Hands over, once, the database this run last put aside (nullopt
// otherwise), for the window to tell the user. When one is put aside while
// the program runs, the event kDatabaseNoticeEvent tells the pages to ask.
std::optional<SetAsideDatabase> take_set_aside_database();
inline constexpr std::string_view kDatabaseNoticeEvent = "store:database-notice";

// The shared connection, opened on first use. The returned pointer lives for
// the process. "Database not initialised" only if an open reported success
// without leaving a connection.
Result<Database*> get_db();

// The second, read-only connection for pure reads (the charts, the history
// and session reads), beside the writer: a long write such as the retention
// clean-up does not hold them. Opened on first use, after the writer. Where
// it cannot be opened (a database that is not a file of its own) the writer
// serves the reads as before.
Result<Database*> get_read_db();

// At quit: closes the read-only connection, waits for the writer's lock, folds the write-ahead log back
// into the file (so the file alone is a complete copy), closes the
// connection and keeps the lock for good, so that a thread still running
// waits instead of using a closed handle until the process ends. A no-op
// when the connection was never opened.
Status checkpoint_and_close_database();

// The database file plus its "-wal" and "-shm" companions; a missing file
// counts 0.
std::uint64_t database_size_bytes(const std::filesystem::path& db_file);

}  // namespace talvo::store
