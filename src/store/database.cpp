#include "store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "common/codes.hpp"
#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/workers.hpp"
#include "store/events.hpp"
#include "store/schema.hpp"
#include "store/sessions.hpp"

namespace talvo::store {
namespace {

std::mutex g_store_mu;               // guards storing the shared connection
std::unique_ptr<Database> g_shared;  // never closed while the process lives
std::atomic<Database*> g_shared_ptr{nullptr};
std::mutex g_reader_mu;              // guards opening the read-only connection
std::unique_ptr<Database> g_reader;  // never closed while the process lives
std::atomic<Database*> g_reader_ptr{nullptr};
bool g_reader_failed = false;  // under g_reader_mu: the writer serves reads
// Counts the fresh files started after a damaged one was put aside while the
// program ran; the read-only connection follows the writer when it changes.
std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_closing{false};  // quit has begun: nothing is renewed
std::mutex g_check_mu;               // held while the integrity check runs
std::atomic<bool> g_check_stop{false};
// An open has waited its whole time for another process's lock and given up.
std::atomic<bool> g_gave_up_on_lock{false};

constexpr std::string_view kTag = "[Store]";

void tell_writer_of_damage(std::uint64_t generation);  // after the steps it takes

bool is_damage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::uint64_t file_size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  auto size = std::filesystem::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::mutex g_aside_mu;
std::optional<SetAsideDatabase> g_aside;  // this start's, until the window takes it

// What makes `file` unusable as our database, after an open failed with
// `open_error`; nullopt when the file itself is sound (a full disk, a lock,
// access refused): that is no reason to put the user's history aside.
std::optional<std::string> damage_of(const std::filesystem::path& file, const std::string& open_error) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::exists(st)) return std::nullopt;
  if (std::filesystem::is_directory(st)) return "a folder is in its place";
  if (!std::filesystem::is_regular_file(st)) return "it is not a regular file";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::optional<std::string> check;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (!text || std::string_view(text) != "ok") check = "it is damaged";
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
  if ((rc & 0xFF) == SQLITE_NOTADB) return "it is not a database";
  if ((rc & 0xFF) == SQLITE_CORRUPT) return "it is damaged";
  if (check) return check;
  // Sound as a file, but our tables cannot be laid over what it holds.
  for (std::string_view sign : {"no such column", "has no column", "no such table", "already exists", "malformed",
                                "not a database", "datatype mismatch", "Schema check failed"})
    if (open_error.find(sign) != std::string::npos) return "it holds tables of another kind";
  return std::nullopt;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Renames the file and its journal companions to "<name>.damaged-<UTC time>":
// a journal left behind would be replayed into the fresh database.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file) {
  std::error_code ec;
  auto taken = [&ec](const std::filesystem::path& p) {
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  const std::string stamp = utc_stamp();
  std::filesystem::path target = file;
  target += ".damaged-" + stamp;
  for (int n = 2; taken(target); ++n) {
    target = file;
    target += ".damaged-" + stamp + "-" + std::to_string(n);
  }
  std::filesystem::rename(file, target, ec);
  if (ec) return fail("Failed to keep the damaged database aside: " + common::os_error_text(ec.value()));
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path from = file, to = target;
    from += companion;
    to += companion;
    if (taken(from)) std::filesystem::rename(from, to, ec);
  }
  return target;
}

// The page's code for each reason damage_of gives.
std::string_view damage_code(std::string_view reason) {
  if (reason == "it is not a database") return codes::kDatabaseNotDatabase;
  if (reason == "it holds tables of another kind") return codes::kDatabaseForeignTables;
  if (reason == "a folder is in its place" || reason == "it is not a regular file") return codes::kDatabaseNotFile;
  return codes::kDatabaseDamaged;
}

// Who holds the write lock of `file`, as the system tells it: "process 123
// (talvo)"; nullopt when it cannot tell. SQLite takes POSIX locks: the
// write-ahead log's write lock is byte 120 of the "-shm" file, a rollback
// journal's are the reserved and pending bytes of the file itself. Only
// called while this process has no connection to the file: closing a
// descriptor would drop this process's own locks on it.
std::optional<std::string> lock_holder(const std::filesystem::path& file) {
  std::filesystem::path shm = file;
  shm += "-shm";
  const std::pair<std::filesystem::path, off_t> places[] = {{shm, 120}, {file, 0x40000001}, {file, 0x40000000}};
  for (const auto& [path, offset] : places) {
    const common::Fd fd = common::open_fd(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!fd) continue;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = 1;
    if (::fcntl(fd.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) continue;
    std::string who = "process " + std::to_string(probe.l_pid);
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(probe.l_pid) + "/comm"), comm);
    if (auto name = common::trim_ascii_space(comm); !name.empty()) who += " (" + std::string(name) + ")";
    return who;
  }
  return std::nullopt;
}

// SQLite gives its companions the file's own mode, so the file is made
// before SQLite does: owner only.
void create_private(const std::filesystem::path& file) {
  common::open_fd(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

// SQLite follows a link in the database's place, and would create the file
// (or its log) wherever the link points, with the umask's mode: a link is
// refused instead, and the user told what to do. (SQLite's own refusal of
// links would refuse a link anywhere in the path, a home under one too.)
Status refuse_links(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = file;
    p += suffix;
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) continue;
    const auto target = std::filesystem::read_symlink(p, ec);
    return fail("Failed to open database: " + p.string() + " is a symbolic link" +
                (ec ? std::string() : " (to " + target.string() + ")") +
                "; the database and its companions must be files of their own in the data folder: put the file "
                "itself in the link's place, or remove the link to start a new database");
  }
  return {};
}

struct CheckOutcome {
  bool finished = false;
  std::optional<std::string> damage;  // SQLite's first finding
};

// Runs `pragma` (quick_check or integrity_check, asked to stop at the first
// finding) on `raw`; `stop` is polled while it runs and ends it unfinished.
CheckOutcome run_check(sqlite3* raw, const char* pragma, int (*stop)(void*), void* stop_arg) {
  CheckOutcome out;
  sqlite3_progress_handler(raw, 1000, stop, stop_arg);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(raw, pragma, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    out.finished = true;
    if (!text || std::string_view(text) != "ok") out.damage = text ? text : "no answer";
  } else if (is_damage(rc)) {
    out.finished = true;
    out.damage = sqlite3_errmsg(raw);
  }
  sqlite3_finalize(stmt);
  sqlite3_progress_handler(raw, 0, nullptr, nullptr);
  return out;
}

// The start's own check, bounded: a large file is checked in full by the
// background check instead of holding the start.
CheckOutcome quick_check(sqlite3* raw) {
  auto until = std::chrono::steady_clock::now() + kQuickCheckBudget;
  auto out = run_check(
      raw, "PRAGMA quick_check(1)",
      [](void* arg) {
        return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(arg) ? 1 : 0;
      },
      &until);
  if (!out.finished)
    log::line(kTag, "The quick check did not finish at start; the full check goes on in the background");
  return out;
}

}  // namespace

// ---- Statement ----------------------------------------------------------

Statement::~Statement() {
  if (!stmt_) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), cached_(other.cached_), owner_(other.owner_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Statement old(std::move(*this));
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
    owner_ = other.owner_;
  }
  return *this;
}

int Statement::bind_null(int index) { return sqlite3_bind_null(stmt_, index); }
int Statement::bind(int index, std::int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }
int Statement::bind(int index, double value) { return sqlite3_bind_double(stmt_, index, value); }
int Statement::bind(int index, std::string_view value) {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                             SQLITE_TRANSIENT,  // NOLINT(performance-no-int-to-ptr): SQLite's own marker
                             SQLITE_UTF8);
}

int Statement::bind_static(int index, std::string_view value) {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                             SQLITE_STATIC,  // NOLINT(performance-no-int-to-ptr): SQLite's own marker
                             SQLITE_UTF8);
}

int Statement::bind_blob(int index, const void* data, std::size_t size) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): SQLite's own marker
  return sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
}

int Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (owner_ && rc != SQLITE_ROW && rc != SQLITE_DONE) owner_->note_result(rc);
  return rc;
}

int Statement::run() {
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (owner_ && rc != SQLITE_DONE) owner_->note_result(rc);
  return rc;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::type_error(int col, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_, col)) +
         " at index: " + std::to_string(col) + ", name: " + (name ? name : "?") + " (expected " +
         std::string(expected) + ")";
}

Result<std::int64_t> Statement::int64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return fail(type_error(col, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (t != SQLITE_INTEGER) return fail(type_error(col, "integer or null"));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<double> Statement::real(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return fail(type_error(col, "number"));
  return sqlite3_column_double(stmt_, col);
}

Result<std::optional<double>> Statement::opt_real(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_NULL) return std::optional<double>{};
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return fail(type_error(col, "number or null"));
  return std::optional<double>(sqlite3_column_double(stmt_, col));
}

Result<std::string> Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return fail(type_error(col, "text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return fail(type_error(col, "text or null"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::optional<std::string>(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))));
}

// ---- Database -----------------------------------------------------------

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // SQLite's own mutex is off: the connection's lock serialises every use.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return fail("Failed to open database: " + msg);
  }
  std::unique_ptr<Database> db(new Database(raw, file));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  if (Status s = schema::apply_pragmas(raw); !s) return fail(s.error());
  if (Status s = schema::create_tables(raw); !s) return fail(s.error());
  schema::migrate(raw);
  if (Status s = schema::check_tables(raw); !s) return fail(s.error());
  if (Status s = schema::clear_unmeasured_latency(raw); !s) return fail(s.error());
  if (Status s = schema::set_user_version(raw); !s) return fail(s.error());
  if (Status s = schema::backfill_weather_device_ids(raw); !s) return fail(s.error());
  return db;
}

Result<std::unique_ptr<Database>> Database::open_reader(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  // Its own lock serialises its users, as the writer's does.
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return fail("Failed to open database: " + msg);
  }
  std::unique_ptr<Database> db(new Database(raw, file, true));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // Only a file in WAL lets this connection read while the writer writes;
  // anything else would have it wait for the writer after all.
  auto mode = db->prepare("PRAGMA journal_mode");
  if (!mode) return fail("Failed to set pragmas: " + mode.error());
  if (mode->step() != SQLITE_ROW) return fail("Failed to set pragmas: " + db->error_text());
  auto name = mode->text(0);
  if (!name || *name != "wal") return fail("Failed to set pragmas: the database is not in WAL mode");
  return db;
}

Database::~Database() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
}

Status Database::close_for_exit() {
  if (!db_) return {};
  Status checkpointed;
  int log_frames = 0, moved = 0;
  // Only the writer folds the log back; the reader just lets go.
  if (!read_only_ &&
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &moved) != SQLITE_OK)
    checkpointed = fail(error_text());
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    // A statement someone still holds keeps the handle: close it when that goes.
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  return checkpointed;
}

std::unique_lock<std::mutex> Database::lock_after_waiters(std::chrono::milliseconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  while (waiting_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds{200});
  std::unique_lock held(mu_);
  renew_if_needed();
  return held;
}

void Database::note_result(int rc) {
  if (!is_damage(rc) || damaged_.exchange(true)) return;
  log::line(kTag, "The database file " + path_.string() + " is damaged: " + sqlite3_errstr(rc));
  // The shared file is put aside as soon as the caller lets go of the lock,
  // not at the next write, which may be long in coming.
  if (this == g_shared_ptr.load() || this == g_reader_ptr.load()) tell_writer_of_damage(generation_);
}

// The steps of putting a damaged shared file aside while the program runs;
// each runs under the lock of the connection it changes.
struct Renewal {
  static std::uint64_t generation(const Database& db) { return db.generation_; }
  static void set_generation(Database& db, std::uint64_t g) { db.generation_ = g; }

  static void close_handle(Database& db) {
    for (auto& [sql, st] : db.cache_) sqlite3_finalize(st);
    db.cache_.clear();
    if (db.db_ && sqlite3_close(db.db_) != SQLITE_OK) sqlite3_close_v2(db.db_);
    db.db_ = nullptr;
  }

  // The handle of a connection that could not be opened as it should: a
  // plain one on `file`, so that every later use fails with a message
  // instead of meeting a null handle.
  static sqlite3* fallback_handle(const std::filesystem::path& file, int flags) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (raw) sqlite3_extended_result_codes(raw, 1);
    return raw;
  }

  static void restart_writer(Database& db) {
    const std::filesystem::path file = db.path_;
    // Read while the old handle is open: once it is closed and the file
    // renamed, a session being recorded would have its samples but no row.
    auto carried = read_recording_sessions(db);
    if (!carried) log::line(kTag, carried.error() + "; their rows stay in the damaged file");
    close_handle(db);
    db.damaged_.store(false);
    auto moved = set_aside(file);
    if (!moved) {
      log::line(kTag, "The damaged database stays in use: " + moved.error());
      db.db_ = fallback_handle(file, SQLITE_OPEN_READWRITE);
      if (db.db_) sqlite3_busy_timeout(db.db_, kBusyTimeoutMs);
      return;
    }
    create_private(file);
    auto fresh = Database::open(file);
    if (!fresh) {
      log::line(kTag, "A new database could not be started: " + fresh.error());
      db.db_ = fallback_handle(file, SQLITE_OPEN_READWRITE);
      return;
    }
    if (carried && !carried->empty()) {
      if (Status s = write_carried_sessions(**fresh, *carried); !s) {
        log::line(kTag, s.error());
      } else {
        if (carried->sessions() > 0)
          log::line(kTag,
                    "Carried " + std::to_string(carried->sessions()) + " recording session(s) into the new database");
        if (carried->system_rows() > 0) log::line(kTag, "Carried the retention settings into the new database");
      }
    }
    db.db_ = std::exchange((*fresh)->db_, nullptr);
    db.cache_ = std::move((*fresh)->cache_);
    (*fresh)->cache_.clear();
    db.generation_ = g_generation.fetch_add(1) + 1;
    const std::string reason = "it is damaged";
    log::line(kTag, "The database could not be used (" + reason + "): kept as " + moved->string() +
                        ", recording goes on in a new one");
    {
      std::lock_guard guard(g_aside_mu);
      g_aside = SetAsideDatabase{*moved, reason, std::string(damage_code(reason))};
    }
    emit_event(kDatabaseNoticeEvent, Json::object());
  }

  // The read-only connection onto the writer's fresh file.
  static void follow_writer(Database& db) {
    const std::uint64_t generation = g_generation.load();
    close_handle(db);
    db.damaged_.store(false);
    auto fresh = Database::open_reader(db.path_);
    if (fresh) {
      db.db_ = std::exchange((*fresh)->db_, nullptr);
    } else {
      log::line(kTag, "The read-only connection could not follow the new database: " + fresh.error());
      db.db_ = fallback_handle(db.path_, SQLITE_OPEN_READONLY);
    }
    db.generation_ = generation;
  }

  // The full check, on a read-only connection of its own so that no writer
  // waits for it; it stops at quit.
  static void integrity_check(const std::filesystem::path& file, std::uint64_t generation) {
    std::lock_guard running(g_check_mu);
    if (g_check_stop.load()) return;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close(raw);
      return;
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    auto out = run_check(
        raw, "PRAGMA integrity_check(1)", [](void*) { return g_check_stop.load() ? 1 : 0; }, nullptr);
    sqlite3_close(raw);
    if (!out.damage) return;
    log::line(kTag, "The integrity check found damage: " + *out.damage);
    tell_writer(generation);
  }

  // A damage the reader (or the background check) found is the writer's
  // file's too. Its lock is taken on a thread of its own: whoever holds it
  // may be waiting for the caller's.
  static void tell_writer(std::uint64_t generation) {
    Database* writer = g_shared_ptr.load();
    if (!writer) return;
    common::spawn_blocking([writer, generation] {
      auto lock = writer->lock();
      if (writer->generation_ != generation || g_closing.load()) return;
      writer->damaged_.store(true);
      writer->renew_if_needed();
    });
  }
};

void Database::renew_if_needed() {
  if (g_closing.load()) return;
  if (this == g_shared_ptr.load()) {
    if (damaged_.load()) Renewal::restart_writer(*this);
  } else if (this == g_reader_ptr.load()) {
    if (generation_ != g_generation.load()) Renewal::follow_writer(*this);
  }
}

namespace {
void tell_writer_of_damage(std::uint64_t generation) { Renewal::tell_writer(generation); }
}  // namespace

std::string Database::error_text() const { return sqlite3_errmsg(db_); }

std::int64_t Database::changes() const { return static_cast<std::int64_t>(sqlite3_changes64(db_)); }

Result<Statement> Database::prepare_cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return Statement(it->second, true, this);
  sqlite3_stmt* st = nullptr;
  if (int rc =
          sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      rc != SQLITE_OK) {
    sqlite3_finalize(st);
    note_result(rc);
    return fail(error_text());
  }
  if (!st) return fail("empty statement");
  cache_.emplace(std::string(sql), st);
  return Statement(st, true, this);
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  if (int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr); rc != SQLITE_OK) {
    sqlite3_finalize(st);
    note_result(rc);
    return fail(error_text());
  }
  if (!st) return fail("empty statement");
  return Statement(st, false, this);
}

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
    std::string msg = err ? err : error_text();
    sqlite3_free(err);
    note_result(rc);
    return fail(msg);
  }
  return {};
}

// ---- the shared connection ---------------------------------------------

Result<std::filesystem::path> database_path() {
  auto dir = common::app_data_dir();
  if (!dir) return fail(dir.error());
  return *dir / std::string(kDatabaseFileName);
}

Status open_database() {
  if (g_shared_ptr.load()) return {};
  auto dir = common::app_data_dir();
  if (!dir) return fail(dir.error());
  // One first open at a time: two that both found the file damaged would
  // otherwise put the other's fresh database aside too.
  static std::mutex open_mu;
  std::lock_guard open_guard(open_mu);
  if (g_shared_ptr.load()) return {};
  if (Status s = common::secure_app_data_dir(*dir); !s) return s;

  const auto file = *dir / std::string(kDatabaseFileName);
  if (Status s = refuse_links(file); !s) return s;
  create_private(file);
  const auto first_try = std::chrono::steady_clock::now();
  auto opened = Database::open(file);
  if (!opened && is_locked_error(opened.error())) {
    // Another process writes (a second Talvo, a backup, a vacuum): say so at
    // once and give it a while before starting is given up.
    // Once: after the start gave up, a command's own open (on the window's
    // thread, often) fails at once instead of holding that thread as long
    // again, and the quit with it.
    const std::string who = lock_holder(file).value_or("another process");
    const auto wait = g_gave_up_on_lock.load() ? std::chrono::seconds{0} : kLockedStartWait;
    if (wait > std::chrono::seconds{0})
      log::line(kTag, "The database " + file.string() + " is in use by " + who +
                          ", which holds its write lock; waiting up to " + std::to_string(wait.count()) + " s for it");
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!opened && is_locked_error(opened.error()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds{250});
      opened = Database::open(file);
    }
    if (!opened && is_locked_error(opened.error())) {
      g_gave_up_on_lock.store(true);
      const auto waited =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - first_try);
      return fail(codes::kDatabaseLocked, "The database " + file.string() + " is in use by " + who +
                                              " and stayed locked for " + std::to_string(waited.count()) + " s (" +
                                              opened.error() + ")");
    }
    if (opened) log::line(kTag, "The database is free again");
  }
  std::optional<std::string> damage;
  if (!opened) {
    damage = damage_of(file, opened.error());
    if (!damage) return fail(opened.error());
  } else if (auto check = quick_check((*opened)->raw()); check.damage) {
    // Opens, but a table's pages are damaged: every write into them would
    // fail, and the open alone never says so.
    log::line(kTag, "The quick check found damage: " + *check.damage);
    damage = "it is damaged";
    opened->reset();  // closed before its files are renamed
  }
  if (damage) {
    auto moved = set_aside(file);
    if (!moved) return fail((opened ? std::string("The database is damaged") : opened.error()) + "; " + moved.error());
    log::line(kTag, "The database could not be used (" + *damage + "): kept as " + moved->string() +
                        ", starting with a new one");
    create_private(file);
    opened = Database::open(file);
    if (!opened) return fail(opened.error());
    std::lock_guard guard(g_aside_mu);
    g_aside = SetAsideDatabase{*moved, *damage, std::string(damage_code(*damage))};
  }
  std::lock_guard guard(g_store_mu);
  // Two first users may race here; the first stored connection wins and the
  // other one is closed when `opened` goes out of scope.
  if (!g_shared) {
    // Read before the connection is shared: from then on its lock guards it.
    const std::uint64_t generation = Renewal::generation(**opened);
    g_shared = std::move(*opened);
    g_shared_ptr.store(g_shared.get());
    common::spawn_blocking([file, generation] { Renewal::integrity_check(file, generation); });
  }
  return {};
}

bool is_locked_error(std::string_view message) {
  return message.find("database is locked") != std::string_view::npos ||
         message.find("database is busy") != std::string_view::npos;
}

Result<Database*> get_db() {
  if (Database* db = g_shared_ptr.load()) return db;
  if (Status s = open_database(); !s) return s.failure();
  if (Database* db = g_shared_ptr.load()) return db;
  return fail("Database not initialised");
}

Result<Database*> get_read_db() {
  if (Database* db = g_reader_ptr.load()) return db;
  auto writer = get_db();
  if (!writer) return writer;
  std::lock_guard guard(g_reader_mu);
  if (Database* db = g_reader_ptr.load()) return db;
  if (g_reader_failed) return writer;
  const std::uint64_t generation = g_generation.load();
  auto opened = Database::open_reader((*writer)->path());
  if (!opened) {
    g_reader_failed = true;
    log::line(kTag, "Reads share the writer's connection: " + opened.error());
    return writer;
  }
  Renewal::set_generation(**opened, generation);
  g_reader = std::move(*opened);
  g_reader_ptr.store(g_reader.get());
  return g_reader.get();
}

Status checkpoint_and_close_database() {
  g_closing.store(true);
  g_check_stop.store(true);
  { std::lock_guard check_done(g_check_mu); }  // its read would keep the log from folding back
  // The reader first: a read it still held open would keep the checkpoint
  // from folding the whole log back.
  {
    std::lock_guard guard(g_reader_mu);
    g_reader_failed = true;  // no reader opens after this
    if (Database* reader = g_reader_ptr.load()) {
      auto lock = reader->lock();
      (void)reader->close_for_exit();
      lock.release();  // held until the process ends, as the writer's
    }
  }
  Database* db = g_shared_ptr.load();
  if (!db) return {};
  auto lock = db->lock();
  Status closed = db->close_for_exit();
  lock.release();  // held until the process ends
  return closed;
}

std::optional<SetAsideDatabase> take_set_aside_database() {
  std::lock_guard guard(g_aside_mu);
  auto out = std::move(g_aside);
  g_aside.reset();
  return out;
}

std::uint64_t database_size_bytes(const std::filesystem::path& db_file) {
  std::filesystem::path wal = db_file, shm = db_file;
  wal += "-wal";
  shm += "-shm";
  return file_size_or_zero(db_file) + file_size_or_zero(wal) + file_size_or_zero(shm);
}

}  // namespace talvo::store
