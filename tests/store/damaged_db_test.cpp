// A talvo.db that cannot be used is kept aside, the program starts with a
// fresh one and the window learns where the old file went; the data folder
// is the owner's only.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/test_support.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppFolder = "com.talvoapp.pro";

test::Headless::Options in_data(const fs::path& xdg_data) {
  test::Headless::Options o;
  o.env = {{"XDG_DATA_HOME", xdg_data.string()}};
  return o;
}

void make_sqlite(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The one text value of `sql` in the database at `file`, opened read-only.
std::string read_one(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(DamagedDatabase, IsKeptAsideAndAFreshOneStarts) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string reason;  // empty: the file is sound and stays where it is
  };
  const Case cases[] = {
      {"random bytes", [](const fs::path& f) { test::write_file(f, std::string(8192, '\x5a') + "not sqlite"); },
       "it is not a database"},
      {"a folder", [](const fs::path& f) {
         fs::create_directories(f / "inside");
         test::write_file(f / "inside" / "kept.txt", "mine");
       }, "a folder is in its place"},
      {"foreign tables", [](const fs::path& f) { make_sqlite(f, "CREATE TABLE telemetry_samples (x TEXT); INSERT INTO telemetry_samples VALUES ('theirs');"); },
       "it holds tables of another kind"},
      {"truncated", [](const fs::path& f) {
         make_sqlite(f, "CREATE TABLE other (x TEXT); INSERT INTO other VALUES ('a'); CREATE TABLE more (y);");
         test::write_file(f, test::read_file(f).substr(0, 1500));
       }, ""},
      {"our own, sound", [](const fs::path& f) { make_sqlite(f, "CREATE TABLE extra (x TEXT);"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir xdg;
    const fs::path folder = xdg / kAppFolder;
    fs::create_directories(folder);
    const fs::path file = folder / "talvo.db";
    c.plant(file);
    const bool was_folder = fs::is_directory(file);
    const std::string before = was_folder ? "" : test::read_file(file);

    test::Headless app(in_data(xdg.path()));
    Json stats = app.call("get_db_stats_cmd");
    EXPECT_EQ(stats["ok"], true) << stats << app.stderr_text();
    Json notice = app.call("take_database_notice");
    ASSERT_EQ(notice["ok"], true) << notice;
    if (c.name == "truncated") {
      // Set aside when SQLite sees the damage at open time, else used as it
      // is: either way the program runs.
      continue;
    }
    if (c.reason.empty()) {
      EXPECT_EQ(notice["value"], nullptr);
      EXPECT_EQ(test::read_file(file).substr(0, 16), std::string("SQLite format 3\0", 16));
      continue;
    }
    ASSERT_TRUE(notice["value"].is_object()) << notice << app.stderr_text();
    const fs::path moved = notice["value"]["movedTo"].get<std::string>();
    EXPECT_EQ(notice["value"]["reason"], c.reason);
    EXPECT_EQ(moved.parent_path(), folder);
    EXPECT_EQ(moved.filename().string().rfind("talvo.db.damaged-", 0), 0u) << moved;
    EXPECT_NE(notice["value"]["message"].get<std::string>().find(moved.string()), std::string::npos);
    if (was_folder) {
      EXPECT_EQ(test::read_file(moved / "inside" / "kept.txt"), "mine");
    } else if (c.name == "foreign tables") {
      // Opening it as ours may switch its journal mode before the tables
      // clash; what it holds is kept.
      EXPECT_EQ(read_one(moved, "SELECT x FROM telemetry_samples"), "theirs");
    } else {
      EXPECT_EQ(test::read_file(moved), before);  // kept byte for byte
    }
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(app.call("take_database_notice")["value"], nullptr);  // told once
    EXPECT_NE(app.stderr_text().find("[Store] The database could not be used (" + c.reason + ")"), std::string::npos);
    EXPECT_EQ(app.finish(), 0);
  }
}

TEST(DataFolder, IsTheOwnersOnly) {
  // A fresh start creates it so; an older start's open folder is tightened.
  test::TempDir xdg;
  const fs::path folder = xdg / kAppFolder;
  {
    test::Headless app(in_data(xdg.path()));
    ASSERT_EQ(app.call("get_db_stats_cmd")["ok"], true);
    EXPECT_EQ(app.finish(), 0);
  }
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "talvo.db"), 0600u);

  fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(folder / "talvo.db", fs::perms(0644), fs::perm_options::replace);
  fs::create_directories(folder / "router-history");
  fs::permissions(folder / "router-history", fs::perms(0755), fs::perm_options::replace);
  test::write_file(folder / "router-history" / "r1.json", "[]");
  fs::permissions(folder / "router-history" / "r1.json", fs::perms(0664), fs::perm_options::replace);
  test::TempDir outside;
  test::write_file(outside / "theirs.txt", "x");
  fs::permissions(outside / "theirs.txt", fs::perms(0644), fs::perm_options::replace);
  fs::create_symlink(outside / "theirs.txt", folder / "link.txt");
  {
    test::Headless app(in_data(xdg.path()));
    ASSERT_EQ(app.call("get_db_stats_cmd")["ok"], true);
    EXPECT_EQ(app.finish(), 0);
  }
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "talvo.db"), 0600u);
  EXPECT_EQ(mode_of(folder / "router-history"), 0700u);
  EXPECT_EQ(mode_of(folder / "router-history" / "r1.json"), 0600u);
  EXPECT_EQ(mode_of(outside / "theirs.txt"), 0644u);  // a link is not followed
}

}  // namespace
}  // namespace talvo
