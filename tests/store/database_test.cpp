// The database file: schema on a fresh folder, migrations of an older file,
// the weather back-fill, files that cannot be used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "store/database.hpp"
#include "store/session_data.hpp"
#include "store_support.hpp"

namespace talvo::store {
namespace {

using testing::exec;
using testing::scalar;
using testing::StoreTest;
using testing::text_of;

// Reads names through the database's own lock and statement wrapper. Names beginning with sqlite_
// are left out because SQLite makes those itself, for instance the automatic indexes behind UNIQUE
// constraints. The type is spliced into the SQL text without quoting, so pass literals only. The
// set lets callers compare without regard to creation order.
std::set<std::string> names_of(Database& db, const char* type) {
  std::set<std::string> out;
  auto lock = db.lock();
  auto st = db.prepare(std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                       "' AND name NOT LIKE 'sqlite_%'");
  while (st->step() == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0)));
  return out;
}

TEST_F(StoreTest, FreshFolderGetsTheWholeSchema) {
  ASSERT_TRUE(db);
  // Compared below as a whole set, so an extra table fails the test just as a missing one does. A
  // new table must be added here, and the count of 18 in LegacyFileIsMigratedAndBackfilled must
  // rise with it.
  const std::set<std::string> tables = {
      "telemetry_samples", "sessions",           "session_markers",       "outages",
      "ping_samples",      "router_snapshots",   "router_metrics",        "weather_snapshots",
      "telemetry_5min",    "telemetry_hourly",   "ping_hourly",           "firmware_events",
      "connection_events", "speed_test_results", "obstruction_snapshots", "diagnostic_results",
      "app_meta",          "session_figures"};
  const std::set<std::string> indexes = {"idx_telemetry_device_time",
                                         "idx_telemetry_time",
                                         "idx_telemetry_session_time",
                                         "idx_telemetry_session_gps",
                                         "idx_markers_session",
                                         "idx_outages_device",
                                         "idx_ping_time",
                                         "idx_router_snapshots_session",
                                         "idx_router_metrics_device_time",
                                         "idx_weather_snapshots_session",
                                         "idx_weather_device_time",
                                         "idx_telemetry_5min_device_time",
                                         "idx_telemetry_hourly_device_time",
                                         "idx_ping_hourly_device_time",
                                         "idx_firmware_events_device",
                                         "idx_connection_events_device",
                                         "idx_speed_test_device",
                                         "idx_obstruction_snapshots_device",
                                         "idx_diagnostic_device",
                                         "idx_diagnostic_session"};
  EXPECT_EQ(names_of(*db, "table"), tables);
  EXPECT_EQ(names_of(*db, "index"), indexes);
  EXPECT_EQ(names_of(*db, "trigger"),
            (std::set<std::string>{"session_figures_on_insert", "session_figures_on_delete",
                                   "session_figures_on_update", "session_figures_on_session_delete"}));

  struct Pragma {
    const char* sql;
    std::int64_t expected;
  };
  // user_version and auto_vacuum are stored in the file, while foreign_keys, synchronous and
  // busy_timeout belong to the connection and must be set again at each open. auto_vacuum has to
  // be chosen before the first table is created, which is why a fresh file is the place to check
  // it.
  const Pragma pragmas[] = {{"PRAGMA user_version", 1},
                            {"PRAGMA auto_vacuum", 2},
                            {"PRAGMA foreign_keys", 1},
                            {"PRAGMA synchronous", 1},
                            {"PRAGMA busy_timeout", 5000}};
  for (const auto& p : pragmas) EXPECT_EQ(scalar(*db, p.sql), p.expected) << p.sql;
  EXPECT_EQ(text_of(*db, "PRAGMA journal_mode"), "wal");
  // Pins the major and minor number of the linked SQLite and leaves the patch level free: the
  // first four characters of a 3.53.x version are "3.53".
  EXPECT_EQ(text_of(*db, "SELECT sqlite_version()").substr(0, 4), "3.53");
  // The partial index covers only the rows with a position.
  EXPECT_NE(text_of(*db, "SELECT sql FROM sqlite_master WHERE name = 'idx_telemetry_session_gps'")
                .find("WHERE gps_lat IS NOT NULL"),
            std::string::npos);
}

TEST(Database, OpeningAgainPrintsOnlyTheSkippedLineAndKeepsRows) {
  test::TempDir dir;
  ::testing::internal::CaptureStderr();
  {
    // The inner scope closes the first connection before the second open, so the row inserted here
    // has to come back from the file.
    auto first = testing::open_in(dir.path());
    ASSERT_TRUE(first);
    exec(*first, "INSERT INTO telemetry_samples (timestamp, device_id) VALUES (1, 'd')");
  }
  auto again = testing::open_in(dir.path());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again);
  // The skipped line stands twice because stderr is captured over both opens. The exact comparison
  // also proves that neither open printed anything else, such as a migration message.
  EXPECT_EQ(err,
            "[Database] Weather backfill: skipped (no NULL rows)\n"
            "[Database] Weather backfill: skipped (no NULL rows)\n");
  EXPECT_EQ(scalar(*again, "SELECT COUNT(*) FROM telemetry_samples"), 1);
}

TEST(Database, LegacyFileIsMigratedAndBackfilled) {
  test::TempDir dir;
  {
    sqlite3* raw = nullptr;
    // The old file is built with the bare SQLite API, since going through Database::open would
    // already give it the current schema. The handle is closed before the real open, so the
    // migration does not meet a second connection.
    ASSERT_EQ(sqlite3_open((dir / "talvo.db").c_str(), &raw), SQLITE_OK);
    std::string sql =
        test::read_file(std::filesystem::path(TALVO_FIXTURES_DIR) / "store" / "legacy_before_device_column.sql");
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  ::testing::internal::CaptureStderr();
  auto db = testing::open_in(dir.path());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db);
  // The counts add up, 2 + 1 + 1 = 4, because each step works only on the rows the step before it
  // left without a device. With nothing left over, no line about unmatched rows is printed.
  EXPECT_EQ(err,
            "[Database] Weather backfill: 4 rows to process\n"
            "[Database] Weather backfill: 2 rows updated via telemetry_samples\n"
            "[Database] Weather backfill: 1 rows updated via telemetry_hourly\n"
            "[Database] Weather backfill: 1 rows updated via single-device fallback\n"
            "[Database] Weather backfill: complete\n");
  struct Row {
    std::int64_t ts;
    const char* device;
  };
  for (const Row& r : {Row{60000, "dish-a"}, Row{80000, "dish-b"}, Row{20000, "dish-h"}, Row{5000, "dish-h"}})
    EXPECT_EQ(text_of(*db, "SELECT device_id FROM weather_snapshots WHERE timestamp = " + std::to_string(r.ts)),
              r.device)
        << r.ts;
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_weather_device_time'"), 1);
  EXPECT_EQ(text_of(*db, "SELECT name FROM sessions WHERE id = 'sess_1'"), "Roof test");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = 'snapshot_json'"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 18);
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 1);
}

// A file written before a latency the dish had not measured was kept as
// NULL holds its -1 as a value, in the samples and in their roll-ups.
TEST(Database, AnOlderFilesUnmeasuredLatenciesBecomeNullOnce) {
  test::TempDir dir;
  {
    auto db = testing::open_in(dir.path());
    // Deleting the app_meta key makes this freshly created file look like one the conversion has
    // not yet visited. The hourly average of 23 is what the old form gave with the -1 counted in:
    // (-1 + 30 + 40) / 3.
    exec(*db,
         "DELETE FROM app_meta WHERE key = 'unmeasured_latency_null';"
         "INSERT INTO telemetry_samples (timestamp, device_id, session_id, latency) VALUES"
         " (1000, 'a', 's1', -1), (2000, 'a', 's1', 30), (3000, 'a', 's1', 40), (4000, 'a', 's1', NULL);"
         "INSERT INTO telemetry_hourly (device_id, bucket_ts, sample_count, avg_latency, min_latency, max_latency)"
         " VALUES ('a', 0, 3, 23, -1, 40), ('a', 7200000, 9, 20, -1, 41), ('a', 10800000, 9, 31, 25, 38);"
         "INSERT INTO telemetry_5min (device_id, bucket_ts, sample_count, avg_latency, min_latency, max_latency)"
         " VALUES ('a', 0, 3, -1, -1, -1)");
  }
  auto db = testing::open_in(dir.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE latency < 0"), 0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE latency IS NULL"), 2);
  struct Bucket {
    const char* table;
    std::int64_t ts;
    const char* latencies;  // avg|min|max, empty for NULL
  };
  // The buckets at 0 still have samples behind them and are worked out again: (30 + 40) / 2 = 35,
  // lowest 30, highest 40. The hour at 7200000 has none, so only its -1 is cleared and the average
  // of 20 stays. The hour at 10800000 holds no -1 and is left alone.
  for (const Bucket& b : {Bucket{"telemetry_hourly", 0, "35|30|40"}, Bucket{"telemetry_hourly", 7200000, "20||41"},
                          Bucket{"telemetry_hourly", 10800000, "31|25|38"}, Bucket{"telemetry_5min", 0, "35|30|40"}})
    EXPECT_EQ(text_of(*db, std::string("SELECT COALESCE(CAST(avg_latency AS INT), '') || '|' ||"
                                       " COALESCE(CAST(min_latency AS INT), '') || '|' ||"
                                       " COALESCE(CAST(max_latency AS INT), '') FROM ") +
                               b.table + " WHERE bucket_ts = " + std::to_string(b.ts)),
              b.latencies)
        << b.table << " " << b.ts;
  // The session's figures must follow the converted samples too. Had the -1 still counted, the
  // best latency would be -1 and the average 23.
  auto summary = session_summary_json(*db, "s1");
  ASSERT_TRUE(summary.ok()) << summary.error();
  const auto o = Json::parse(*summary);
  EXPECT_EQ(o["avgLatency"], 35.0);
  EXPECT_EQ(o["bestLatency"], 30.0);

  // Done once: a later -1 (which nothing writes any more) stays as it is.
  exec(*db, "UPDATE telemetry_samples SET latency = -1 WHERE timestamp = 4000");
  // Closes the old connection first. The assignment alone would open the new one while the old was
  // still held, because its right side is evaluated before the old value is let go.
  db.reset();
  db = testing::open_in(dir.path());
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE latency < 0"), 1);
}

TEST(Database, TwoHourlyTerminalsLeaveUnmatchedRowsUnknown) {
  test::TempDir dir;
  {
    auto db = testing::open_in(dir.path());
    exec(*db,
         "INSERT INTO telemetry_hourly (device_id, bucket_ts, sample_count) VALUES ('a', 100, 1), ('b', 200, 1);"
         "INSERT INTO weather_snapshots (device_id, timestamp, weather_json) VALUES ('', 50, '{}'), (NULL, 150, '{}')");
  }
  ::testing::internal::CaptureStderr();
  // The row at 150 takes device 'a', whose bucket starts at 100. The row at 50 lies before both
  // buckets and finds no match, and with two devices in the hourly table there is no single device
  // to fall back on, so it becomes 'unknown'.
  auto db = testing::open_in(dir.path());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("1 rows updated via telemetry_hourly"), std::string::npos) << err;
  EXPECT_EQ(err.find("single-device"), std::string::npos) << err;
  EXPECT_NE(err.find("1 rows could not be matched (set to 'unknown')"), std::string::npos) << err;
  EXPECT_EQ(text_of(*db, "SELECT device_id FROM weather_snapshots WHERE timestamp = 50"), "unknown");
  EXPECT_EQ(text_of(*db, "SELECT device_id FROM weather_snapshots WHERE timestamp = 150"), "a");
}

TEST(Database, UnusableFilesAnswerTheirMessageAndStayAsTheyWere) {
  test::TempDir dir;
  const std::string junk = "this is not a database file, just some text that is long enough to be read\n";
  test::write_file(dir / "talvo.db", junk);
  auto bad = Database::open(dir / "talvo.db");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to set pragmas: file is not a database");
  EXPECT_EQ(test::read_file(dir / "talvo.db"), junk);

  auto missing_dir = Database::open(dir / "no-such-folder" / "talvo.db");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), "Failed to open database: unable to open database file");
}

TEST(Database, ReadOnlyFolderIsRefused) {
  // Root may write into a folder whatever its mode, so the open would succeed and the test would
  // fail for the wrong reason.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto db = Database::open(dir / "talvo.db");
  // Write permission is given back before the first assertion. ASSERT_FALSE returns early when it
  // fails, and the temporary folder would then be left read-only at clean-up.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().rfind("Failed to open database: ", 0), 0u) << db.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "talvo.db"));
}

TEST(Database, SizeCountsTheFileAndItsCompanions) {
  test::TempDir dir;
  // Files that do not exist count as 0 bytes instead of raising an error. The sizes then add up as
  // the companions appear: 100 + 20 = 120 with the -wal file, and 3 more with the -shm file.
  EXPECT_EQ(database_size_bytes(dir / "talvo.db"), 0u);
  test::write_file(dir / "talvo.db", std::string(100, 'x'));
  test::write_file(dir / "talvo.db-wal", std::string(20, 'x'));
  EXPECT_EQ(database_size_bytes(dir / "talvo.db"), 120u);
  test::write_file(dir / "talvo.db-shm", std::string(3, 'x'));
  EXPECT_EQ(database_size_bytes(dir / "talvo.db"), 123u);
}

TEST_F(StoreTest, CachedStatementsAreReusedAndComeBackReset) {
  auto lock = db->lock();
  sqlite3_stmt* first = nullptr;
  {
    // The statement goes back to the cache at the end of this scope, left in the middle of its row
    // and with 7 still bound. The next user must get the same handle, rewound and with ?1 back to
    // NULL, or one caller's values would leak into another's query.
    auto st = db->prepare_cached("SELECT ?1");
    ASSERT_TRUE(st.ok());
    st->bind(1, std::int64_t{7});
    ASSERT_EQ(st->step(), SQLITE_ROW);
    first = st->get();
  }
  auto st = db->prepare_cached("SELECT ?1");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->get(), first);
  ASSERT_EQ(st->step(), SQLITE_ROW);
  EXPECT_TRUE(st->is_null(0)) << "bindings are cleared when a cached statement goes back";
  auto bad = db->prepare_cached("SELEC nothing");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("syntax error"), std::string::npos);
}

TEST(Database, SetUpOpensTheFileInTheDataFolder) {
  test::Headless app;
  // The command needs a working database, so its success together with the file in the data folder
  // shows that start-up opened that file.
  auto stats = app.call("get_db_stats_cmd");
  ASSERT_EQ(stats["ok"], true) << stats;
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "talvo.db"));
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo::store
