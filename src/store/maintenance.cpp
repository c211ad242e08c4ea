#include "store/maintenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/codes.hpp"
#include "common/fd.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "store/retention.hpp"

namespace talvo::store {
namespace {

std::optional<std::int64_t> query_opt_int(Database& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st || st->step() != SQLITE_ROW) return std::nullopt;
  auto v = st->opt_int64(0);
  if (!v) return std::nullopt;
  return *v;
}

std::int64_t query_count(Database& db, const char* sql) { return query_opt_int(db, sql).value_or(0); }

// An owned second connection, used only as the target of a backup.
struct Sqlite {
  sqlite3* db = nullptr;
  ~Sqlite() { sqlite3_close_v2(db); }
};

struct BackupHandle {
  sqlite3_backup* b = nullptr;
  ~BackupHandle() {
    if (b) sqlite3_backup_finish(b);
  }
};

Status copy_into(sqlite3* source, const std::filesystem::path& target) {
  Sqlite dest;
  if (sqlite3_open_v2(target.c_str(), &dest.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return fail(dest.db ? sqlite3_errmsg(dest.db) : "out of memory");
  {
    BackupHandle backup{sqlite3_backup_init(dest.db, "main", source, "main")};
    if (!backup.b) return fail(sqlite3_errmsg(dest.db));
    int rc = sqlite3_backup_step(backup.b, -1);
    if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
    rc = sqlite3_backup_finish(std::exchange(backup.b, nullptr));
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(dest.db));
  }
  // The copy is one self-contained file, without a -wal beside it.
  char* err = nullptr;
  if (sqlite3_exec(dest.db, "PRAGMA journal_mode = DELETE;", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(dest.db);
    sqlite3_free(err);
    return fail(msg);
  }
  if (sqlite3_close(dest.db) != SQLITE_OK) return fail(sqlite3_errmsg(dest.db));
  dest.db = nullptr;
  return {};
}

Status sync_file(const std::filesystem::path& p) {
  const common::Fd fd = common::open_fd(p.c_str(), O_RDONLY);
  if (!fd) return fail(common::os_error_text(errno));
  int rc;
  while ((rc = ::fsync(fd.get())) != 0 && errno == EINTR) {
  }
  if (rc != 0) return fail(common::os_error_text(errno));
  return {};
}

}  // namespace

std::string db_stats_json(Database& db) {
  OJson o = OJson::object();
  {
    auto lock = db.lock();
    o["telemetryCount"] = query_count(db, "SELECT COUNT(*) FROM telemetry_samples");
    o["pingCount"] = query_count(db, "SELECT COUNT(*) FROM ping_samples");
    o["sessionCount"] = query_count(db, "SELECT COUNT(*) FROM sessions WHERE id NOT LIKE '\\_\\_%' ESCAPE '\\'");
    o["markerCount"] = query_count(db, "SELECT COUNT(*) FROM session_markers");
    o["outageCount"] = query_count(db, "SELECT COUNT(*) FROM outages");
    auto oldest = query_opt_int(db, "SELECT MIN(timestamp) FROM telemetry_samples");
    auto newest = query_opt_int(db, "SELECT MAX(timestamp) FROM telemetry_samples");
    o["oldestTimestamp"] = oldest ? OJson(*oldest) : OJson(nullptr);
    o["newestTimestamp"] = newest ? OJson(*newest) : OJson(nullptr);
    o["dbSizeBytes"] = database_size_bytes(db.path());
    // Under the same hold: every figure of one answer is of one moment.
    o["retentionDays"] = get_retention_days(db, lock);
    o["totalSessionDurationMs"] =
        query_count(db,
                    "SELECT COALESCE(SUM(CASE WHEN end_time IS NOT NULL THEN end_time - start_time ELSE 0 END), 0)"
                    " FROM sessions WHERE id NOT LIKE '\\_\\_%' ESCAPE '\\'");
  }
  return json::dump(o);
}

Result<std::string> vacuum_db(Database& db) {
  std::uint64_t before = database_size_bytes(db.path());
  {
    auto lock = db.lock();
    if (Status s = db.exec("VACUUM"); !s) return fail("VACUUM failed: " + s.error());
  }
  std::uint64_t after = database_size_bytes(db.path());
  Json o = Json::object();
  o["beforeBytes"] = before;
  o["afterBytes"] = after;
  return json::dump(o);
}

std::string backup_file_name(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  return "talvo-backup-" + std::string(date) + ".db";
}

namespace {

// The day's first backup has the plain name; later ones of the same day
// are "... (2).db", "... (3).db": an earlier copy is never replaced.
std::string numbered_backup_name(const std::string& first, int n) {
  if (n <= 1) return first;
  const std::string stem = first.substr(0, first.size() - 3);  // without ".db"
  return stem + " (" + std::to_string(n) + ").db";
}

constexpr int kMaxBackupsPerDay = 1000;

// Gives `from` the name `to` unless `to` exists (then EEXIST), even against
// another process making `to` a moment ago.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link is never made over a file.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Result<std::string> export_db_backup(Database& db, const std::filesystem::path& downloads,
                                     std::chrono::system_clock::time_point at) {
  const std::string first = backup_file_name(at);
  const std::filesystem::path tmp = common::temp_path_for(downloads / first);
  std::error_code ec;
  // A fresh account may have no Downloads folder yet; SQLite would only say
  // "unable to open database file".
  std::filesystem::create_directories(downloads, ec);
  if (ec)
    return fail(codes::kDownloadsUnavailable,
                "Failed to create Downloads folder: " + common::os_error_text(ec.value()));
  std::filesystem::remove(tmp, ec);
  // The copy holds everything the database does, so it is the owner's alone
  // from its first byte: SQLite would make it with the umask's mode, and the
  // journals it keeps beside the copy take the copy's mode.
  {
    common::Fd fd = common::open_fd(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) return fail(codes::kBackupFailed, "Failed to copy database: " + common::os_error_text(errno));
    ::fchmod(fd.get(), 0600);
  }

  auto lock = db.lock();
  // The online backup reads the database as this connection sees it, WAL
  // included, so the copy holds every committed row; it goes to a temporary
  // file that gets its name only when it is complete.
  Status copied = copy_into(db.raw(), tmp);
  if (copied) copied = sync_file(tmp);
  std::string name;
  if (copied) {
    copied = fail("no free name for the backup");
    for (int n = 1; n <= kMaxBackupsPerDay; ++n) {
      const std::string candidate = numbered_backup_name(first, n);
      const int err = rename_no_replace(tmp, downloads / candidate);
      if (err == 0) {
        name = candidate;
        copied = {};
        break;
      }
      if (err != EEXIST) {
        copied = fail(common::os_error_text(err));
        break;
      }
    }
  }
  std::filesystem::remove(tmp, ec);
  if (!copied) return fail(codes::kBackupFailed, "Failed to copy database: " + copied.error());
  return name;
}

}  // namespace talvo::store
