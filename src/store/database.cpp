#include "store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "store/schema.hpp"

namespace talvo::store {
namespace {

std::mutex g_store_mu;                // guards storing the shared connection
std::unique_ptr<Database> g_shared;   // never closed while the process lives
std::atomic<Database*> g_shared_ptr{nullptr};
std::mutex g_reader_mu;               // guards opening the read-only connection
std::unique_ptr<Database> g_reader;   // never closed while the process lives
std::atomic<Database*> g_reader_ptr{nullptr};
bool g_reader_failed = false;         // under g_reader_mu: the writer serves reads

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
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
                                "not a database", "datatype mismatch"})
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
  auto taken = [&ec](const std::filesystem::path& p) { return std::filesystem::exists(std::filesystem::symlink_status(p, ec)); };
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

// SQLite gives its companions the file's own mode, so the file is made
// before SQLite does: owner only.
void create_private(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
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
    : stmt_(std::exchange(other.stmt_, nullptr)), cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Statement old(std::move(*this));
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
  }
  return *this;
}

int Statement::bind_null(int index) { return sqlite3_bind_null(stmt_, index); }
int Statement::bind(int index, std::int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }
int Statement::bind(int index, double value) { return sqlite3_bind_double(stmt_, index, value); }
int Statement::bind(int index, std::string_view value) {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Statement::bind_static(int index, std::string_view value) {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int Statement::bind_blob(int index, const void* data, std::size_t size) {
  return sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
}

int Statement::step() { return sqlite3_step(stmt_); }

int Statement::run() {
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  return rc;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::type_error(int col, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_, col)) + " at index: " +
         std::to_string(col) + ", name: " + (name ? name : "?") + " (expected " + std::string(expected) + ")";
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
  if (!read_only_ && sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &moved) != SQLITE_OK)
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
  return std::unique_lock(mu_);
}

std::string Database::error_text() const { return sqlite3_errmsg(db_); }

std::int64_t Database::changes() const { return static_cast<std::int64_t>(sqlite3_changes64(db_)); }

Result<Statement> Database::prepare_cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return Statement(it->second, true);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(st);
    return fail(error_text());
  }
  if (!st) return fail("empty statement");
  cache_.emplace(std::string(sql), st);
  return Statement(st, true);
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return fail(error_text());
  }
  if (!st) return fail("empty statement");
  return Statement(st, false);
}

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : error_text();
    sqlite3_free(err);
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
  create_private(file);
  auto opened = Database::open(file);
  if (!opened) {
    auto damage = damage_of(file, opened.error());
    if (!damage) return fail(opened.error());
    auto moved = set_aside(file);
    if (!moved) return fail(opened.error() + "; " + moved.error());
    log::line("[Store]", "The database could not be used (" + *damage + "): kept as " + moved->string() +
                             ", starting with a new one");
    create_private(file);
    opened = Database::open(file);
    if (!opened) return fail(opened.error());
    std::lock_guard guard(g_aside_mu);
    g_aside = SetAsideDatabase{*moved, *damage};
  }
  std::lock_guard guard(g_store_mu);
  // Two first users may race here; the first stored connection wins and the
  // other one is closed when `opened` goes out of scope.
  if (!g_shared) {
    g_shared = std::move(*opened);
    g_shared_ptr.store(g_shared.get());
  }
  return {};
}

Result<Database*> get_db() {
  if (Database* db = g_shared_ptr.load()) return db;
  if (Status s = open_database(); !s) return fail(s.error());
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
  auto opened = Database::open_reader((*writer)->path());
  if (!opened) {
    g_reader_failed = true;
    log::line("[Store]", "Reads share the writer's connection: " + opened.error());
    return writer;
  }
  g_reader = std::move(*opened);
  g_reader_ptr.store(g_reader.get());
  return g_reader.get();
}

Status checkpoint_and_close_database() {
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
