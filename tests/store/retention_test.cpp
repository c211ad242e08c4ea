// Retention periods, the clean-up run, its threads; statistics, vacuum,
// backups and the router-history files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "store/maintenance.hpp"
#include "store/retention.hpp"
#include "store/router_history.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"
#include "store_support.hpp"

namespace talvo::store {
namespace {

using testing::exec;
using testing::scalar;
using testing::StoreTest;
using testing::text_of;

// A fixed present moment in milliseconds. The tests pass it to the clean-up in place of the system
// clock, so the age of a row is exact and a row can be put one millisecond from the cut-off.
constexpr std::int64_t kNow = 1767261600000;

// Takes a double so that a test can use part of a day: days_ago(13.5) lies half a day after the
// 14-day cut-off. The product is cut to whole milliseconds before it is subtracted.
std::int64_t days_ago(double d) { return kNow - static_cast<std::int64_t>(d * kDayMs); }

// Leaves end_time unset, so the session counts as open and adds nothing to the summed durations. A
// failed ASSERT ends this helper but not the test that called it.
void add_session(Database& db, const std::string& id, const std::string& type, std::int64_t start) {
  SessionRow r;
  r.id = id;
  r.device_id = "dish";
  r.start_time = start;
  r.type = type;
  ASSERT_TRUE(insert_session_row(db, r).ok());
}

// Writes one row to each of three tables, so a call whose rows are all pruned adds 3 to the
// deletion count. The session id needs no matching sessions row, which is how the tests make
// orphaned rows.
void add_rows(Database& db, std::optional<std::string> session, std::int64_t ts) {
  ASSERT_TRUE(insert_telemetry_samples(db, "dish", {TelemetrySample{.timestamp = ts, .session_id = session}}).ok());
  ASSERT_TRUE(insert_ping_samples(
                  db, "dish", {PingSample{.timestamp = ts, .session_id = session, .address = "a", .target_key = "k"}})
                  .ok());
  ASSERT_TRUE(insert_router_snapshots(db, "dish", session, {{ts, "{}"}}).ok());
}

// Without a stored row the getters answer their defaults, 14 for samples and 0 for sessions. Each
// period has its own row in the sessions table, and setting one again updates that row.
TEST_F(StoreTest, PeriodsAreStoredAsSystemRows) {
  EXPECT_EQ(get_retention_days(*db), 14);
  EXPECT_EQ(get_session_retention_days(*db), 0);
  ASSERT_TRUE(set_retention_days(*db, 30).ok());
  ASSERT_TRUE(set_session_retention_days(*db, 90).ok());
  EXPECT_EQ(get_retention_days(*db), 30);
  EXPECT_EQ(get_session_retention_days(*db), 90);
  // The whole row is compared as one string. COALESCE turns a NULL name into the word null, so it
  // can't be mistaken for an empty name.
  EXPECT_EQ(text_of(*db,
                    "SELECT printf('%s|%s|%d|%s|%s|%s|%d', device_id, COALESCE(name, 'null'), start_time,"
                    " status, type, summary_json, polling_interval_ms) FROM sessions WHERE id = '__retention_config'"),
            "__system|null|0|system|system|30|1000");
  // A negative period is stored unchanged. The count of 2 below is one row for each period,
  // although the first has now been set twice.
  ASSERT_TRUE(set_retention_days(*db, -3).ok());
  EXPECT_EQ(text_of(*db, "SELECT summary_json FROM sessions WHERE id = '__retention_config'"), "-3");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions"), 2);

  struct Case {
    const char* stored;
    int days;
  };
  // What a damaged row reads as: text without a leading number gives 0, which turns the pruning of
  // samples off, while NULL and a number too large for a 32-bit int fall back to 14. Leading
  // blanks are skipped, so ' 7' is 7.
  for (const Case& c : {Case{"'abc'", 0}, Case{"NULL", 14}, Case{"'99999999999'", 14}, Case{"' 7'", 7}}) {
    exec(*db, std::string("UPDATE sessions SET summary_json = ") + c.stored + " WHERE id = '__retention_config'");
    EXPECT_EQ(get_retention_days(*db), c.days) << c.stored;
  }
}

// The rows lie on both sides of the 14-day cut-off, in a manual session, in automatic ones and in
// none, so that each rule of the clean-up has a row it must delete or keep.
TEST_F(StoreTest, CleanUpRemovesOldRowsOutsideSessionsAndOldAutomaticSessions) {
  add_rows(*db, std::nullopt, days_ago(13));
  add_rows(*db, std::nullopt, days_ago(15));
  add_session(*db, "sess_manual", "manual", days_ago(20));
  add_rows(*db, std::string("sess_manual"), days_ago(20));
  add_session(*db, "auto_old_dish", "auto", days_ago(16));
  add_rows(*db, std::string("auto_old_dish"), days_ago(16));
  add_rows(*db, std::string("auto_old_dish"), days_ago(13.5));  // after the cut-off: stays for now
  ASSERT_TRUE(insert_session_marker(*db, NewMarker{.session_id = "auto_old_dish", .timestamp = 1, .type = "x"}).ok());
  add_session(*db, "auto_new_dish", "auto", days_ago(2));
  add_rows(*db, std::string("auto_new_dish"), days_ago(2));
  // Rows of an automatic session deleted earlier, by the user or by a run.
  add_rows(*db, std::string("auto_gone_dish"), days_ago(17));
  // Router metrics have a shorter limit of their own, between 47 and 49 hours, which doesn't
  // depend on the retention period. The older of these two rows goes and the newer one stays.
  ASSERT_TRUE(insert_router_metrics(*db, "dish",
                                    {RouterMetricsRow{.timestamp = kNow - 49 * 3'600'000},
                                     RouterMetricsRow{.timestamp = kNow - 47 * 3'600'000}})
                  .ok());

  auto deleted = run_retention_cleanup(*db, get_retention_days(*db), kNow);
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  // 3 outside sessions + 1 automatic session + 3 of its old rows + 3 orphaned rows.
  EXPECT_EQ(*deleted, 10);
  // The 13-day row is left and the 15-day row is gone. The next two checks show the 20-day row of
  // the manual session kept, and the 13.5-day row outliving its deleted automatic session.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE session_id IS NULL"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE session_id = 'sess_manual'"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE session_id = 'auto_old_dish'"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM ping_samples WHERE session_id = 'auto_gone_dish'"), 0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM router_snapshots WHERE session_id = 'auto_gone_dish'"), 0);
  // The list is exact, so it also shows that reading the period with get_retention_days left no
  // configuration row behind.
  EXPECT_EQ(text_of(*db, "SELECT group_concat(id, ',') FROM (SELECT id FROM sessions ORDER BY id)"),
            "auto_new_dish,sess_manual");
  // The marker went with its session, and one router metrics row went too. Neither is part of the
  // 10 reported above.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM session_markers"), 0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM router_metrics"), 1);
  EXPECT_EQ(scalar(*db, "PRAGMA freelist_count"), 0) << "freed pages go back to the file system";

  // A second run at the same moment finds nothing. The 13.5-day row has lost its session by now,
  // but it is still younger than the cut-off, so being orphaned is not enough to delete it.
  auto rerun = run_retention_cleanup(*db, 14, kNow);
  ASSERT_TRUE(rerun.ok());
  EXPECT_EQ(*rerun, 0);
}

// A period of zero or less means that samples are kept for good, here even at 400 days. The router
// metrics row of three days still goes, and the result stays 0 because such rows are not counted.
TEST_F(StoreTest, ZeroOrNegativeDaysPruneOnlyRouterMetrics) {
  for (int days : {0, -5}) {
    add_rows(*db, std::nullopt, days_ago(400));
    ASSERT_TRUE(insert_router_metrics(*db, "dish", {RouterMetricsRow{.timestamp = days_ago(3)}}).ok());
    auto n = run_retention_cleanup(*db, days, kNow);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0) << days;
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM router_metrics"), 0) << days;
  }
  // One telemetry row from each pass of the loop; neither pass removed the row of the pass before.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples"), 2);
}

// More rows than many chunks hold, seven to a timestamp so that ties
// straddle the ends of chunks, among them a manual session's rows (kept)
// and an orphaned automatic session's (deleted); a row just before the
// cut-off goes, one at it stays.
TEST_F(StoreTest, LargeCleanUpWorksInChunks) {
  std::vector<TelemetrySample> v;
  for (int i = 0; i < 120'000; ++i) {
    // Integer division gives seven neighbouring rows the same timestamp. The last offset is
    // 119,999 / 7 = 17,142 ms, about 17 seconds, so the whole batch stays far older than the
    // cut-off.
    TelemetrySample s{.timestamp = days_ago(20) + i / 7, .download = 1};
    // One row in ten goes to each of the two ids, 12,000 rows apiece, which leaves 96,000 without
    // a session. Neither id has a row in sessions, so the id itself must decide which rows are
    // kept and which count as orphaned.
    if (i % 10 == 3) s.session_id = "sess_kept";
    if (i % 10 == 6) s.session_id = "auto_gone";
    v.push_back(s);
  }
  // The pair around the limit: the comparison is strict, so a row one millisecond older than 14
  // days is deleted and a row of exactly 14 days is not.
  v.push_back(TelemetrySample{.timestamp = days_ago(14) - 1});
  v.push_back(TelemetrySample{.timestamp = days_ago(14)});
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", v).ok());
  add_rows(*db, std::nullopt, days_ago(1));
  auto n = run_retention_cleanup(*db, 14, kNow);
  ASSERT_TRUE(n.ok());
  // The rows without a session, the orphaned automatic ones, and the single row just past the
  // cut-off.
  EXPECT_EQ(*n, 96'000 + 12'000 + 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE session_id = 'sess_kept'"), 12'000);
  // The row exactly at the cut-off and the one-day-old row from add_rows. With the 12,000 kept
  // session rows they make up the 12,002 below.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE session_id IS NULL"), 2);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples"), 12'002);
}

// Files made before auto_vacuum came first in the pragmas have it NONE; there
// an incremental step frees nothing, and a clean-up that waits for the free
// list to empty never ends. The first clean-up converts the file once.
TEST(RetentionVacuum, AFileWithoutAutoVacuumIsConvertedOnceAndNeverSpins) {
  test::TempDir dir;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "talvo.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE made_before(x INTEGER);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto db = testing::open_in(dir.path());
  ASSERT_TRUE(db);
  // Checks the set-up: if opening the file had already converted it, the rest of the test would
  // prove nothing about the clean-up.
  ASSERT_EQ(scalar(*db, "PRAGMA auto_vacuum"), 0);
  std::vector<TelemetrySample> v;
  v.reserve(20'000);
  for (int i = 0; i < 20'000; ++i) v.push_back(TelemetrySample{.timestamp = days_ago(20) + i, .download = 1});
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", v).ok());

  // The first pass covers the clean-up that converts the file, the second a clean-up on the
  // converted file. Both must end with an empty free list.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The first run deleted all 20,000 rows, so the second needs them again to have pages to free.
    if (run == 1) {
      ASSERT_TRUE(insert_telemetry_samples(*db, "dish", v).ok());
    }
    const auto started = std::chrono::steady_clock::now();
    auto n = run_retention_cleanup(*db, 14, kNow);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, 20'000);
    EXPECT_LT(took, std::chrono::seconds{10});
    EXPECT_EQ(scalar(*db, "PRAGMA auto_vacuum"), 2);  // incremental
    EXPECT_EQ(scalar(*db, "PRAGMA freelist_count"), 0);
  }
}

// A reader (a chart query) that asks for the connection while a large
// clean-up runs gets it after at most the chunk that holds it now.
TEST_F(StoreTest, CleanUpYieldsToReadersBetweenChunks) {
  std::vector<TelemetrySample> v;
  v.reserve(150'000);
  for (int i = 0; i < 150'000; ++i) v.push_back(TelemetrySample{.timestamp = days_ago(20) + i, .download = 1});
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", v).ok());
  std::atomic<bool> done{false};
  // The clean-up runs on its own thread while the test thread plays the reader. Setting done after
  // the call returns is what ends the reading loop.
  std::thread cleanup([&] {
    EXPECT_TRUE(run_retention_cleanup(*db, 14, kNow).ok());
    done = true;
  });
  std::uint64_t worst = 0;
  int reads = 0;
  while (!done) {
    // The chunk counter is read before asking for the lock and again once the lock is held, so the
    // difference is the number of chunks counted during the wait. Going from 4 to 5 is the one
    // chunk allowed; 6 would mean the clean-up took the lock again ahead of the reader.
    const std::uint64_t before = retention_chunks_run();
    {
      // The lock is held while the statement is prepared, bound and stepped. Because st is
      // declared after it, the statement is destroyed first, while the connection is still held.
      auto lock = db->lock();
      worst = std::max(worst, retention_chunks_run() - before);
      auto st = db->prepare_cached("SELECT COUNT(*) FROM telemetry_samples WHERE timestamp > ?1");
      ASSERT_TRUE(st.ok());
      st->bind(1, days_ago(1));
      st->step();
    }
    ++reads;
    // The pause leaves the connection free between reads, so the clean-up can make progress.
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  cleanup.join();
  // Without at least one read, worst would still be 0 and the check below would pass without
  // testing anything.
  EXPECT_GT(reads, 0);
  EXPECT_LE(worst, 1u) << "a reader waited through " << worst << " chunks";
}

// The statistics are one moment: the sessions counted are the sessions whose
// durations are summed, while sessions are being added.
TEST_F(StoreTest, StatisticsAreReadUnderOneHold) {
  std::atomic<bool> done{false};
  // Each session lasts 2000 - 1000 = 1000 ms, so at any one moment the total duration is exactly
  // the session count times 1000.
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      SessionRow r;
      r.id = "s" + std::to_string(i);
      r.device_id = "dish";
      r.start_time = 1000;
      r.end_time = 2000;
      // A failed insert leaves the loop instead of the thread function, so done is still set and
      // the reading loop ends.
      if (!insert_session_row(*db, r).ok()) break;
      std::this_thread::yield();
    }
    done = true;
  });
  int mixed = 0, reads = 0;
  while (!done) {
    auto stats = Json::parse(db_stats_json(*db));
    ++reads;
    // If the count were read as 5 and a session arrived before the sum was taken, the answer would
    // hold 6000 instead of 5000 and be counted as mixed.
    if (stats["totalSessionDurationMs"].get<std::int64_t>() != stats["sessionCount"].get<std::int64_t>() * 1000)
      ++mixed;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(mixed, 0) << "of " << reads << " answers";
}

// A trigger makes the ping deletion fail, which shows the order of the steps: telemetry is already
// gone, the ping step reports the error, and the router snapshots after it are not reached. The
// database's own message follows the name of the step.
TEST_F(StoreTest, FailedDeletionAnswersItsMessage) {
  add_rows(*db, std::nullopt, days_ago(20));
  exec(*db, "CREATE TRIGGER keep_pings BEFORE DELETE ON ping_samples BEGIN SELECT RAISE(ABORT, 'locked'); END");
  auto r = run_retention_cleanup(*db, 14, kNow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Retention ping cleanup failed: locked");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples"), 0) << "earlier deletions stay done";
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM router_snapshots"), 1);
}

TEST(RetentionThreads, DailyLoopRunsAfterEachPause) {
  // The loop works on the shared connection: give it its own data folder.
  test::TempDir home;
  test::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  test::ScopedEnv h("HOME", home.path().string());
  auto db = get_db();
  ASSERT_TRUE(db.ok()) << db.error();
  // These two functions take no time argument, so the rows must be old by the system clock; kNow
  // would not do here.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  add_rows(**db, std::nullopt, now - 20 * kDayMs);
  startup_retention_cleanup();
  EXPECT_EQ(scalar(**db, "SELECT COUNT(*) FROM telemetry_samples"), 0);

  // The start-up run emptied the table, so the loop gets a fresh old row of its own to delete.
  add_rows(**db, std::nullopt, now - 20 * kDayMs);
  std::atomic<int> passes{0};
  // The callback decides whether the loop goes on. It answers true for 0 and 1 and false for 2, so
  // it is asked three times and passes ends at 3. The pause of 5 ms takes the place of a day.
  daily_retention_loop(std::chrono::milliseconds(5), [&] { return passes++ < 2; });
  EXPECT_EQ(passes.load(), 3);
  EXPECT_EQ(scalar(**db, "SELECT COUNT(*) FROM telemetry_samples"), 0);
}

// With no rows there is no oldest or newest timestamp, so both are null, not 0, while the summed
// duration is 0. The file size is above zero even then, because the tables already exist.
TEST_F(StoreTest, StatisticsOfEmptyAndFilledDatabases) {
  auto stats = Json::parse(db_stats_json(*db));
  EXPECT_EQ(stats["telemetryCount"], 0);
  EXPECT_TRUE(stats["oldestTimestamp"].is_null());
  EXPECT_TRUE(stats["newestTimestamp"].is_null());
  EXPECT_EQ(stats["retentionDays"], 14);
  EXPECT_EQ(stats["totalSessionDurationMs"], 0);
  EXPECT_GT(stats["dbSizeBytes"].get<std::int64_t>(), 0);

  // This adds a configuration row to the sessions table. The sessionCount of 2 expected below
  // shows that such rows are left out of the statistics.
  ASSERT_TRUE(set_retention_days(*db, 7).ok());
  add_session(*db, "open", "manual", 100);
  // The only session with an end, so the expected total is 4000 - 1000 = 3000; the open session
  // adds nothing.
  SessionRow closed;
  closed.id = "closed";
  closed.device_id = "d";
  closed.start_time = 1000;
  closed.end_time = 4000;
  ASSERT_TRUE(insert_session_row(*db, closed).ok());
  add_rows(*db, std::nullopt, 50);
  add_rows(*db, std::nullopt, 70);
  std::string text = db_stats_json(*db);
  // The raw text is compared, which fixes the order of the keys as well as their values. It is cut
  // before dbSizeBytes because the size of the file is not known in advance.
  EXPECT_EQ(text.substr(0, text.find("\"dbSizeBytes\"")),
            R"({"telemetryCount":2,"pingCount":2,"sessionCount":2,"markerCount":0,"outageCount":0,)"
            R"("oldestTimestamp":50,"newestTimestamp":70,)");
  EXPECT_NE(text.find(R"("retentionDays":7,"totalSessionDurationMs":3000})"), std::string::npos) << text;
}

TEST_F(StoreTest, BackupHoldsEveryCommittedRow) {
  add_rows(*db, std::nullopt, 1);
  // A second connection with one committed and one open transaction.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "talvo.db").c_str(), &other), SQLITE_OK);
  // The first insert commits by itself and must be in the backup. The third row stays in an open
  // transaction while the backups are made, so they have to succeed beside a pending write and
  // leave that row out.
  ASSERT_EQ(sqlite3_exec(other,
                         "INSERT INTO telemetry_samples (timestamp, device_id) VALUES (2, 'other');"
                         "BEGIN; INSERT INTO telemetry_samples (timestamp, device_id) VALUES (3, 'uncommitted');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  test::TempDir downloads;
  test::write_file(downloads / "talvo-backup-2026-01-05.db", "old copy");
  // 5 January 2026 at noon, local time.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0. A tm_isdst of -1 lets mktime work out whether
  // summer time applies.
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  auto at = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  // The day's name is taken by an earlier copy: it is kept, and each new
  // backup of the day gets a name of its own, readable by the owner only
  // whatever the umask.
  const mode_t umask_before = ::umask(022);
  auto name = export_db_backup(*db, downloads.path(), at);
  auto third = export_db_backup(*db, downloads.path(), at);
  ::umask(umask_before);
  ASSERT_TRUE(name.ok()) << name.error();
  ASSERT_TRUE(third.ok()) << third.error();
  // The plain name counts as the first copy of the day, so numbering starts at 2.
  EXPECT_EQ(*name, "talvo-backup-2026-01-05 (2).db");
  EXPECT_EQ(*third, "talvo-backup-2026-01-05 (3).db");
  EXPECT_EQ(test::read_file(downloads / "talvo-backup-2026-01-05.db"), "old copy");
  for (const auto& made : {*name, *third}) {
    struct stat st {};
    ASSERT_EQ(::stat((downloads / made).c_str(), &st), 0) << made;
    // The mask removes the file type bits, leaving the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << made;
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // Nothing but the three copies is left in the folder.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(downloads.path())) {
    (void)e;
    ++entries;
  }
  // Also shows that making a backup leaves no temporary or journal file beside it.
  EXPECT_EQ(entries, 3u);

  // A missing Downloads folder is created; one that cannot be is named.
  auto fresh = export_db_backup(*db, downloads / "new" / "Downloads", at);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_TRUE(std::filesystem::exists(downloads / "new" / "Downloads" / *fresh));
  // A regular file stands where a parent folder is needed, so the folder can't be created.
  // Searching backwards from position 0 makes rfind a test for a prefix; the rest of the message
  // depends on the system.
  test::write_file(downloads / "a-file", "x");
  auto blocked = export_db_backup(*db, downloads / "a-file" / "Downloads", at);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Failed to create Downloads folder: ", 0), 0u) << blocked.error();
  // The copy is opened as a store of its own. The rows with timestamps 1 and 2 are there in order,
  // and the uncommitted third is not.
  auto copy = Database::open(downloads / *name);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(text_of(**copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text_of(**copy,
                    "SELECT group_concat(device_id, ',') FROM (SELECT device_id FROM telemetry_samples"
                    " ORDER BY timestamp)"),
            "dish,other");
}

// Searching for the text at position 0 proves that afterBytes comes first, which the parsed object
// could not show. The file must still be in incremental mode (2) after the vacuum.
TEST_F(StoreTest, VacuumReportsBothSizesInSortedOrder) {
  auto r = vacuum_db(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  auto j = Json::parse(*r);
  EXPECT_EQ(r->rfind("{\"afterBytes\":", 0), 0u) << *r;
  EXPECT_GT(j["beforeBytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(scalar(*db, "PRAGMA auto_vacuum"), 2);
}

// Loading a history that was never saved answers an empty JSON array and does not create the
// folder.
TEST(RouterHistory, RoundTripAndIdRule) {
  test::TempDir data;
  const auto dir = data / "router-history";
  EXPECT_EQ(*load_router_history(dir, "r1"), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir));

  // The content is not JSON as a whole and holds a two-byte UTF-8 character, a newline and a tab.
  // It must come back byte for byte, so saving neither parses nor reformats it.
  const std::string bytes = "not json \xc3\xa9\n\t{\"a\":[1,2]}";
  ASSERT_TRUE(save_router_history(dir, "r1", bytes).ok());
  EXPECT_EQ(*load_router_history(dir, "r1"), bytes);
  // The extension is added even when the id already ends in it, so the ids r1 and r1.json keep
  // separate files.
  ASSERT_TRUE(save_router_history(dir, "r1.json", "x").ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "r1.json.json"));
  // A saved empty history reads back as empty text, which is different from the [] of a missing
  // one.
  ASSERT_TRUE(save_router_history(dir, "empty", "").ok());
  EXPECT_EQ(*load_router_history(dir, "empty"), "");

  // These two bytes are not valid UTF-8, and such a file is reported as an error instead of being
  // returned.
  test::write_file(dir / "bad.json", "\xff\xfe");
  auto bad = load_router_history(dir, "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Failed to read router history: ", 0), 0u);

  test::TempDir fresh;
  const auto fresh_dir = fresh / "router-history";
  // The last id contains a NUL, so its length of 3 is given; without it the string would end after
  // the first letter and be a valid id. The id is checked before anything is written, which is why
  // the folder must not exist at the end.
  for (const std::string& id : {std::string(""), std::string("a/b"), std::string("x..y"), std::string("a\0b", 3)}) {
    Status s = save_router_history(fresh_dir, id, "data");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Invalid router_id");
    auto l = load_router_history(fresh_dir, id);
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error(), "Invalid router_id");
  }
  EXPECT_FALSE(std::filesystem::exists(fresh_dir));
}

// Links planted in the data folder lead nowhere: neither a linked file nor a
// linked folder is read.
TEST(RouterHistory, PlantedLinksAreNotFollowed) {
  test::TempDir data;
  const auto secret = data / "secret.txt";
  test::write_file(secret, "private");
  const auto dir = data / "router-history";
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(secret, dir / "r1.json");
  test::TempDir other;
  test::write_file(other / "r2.json", "private");
  std::filesystem::create_symlink(other.path(), data / "linked-history");
  // The first pair has a real folder with a linked file in it, the second a linked folder with a
  // real file in it. Both must give a read error, not the [] of a missing history.
  for (const auto& [folder, id] : {std::pair{dir, "r1"}, std::pair{data / "linked-history", "r2"}}) {
    auto r = load_router_history(folder, id);
    // The value of r is streamed only when the assertion fails, and then r does hold one.
    ASSERT_FALSE(r.ok()) << id << " read " << *r;
    EXPECT_EQ(r.error().rfind("Failed to read router history: ", 0), 0u) << r.error();
  }
}

// The same operations, called by command name. A reply carries ok and value, and when a command is
// refused, value holds the error message.
TEST(MaintenanceCommands, RepliesThroughTheHost) {
  test::Headless app;
  EXPECT_EQ(app.call("get_session_retention_config")["value"], 0);
  Json cleanup = app.call("run_retention_cleanup_cmd");
  ASSERT_EQ(cleanup["ok"], true) << cleanup;
  std::string text = cleanup["value"];
  // The reply joins both file sizes with the number of deleted rows, its keys in alphabetical
  // order. A new store has nothing to prune, so deletedRows is 0.
  EXPECT_EQ(text.find("{\"afterBytes\":"), 0u) << text;
  EXPECT_NE(text.find(",\"beforeBytes\":"), std::string::npos);
  EXPECT_NE(text.find(",\"deletedRows\":0}"), std::string::npos) << text;
  // A fractional number of days is refused, not rounded.
  EXPECT_EQ(app.call("set_retention_config", {{"days", 1.5}})["ok"], false);

  Json backup = app.call("export_db_backup_cmd");
  ASSERT_EQ(backup["ok"], true) << backup;
  EXPECT_TRUE(std::filesystem::exists(app.downloads_dir() / backup["value"].get<std::string>()));

  EXPECT_EQ(app.call("save_router_history", {{"routerId", "r1"}, {"data", "{\"t\":1}"}})["ok"], true);
  EXPECT_EQ(app.call("load_router_history", {{"routerId", "r1"}})["value"], "{\"t\":1}");
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "router-history" / "r1.json"));
  // The id rule holds through the host as well: the slash and the two dots are refused with the
  // same message that the direct call gives.
  EXPECT_EQ(app.call("save_router_history", {{"routerId", "../x"}, {"data", ""}})["value"], "Invalid router_id");
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo::store
