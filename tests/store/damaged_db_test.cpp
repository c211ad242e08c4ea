// A talvo.db that cannot be used is kept aside, the program starts with a
// fresh one and the window learns where the old file went; the data folder
// is the owner's only.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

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

std::int64_t read_int(const fs::path& file, const char* sql) {
  const std::string text = read_one(file, sql);
  return text.empty() ? -1 : std::stoll(text);
}

// The JSON text an answer's value holds; null when it holds none.
Json parsed_value(const Json& answer) {
  if (!answer["value"].is_string()) return nullptr;
  auto parsed = json::parse(answer["value"].get<std::string>());
  return parsed ? *parsed : Json(nullptr);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `count` recent telemetry samples (recent: the start's clean-up keeps them)
// as the batch command takes them.
Json samples_from(std::int64_t first_ts, int count, const std::string& session_id = "") {
  Json rows = Json::array();
  for (int i = 0; i < count; ++i) {
    rows.push_back(
        {{"timestamp", first_ts + i}, {"download", 100.5 + i}, {"upload", 10.25}, {"latency", 30.0 + i % 7}});
    if (!session_id.empty()) rows.back()["sessionId"] = session_id;
  }
  return Json{{"deviceId", "ut-damaged"}, {"samplesJson", json::dump(rows)}};
}

// Overwrites page `page` (1-based) of `file` with bytes no b-tree page has.
void garble_page(const fs::path& file, std::int64_t page, std::int64_t page_size) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string junk(static_cast<std::size_t>(page_size), '\x5a');
  ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), (page - 1) * page_size), static_cast<ssize_t>(junk.size()));
  ::close(fd);
}

// While a running program has `file` open: every page into the file itself,
// then the samples table's root garbled; a small commit of our own makes the
// program read its pages afresh.
void damage_samples_table_in_use(const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0) << "the checkpoint was held back";
  sqlite3_finalize(st);
  sqlite3_close(db);
  garble_page(file, read_int(file, "SELECT rootpage FROM sqlite_master WHERE name = 'telemetry_samples'"),
              read_int(file, "PRAGMA page_size"));
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE ut_touch (x); DROP TABLE ut_touch; COMMIT;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Until the window's notice is there (it comes with the event, after the
// failing write let go of the connection).
Json wait_for_notice(test::Headless& app) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  while (std::chrono::steady_clock::now() < until) {
    Json notice = app.call("take_database_notice");
    if (notice["value"].is_object()) return notice["value"];
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
  }
  return nullptr;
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
    std::string code;    // the reason's code, which the page words
  };
  const Case cases[] = {
      {"random bytes", [](const fs::path& f) { test::write_file(f, std::string(8192, '\x5a') + "not sqlite"); },
       "it is not a database", "database.notDatabase"},
      {"a folder",
       [](const fs::path& f) {
         fs::create_directories(f / "inside");
         test::write_file(f / "inside" / "kept.txt", "mine");
       },
       "a folder is in its place", "database.notFile"},
      {"foreign tables",
       [](const fs::path& f) {
         make_sqlite(f, "CREATE TABLE telemetry_samples (x TEXT); INSERT INTO telemetry_samples VALUES ('theirs');");
       },
       "it holds tables of another kind", "database.foreignTables"},
      // Every table there, but one of them is not ours: each session
      // command would fail while telemetry went on recording.
      {"a sessions table of another kind",
       [](const fs::path& f) {
         make_sqlite(f, "CREATE TABLE sessions (x TEXT, started TEXT); INSERT INTO sessions VALUES ('theirs', 'x');");
       },
       "it holds tables of another kind", "database.foreignTables"},
      {"truncated",
       [](const fs::path& f) {
         make_sqlite(f, "CREATE TABLE other (x TEXT); INSERT INTO other VALUES ('a'); CREATE TABLE more (y);");
         test::write_file(f, test::read_file(f).substr(0, 1500));
       },
       ""},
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
    EXPECT_EQ(notice["value"]["code"], c.code);
    EXPECT_EQ(moved.parent_path(), folder);
    EXPECT_EQ(moved.filename().string().rfind("talvo.db.damaged-", 0), 0u) << moved;
    EXPECT_NE(notice["value"]["message"].get<std::string>().find(moved.string()), std::string::npos);
    if (was_folder) {
      EXPECT_EQ(test::read_file(moved / "inside" / "kept.txt"), "mine");
    } else if (c.name == "foreign tables") {
      // Opening it as ours may switch its journal mode before the tables
      // clash; what it holds is kept.
      EXPECT_EQ(read_one(moved, "SELECT x FROM telemetry_samples"), "theirs");
    } else if (c.name == "a sessions table of another kind") {
      EXPECT_EQ(read_one(moved, "SELECT x FROM sessions"), "theirs");
      EXPECT_EQ(app.call("list_sessions_cmd")["ok"], true) << app.stderr_text();
    } else {
      EXPECT_EQ(test::read_file(moved), before);  // kept byte for byte
    }
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(app.call("take_database_notice")["value"], nullptr);  // told once
    EXPECT_NE(app.stderr_text().find("[Store] The database could not be used (" + c.reason + ")"), std::string::npos);
    EXPECT_EQ(app.finish(), 0);
  }
}

// A database that opens but whose pages are damaged: every write into them
// would fail with nothing said. The start's check finds it; it is kept aside
// byte for byte and recording goes on in a fresh file.
TEST(DamagedDatabase, DamagedPagesFoundAtStartAreKeptAsideAndRecordingGoesOn) {
  struct Case {
    std::string name;
    std::function<std::int64_t(const fs::path&)> page;  // which page to garble
  };
  const Case cases[] = {
      {"the first page of the samples table",
       [](const fs::path& f) {
         return read_int(f, "SELECT rootpage FROM sqlite_master WHERE name = 'telemetry_samples'");
       }},
      {"a page in the middle of the file", [](const fs::path& f) { return read_int(f, "PRAGMA page_count") / 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir xdg;
    const fs::path file = xdg / kAppFolder / "talvo.db";
    const std::int64_t t0 = now_ms() - 3'600'000;
    {
      test::Headless app(in_data(xdg.path()));
      for (int batch = 0; batch < 4; ++batch)
        ASSERT_EQ(app.call("insert_telemetry_batch_cmd", samples_from(t0 + batch * 1000, 1000))["value"], 1000);
      ASSERT_EQ(app.finish(), 0);
    }
    const std::int64_t page = c.page(file), page_size = read_int(file, "PRAGMA page_size");
    ASSERT_GT(page, 1);
    garble_page(file, page, page_size);

    test::Headless app(in_data(xdg.path()));
    Json notice = wait_for_notice(app);
    ASSERT_TRUE(notice.is_object()) << app.stderr_text();
    EXPECT_EQ(notice["reason"], "it is damaged");
    EXPECT_EQ(notice["code"], "database.damaged");
    const fs::path moved = notice["movedTo"].get<std::string>();
    const std::string kept = test::read_file(moved);
    EXPECT_TRUE(kept.substr((page - 1) * page_size, page_size) == std::string(page_size, '\x5a'))
        << "the damaged page is kept as it was";
    Json written = app.call("insert_telemetry_batch_cmd", samples_from(t0 + 10'000, 3));
    EXPECT_EQ(written["value"], 3) << written << app.stderr_text();
    Json bounds = app.call("query_telemetry_bounds_cmd", {{"deviceId", "ut-damaged"}});
    EXPECT_EQ(bounds["value"], json::dump(Json::array({t0 + 10'000, t0 + 10'002}))) << bounds;
    EXPECT_NE(app.stderr_text().find("[Store] The database could not be used (it is damaged)"), std::string::npos);
    EXPECT_EQ(app.finish(), 0);
  }
}

// An index that no longer matches its table passes the quick check (it
// reads pages, not what they say); the full check, run in the background
// after the start, finds it and the file is kept aside as any damaged one.
TEST(DamagedDatabase, DamageOnlyTheFullCheckSeesIsFoundInTheBackground) {
  test::TempDir xdg;
  const fs::path file = xdg / kAppFolder / "talvo.db";
  const std::int64_t t0 = now_ms() - 3'600'000;
  {
    test::Headless app(in_data(xdg.path()));
    ASSERT_EQ(app.call("insert_telemetry_batch_cmd", samples_from(t0, 2000))["value"], 2000);
    ASSERT_EQ(app.finish(), 0);
  }
  make_sqlite(file,
              "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE INDEX idx_telemetry_time ON "
              "telemetry_samples(timestamp DESC)' WHERE name = 'idx_telemetry_time';");
  ASSERT_EQ(read_one(file, "PRAGMA quick_check"), "ok");

  test::Headless app(in_data(xdg.path()));
  Json notice = wait_for_notice(app);
  ASSERT_TRUE(notice.is_object()) << app.stderr_text();
  EXPECT_EQ(notice["reason"], "it is damaged");
  EXPECT_NE(app.stderr_text().find("[Store] The integrity check found damage: "), std::string::npos)
      << app.stderr_text();
  EXPECT_EQ(read_one(notice["movedTo"].get<std::string>(), "PRAGMA quick_check"), "ok");  // kept as it was
  Json written = app.call("insert_telemetry_batch_cmd", samples_from(t0 + 10'000, 2));
  EXPECT_EQ(written["value"], 2) << written << app.stderr_text();
  EXPECT_EQ(app.finish(), 0);
  EXPECT_EQ(read_int(file, "SELECT COUNT(*) FROM telemetry_samples"), 2);
}

// Damage that comes while the program runs: the write that meets it fails,
// the window is told at once (the event, then the notice), the file is kept
// aside and the next write lands in a fresh file.
TEST(DamagedDatabase, AWriteThatMeetsDamageMovesRecordingToAFreshFile) {
  test::TempDir xdg;
  const fs::path file = xdg / kAppFolder / "talvo.db";
  test::Headless app(in_data(xdg.path()));
  const std::int64_t t0 = now_ms() - 3'600'000;
  for (int batch = 0; batch < 4; ++batch)
    ASSERT_EQ(app.call("insert_telemetry_batch_cmd", samples_from(t0 + batch * 1000, 1000))["value"], 1000);
  EXPECT_EQ(app.call("take_database_notice")["value"], nullptr);
  ASSERT_NO_FATAL_FAILURE(damage_samples_table_in_use(file));

  Json failed = app.call("insert_telemetry_batch_cmd", samples_from(t0 + 20'000, 5));
  EXPECT_EQ(failed["ok"], false) << failed;
  EXPECT_TRUE(app.wait_for([](const Json& l) { return l.value("event", "") == "store:database-notice"; }))
      << app.stderr_text();
  Json notice = wait_for_notice(app);
  ASSERT_TRUE(notice.is_object()) << app.stderr_text();
  EXPECT_EQ(notice["reason"], "it is damaged");
  const fs::path moved = notice["movedTo"].get<std::string>();
  EXPECT_EQ(moved.parent_path(), file.parent_path());
  EXPECT_TRUE(fs::is_regular_file(moved));

  Json written = app.call("insert_telemetry_batch_cmd", samples_from(t0 + 30'000, 2));
  EXPECT_EQ(written["value"], 2) << written << app.stderr_text();
  Json bounds = app.call("query_telemetry_bounds_cmd", {{"deviceId", "ut-damaged"}});
  EXPECT_EQ(bounds["value"], json::dump(Json::array({t0 + 30'000, t0 + 30'001}))) << bounds;
  EXPECT_EQ(app.call("list_sessions_cmd")["ok"], true);
  EXPECT_EQ(app.call("take_database_notice")["value"], nullptr);  // told once
  EXPECT_NE(app.stderr_text().find("kept as " + moved.string() + ", recording goes on in a new one"), std::string::npos)
      << app.stderr_text();
  EXPECT_EQ(app.finish(), 0);
  EXPECT_EQ(read_int(file, "SELECT COUNT(*) FROM telemetry_samples"), 2);
}

// A session being recorded when its file is put aside goes on in the fresh
// file as it stood: the list shows it with the samples written since, and
// its stop, markers and summary find their row. A session already stopped
// stays with the damaged file. The user's retention settings go with it.
TEST(DamagedDatabase, ASessionRecordingAndTheRetentionSettingsGoOnInTheFreshFile) {
  test::TempDir xdg;
  const fs::path file = xdg / kAppFolder / "talvo.db";
  test::Headless app(in_data(xdg.path()));
  const std::int64_t t0 = now_ms() - 3'600'000;
  auto bookmark = [&](const std::string& id, const std::string& name, std::int64_t start) {
    Json made = app.call("create_session_bookmark", {{"id", id},
                                                     {"deviceId", "ut-damaged"},
                                                     {"name", name},
                                                     {"startTime", start},
                                                     {"pollingIntervalMs", 1000},
                                                     {"terminalHardware", "rev4_prod1"},
                                                     {"settingsJson", R"({"gpsEnabled":true})"}});
    ASSERT_EQ(made["ok"], true) << made;
  };
  ASSERT_NO_FATAL_FAILURE(bookmark("ut-earlier", "Earlier", t0 - 60'000));
  ASSERT_EQ(app.call("update_session_bookmark", {{"id", "ut-earlier"}, {"status", "complete"}, {"endTime", t0}})["ok"],
            true);
  ASSERT_NO_FATAL_FAILURE(bookmark("ut-recording", "Roof, north side", t0));
  ASSERT_EQ(app.call("save_session_snapshot", {{"sessionId", "ut-recording"}, {"snapshotJson", R"({"w":1})"}})["ok"],
            true);
  Json marker = app.call(
      "insert_session_marker",
      {{"sessionId", "ut-recording"}, {"timestamp", t0 + 500}, {"markerType", "note"}, {"label", "moved the dish"}});
  ASSERT_EQ(marker["ok"], true) << marker;
  for (int batch = 0; batch < 4; ++batch)
    ASSERT_EQ(app.call("insert_telemetry_batch_cmd", samples_from(t0 + batch * 1000, 1000, "ut-recording"))["value"],
              1000);
  ASSERT_EQ(app.call("set_retention_config", {{"days", 45}})["ok"], true);
  ASSERT_EQ(app.call("set_session_retention_config", {{"days", 120}})["ok"], true);
  ASSERT_NO_FATAL_FAILURE(damage_samples_table_in_use(file));

  EXPECT_EQ(app.call("insert_telemetry_batch_cmd", samples_from(t0 + 20'000, 5, "ut-recording"))["ok"], false);
  ASSERT_TRUE(wait_for_notice(app).is_object()) << app.stderr_text();
  Json written = app.call("insert_telemetry_batch_cmd", samples_from(t0 + 30'000, 7, "ut-recording"));
  ASSERT_EQ(written["value"], 7) << written << app.stderr_text();
  const std::int64_t stop = t0 + 40'000;
  Json stopped = app.call(
      "update_session_bookmark",
      {{"id", "ut-recording"}, {"status", "complete"}, {"endTime", stop}, {"summaryJson", R"({"dataPoints":7})"}});
  ASSERT_EQ(stopped["ok"], true) << stopped;

  const Json list = parsed_value(app.call("list_sessions_cmd"));
  ASSERT_EQ(list.size(), 1u) << list << app.stderr_text();
  const Json& session = list[0];
  EXPECT_EQ(session["id"], "ut-recording");
  EXPECT_EQ(session["name"], "Roof, north side");
  EXPECT_EQ(session["deviceId"], "ut-damaged");
  EXPECT_EQ(session["terminalHardware"], "rev4_prod1");
  EXPECT_EQ(session["startTime"], t0);
  EXPECT_EQ(session["endTime"], stop);
  EXPECT_EQ(session["status"], "complete");
  EXPECT_EQ(session["dataPoints"], 7);
  EXPECT_EQ(session["summaryJson"], R"({"dataPoints":7})");
  const Json markers = parsed_value(app.call("get_session_markers_cmd", {{"sessionId", "ut-recording"}}));
  ASSERT_EQ(markers.size(), 1u) << markers;
  EXPECT_EQ(markers[0]["label"], "moved the dish");
  Json summary = app.call("get_session_summary", {{"sessionId", "ut-recording"}});
  EXPECT_EQ(summary["ok"], true) << summary;
  EXPECT_EQ(app.call("get_session_snapshot", {{"sessionId", "ut-recording"}})["value"], R"({"w":1})");
  EXPECT_NE(app.stderr_text().find("[Store] Carried 1 recording session(s) into the new database"), std::string::npos)
      << app.stderr_text();
  EXPECT_EQ(app.call("get_retention_config")["value"], 45);
  EXPECT_EQ(app.call("get_session_retention_config")["value"], 120);
  EXPECT_EQ(app.finish(), 0);
  EXPECT_EQ(read_one(file, "SELECT settings_json FROM sessions WHERE id = 'ut-recording'"), R"({"gpsEnabled":true})");
  EXPECT_EQ(read_int(file, "SELECT polling_interval_ms FROM sessions WHERE id = 'ut-recording'"), 1000);
}

// A second process holds the write lock (another Talvo, a backup) past the
// five seconds one statement waits: the start says at once on stderr which
// file is in use and by whom, waits, and starts when the lock goes.
TEST(LockedDatabase, TheStartSaysWhoHoldsItAndWaitsForIt) {
  test::TempDir xdg;
  const fs::path file = xdg / kAppFolder / "talvo.db";
  {
    test::Headless first(in_data(xdg.path()));
    ASSERT_EQ(first.call("get_db_stats_cmd")["ok"], true);
    ASSERT_EQ(first.finish(), 0);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto locked_at = std::chrono::steady_clock::now();

  test::Headless app(in_data(xdg.path()));
  const std::string said =
      "[Store] The database " + file.string() + " is in use by process " + std::to_string(::getpid());
  while (app.stderr_text().find(said) == std::string::npos &&
         std::chrono::steady_clock::now() - locked_at < std::chrono::seconds{15})
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  EXPECT_NE(app.stderr_text().find(said), std::string::npos) << app.stderr_text();
  // Longer than a statement's own busy wait, well within the start's.
  std::this_thread::sleep_until(locked_at + std::chrono::seconds{8});
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);

  Json stats = app.call("get_db_stats_cmd", Json::object(), "main", std::chrono::seconds{40});
  EXPECT_EQ(stats["ok"], true) << stats << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("Failed to setup app"), std::string::npos) << app.stderr_text();
  EXPECT_EQ(app.finish(), 0);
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

// A link in the place of the database or of its log would have SQLite
// create the file where the link points, with the umask's mode: the start
// is refused with what to do, and nothing is made at the link's target.
TEST(DataFolder, ALinkInTheDatabasesPlaceIsRefused) {
  struct Case {
    std::string name;
    bool target_exists;
  };
  const Case cases[] = {{"talvo.db", false}, {"talvo.db", true}, {"talvo.db-wal", false}, {"talvo.db-shm", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.target_exists ? " to a file" : " to nothing"));
    test::TempDir xdg, elsewhere;
    const fs::path folder = xdg / kAppFolder;
    fs::create_directories(folder);
    const fs::path target = elsewhere / "theirs.db";
    if (c.target_exists) test::write_file(target, "kept");
    fs::create_symlink(target, folder / c.name);

    test::Headless app(in_data(xdg.path()));
    EXPECT_EQ(app.wait_exit(), 101);
    EXPECT_NE(app.stderr_text().find((folder / c.name).string() + " is a symbolic link (to " + target.string() + ")"),
              std::string::npos)
        << app.stderr_text();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / c.name)));
    if (c.target_exists)
      EXPECT_EQ(test::read_file(target), "kept");
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
}

}  // namespace
}  // namespace talvo
