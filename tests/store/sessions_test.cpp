// Session records, the session list, deletion, crash recovery, markers and
// the per-session reads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <tuple>
#include <vector>

#include "store/session_data.hpp"
#include "store/session_list.hpp"
#include "store/session_overview.hpp"
#include "store/session_samples.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"
#include "store_support.hpp"

namespace talvo::store {
namespace {

using testing::exec;
using testing::scalar;
using testing::StoreTest;
using testing::text_of;

// Builds the least a session needs: an id, a start time and the device "dish". The other fields
// keep SessionRow's own defaults, and the tests below rely on these: no name, no end time, status
// "recording", type "manual". A test that needs something else sets it on the returned copy before
// the insert.
SessionRow row(std::string id, std::int64_t start) {
  SessionRow r;
  r.id = std::move(id);
  r.device_id = "dish";
  r.start_time = start;
  return r;
}

TEST_F(StoreTest, SessionRowColumnRules) {
  // The helper leaves the polling interval unset, and it must be stored as NULL rather than 0.
  // COALESCE turns that NULL into the text 'null', so that a text read can tell the two apart.
  ASSERT_TRUE(insert_session_row(*db, row("s1", 100)).ok());
  EXPECT_EQ(text_of(*db, "SELECT COALESCE(polling_interval_ms, 'null') FROM sessions WHERE id = 's1'"), "null");

  // The same id with another start time and name. The insert has to be refused, not turned into a
  // replace or an update, so start_time must still be 100 afterwards and not 999.
  auto dup = row("s1", 999);
  dup.name = "other";
  auto again = insert_session_row(*db, dup);
  ASSERT_FALSE(again.ok());
  // rfind with position 0 can match at the very start alone, so this is a "starts with" test.
  // SQLite's message goes on with the table and column, which this check leaves open.
  EXPECT_EQ(again.error().rfind("Insert session failed: UNIQUE constraint failed", 0), 0u) << again.error();
  EXPECT_EQ(scalar(*db, "SELECT start_time FROM sessions WHERE id = 's1'"), 100);

  auto got = get_session_row(*db, "s1");
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  EXPECT_FALSE((*got)->name.has_value()) << "no default name at this level";
  EXPECT_EQ((*got)->status, "recording");
  // A missing row is a successful read with an empty optional, not an error. Callers therefore
  // have two things to check: ok() for the read, then has_value() for the row.
  auto none = get_session_row(*db, "nope");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The trace shows which statement each update runs.
  std::vector<std::string> statements;
  // The callback receives the running statement in p and the vector in ctx. sqlite3_sql gives the
  // text with its ? placeholders still in place, so the expected strings below depend on the
  // chosen columns and their order, not on the bound values.
  sqlite3_trace_v2(
      db->raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
        return 0;
      },
      &statements);
  struct Case {
    SessionUpdate update;
    std::string sql;  // "" when no statement may run
  };
  // Only the fields that are set may appear in the SET list. Writing the unset ones as NULL would
  // wipe what an earlier update stored, and with no field at all there is no valid UPDATE to run,
  // so nothing may reach SQLite.
  const Case cases[] = {
      {SessionUpdate{}, ""},
      {SessionUpdate{.status = "complete", .end_time = 500, .summary_json = "{\"dataPoints\":3}"},
       "UPDATE sessions SET status = ?, end_time = ?, summary_json = ? WHERE id = ?"},
      {SessionUpdate{.name = "Roof", .polling_interval_ms = 2000, .start_time = 50},
       "UPDATE sessions SET name = ?, polling_interval_ms = ?, start_time = ? WHERE id = ?"},
  };
  for (const auto& c : cases) {
    // Without this the statement of the previous case would still be in the vector, and both the
    // empty check and the exact comparison would fail.
    statements.clear();
    ASSERT_TRUE(update_session_fields(*db, "s1", c.update).ok());
    if (c.sql.empty())
      EXPECT_TRUE(statements.empty());
    else
      EXPECT_EQ(statements, std::vector<std::string>{c.sql});
  }
  // An event mask of 0 turns the trace off. The connection belongs to the fixture and outlives the
  // local vector, so the callback must not keep a pointer to it.
  sqlite3_trace_v2(db->raw(), 0, nullptr, nullptr);
  // One row holds the values of both updates: status, end time and summary come from the second
  // case, name, interval and start time from the third. The third therefore left the second's
  // columns alone. The start time also moved from 100 to 50, so it can be changed after the
  // insert.
  EXPECT_EQ(text_of(*db,
                    "SELECT printf('%s|%d|%s|%s|%d|%d', status, end_time, summary_json, name,"
                    " polling_interval_ms, start_time) FROM sessions WHERE id = 's1'"),
            "complete|500|{\"dataPoints\":3}|Roof|2000|50");
  // Updating an unknown id succeeds, as an UPDATE that matches no row does in SQL. The count shows
  // that it did not create the session either.
  ASSERT_TRUE(update_session_fields(*db, "missing", SessionUpdate{.status = "complete"}).ok());
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions"), 1);
}

TEST(AutoSession, IdAndNameUseTheLocalDateInEnglish) {
  test::ScopedEnv tz("TZ", "Pacific/Auckland");
  // A German locale would turn month names from the C library into "Januar". The expected names
  // stay English whatever the environment says.
  test::ScopedEnv lang("LC_ALL", "de_DE.UTF-8");
  tzset();
  // 2026-01-04T12:30:00Z is already 5 January in Auckland (UTC+13).
  auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767529800000));
  // The id carries the local date with padded month and day, then the device id. The name writes
  // the same day without padding. Both must use local time: at this instant the UTC date is still
  // 4 January.
  EXPECT_EQ(auto_session_id(at, "ut01"), "auto_2026-01-05_ut01");
  EXPECT_EQ(auto_session_name(at), "5 January 2026");
  // 300 days after 4 January 12:30 UTC is 31 October 12:30 UTC, which in Auckland, on summer time,
  // is 1 November 01:30. So the month as well as the day depends on the local zone here.
  auto later = at + std::chrono::hours(24 * 300);
  EXPECT_EQ(auto_session_name(later), "1 November 2026");
  tzset();
}

TEST_F(StoreTest, SessionListExcludesSystemRowsAndCountsSamples) {
  // Settings are kept as rows of the sessions table, with a reserved id starting with two
  // underscores. With nothing else stored, the list must be an empty array.
  exec(*db,
       "INSERT INTO sessions (id, device_id, start_time, status, type, summary_json) VALUES"
       " ('__retention_config', '__system', 0, 'system', 'system', '14'),"
       " ('__session_retention_config', '__system', 0, 'system', 'system', '0')");
  auto only_system = list_sessions_json(*db);
  ASSERT_TRUE(only_system.ok());
  EXPECT_EQ(*only_system, "[]");

  auto open = row("sess_1_abc", 1000);
  // This row has the ordinary type and status of the helper, yet it is missing from the expected
  // list. The "__" prefix of the id is enough to hide a session, whatever its type.
  auto done = row("__hidden", 500);
  auto named = row("sess_2", 2000);
  // An empty name is a name: it comes back as "". The "Untitled Session" default is for a session
  // whose name is absent, as sess_1_abc shows.
  named.name = "";
  named.end_time = 2600;
  named.status = "complete";
  named.summary_json = "{\"a\":\"b\"}";
  named.terminal_hardware = "rev4";
  for (const auto& r : {open, done, named}) ASSERT_TRUE(insert_session_row(*db, r).ok());
  // One of the two samples has a latitude, so dataPoints is 2 and gpsPoints is 1. The first sample
  // comes 100 ms after the session's start and the last 100 ms before its end, which makes the
  // samples' span (2500 − 2100 = 400) differ from the recording's (2600 − 2000 = 600).
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish",
                                       {TelemetrySample{.timestamp = 2100, .session_id = "sess_2", .gps_lat = 1.0},
                                        TelemetrySample{.timestamp = 2500, .session_id = "sess_2"}})
                  .ok());
  // The newest start comes first, although sess_2 was inserted last. The open session has neither
  // an end nor samples, so its duration is 0 and its endTime null.
  auto list = list_sessions_json(*db);
  ASSERT_TRUE(list.ok());
  // A session's duration is its samples' span, as its summary gives it (the
  // recording ran 600 ms, its samples 400); without samples, end − start.
  EXPECT_EQ(*list,
            R"([{"id":"sess_2","deviceId":"dish","name":"","startTime":2000,"endTime":2600,"status":"complete",)"
            R"("type":"manual","terminalHardware":"rev4","summaryJson":"{\"a\":\"b\"}","dataPoints":2,"gpsPoints":1,)"
            R"("durationMs":400},)"
            R"({"id":"sess_1_abc","deviceId":"dish","name":"Untitled Session","startTime":1000,"endTime":null,)"
            R"("status":"recording","type":"manual","terminalHardware":null,"summaryJson":null,"dataPoints":0,)"
            R"("gpsPoints":0,"durationMs":0}])");
  // The list and the summary must agree on the duration, or the same session would show two
  // lengths.
  EXPECT_EQ(Json::parse(*session_summary_json(*db, "sess_2"))["duration"], 400);
  // The same recording under a new id and without samples, so its duration falls back to 2600 −
  // 2000 = 600.
  named.id = "sess_3";
  ASSERT_TRUE(insert_session_row(*db, named).ok());
  for (const auto& entry : Json::parse(*list_sessions_json(*db)))
    if (entry["id"] == "sess_3") EXPECT_EQ(entry["durationMs"], 600) << "no samples: the recording's own span";
}

// A session is incomplete while its status is "recording", whether its type is manual or auto. The
// "recovered" one is left out. The order is by start time, newest first, and not by insertion: b,
// then a at 0, then d at −1.
TEST_F(StoreTest, IncompleteSessionsNewestFirst) {
  auto a = row("a", 0);
  // An empty device id is reported as a null terminalId, so a reader has one form of "unknown" to
  // deal with.
  a.device_id = "";
  auto b = row("b", 1767529800123);
  b.type = "auto";
  b.name = "5 January 2026";
  b.terminal_hardware = "rev3";
  auto c = row("c", 5);
  c.status = "recovered";
  // One millisecond before the epoch. The conversion has to round down to the earlier second and
  // keep .999; cutting towards zero would give a negative millisecond part or a date in 1970.
  auto d = row("d", -1);
  for (const auto& r : {a, b, c, d}) ASSERT_TRUE(insert_session_row(*db, r).ok());
  auto list = incomplete_sessions_json(*db);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, R"([{"created":"2026-01-04T12:30:00.123Z","id":"b","name":"5 January 2026","status":"recording",)"
                   R"("terminalHardware":"rev3","terminalId":"dish"},)"
                   R"({"created":"1970-01-01T00:00:00.000Z","id":"a","name":"Untitled Session","status":"recording",)"
                   R"("terminalHardware":null,"terminalId":null},)"
                   R"({"created":"1969-12-31T23:59:59.999Z","id":"d","name":"Untitled Session","status":"recording",)"
                   R"("terminalHardware":null,"terminalId":"dish"}])");
}

TEST_F(StoreTest, DeleteRemovesSamplesAndMarkersOnly) {
  ASSERT_TRUE(insert_session_row(*db, row("s", 1)).ok());
  ASSERT_TRUE(insert_session_row(*db, row("keep", 1)).ok());
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish",
                                       {TelemetrySample{.timestamp = 1, .session_id = "s"},
                                        TelemetrySample{.timestamp = 2, .session_id = "keep"}})
                  .ok());
  // Ping samples and tool results carry the session's id too, but they outlive the session: the
  // counts at the end still find one of each under "s".
  ASSERT_TRUE(insert_ping_samples(*db, "dish",
                                  {PingSample{.timestamp = 1, .session_id = "s", .address = "a", .target_key = "k"}})
                  .ok());
  ASSERT_TRUE(insert_session_marker(*db, NewMarker{.session_id = "s", .timestamp = 1, .type = "outage"}).ok());
  ASSERT_TRUE(
      insert_diagnostic_result(
          *db,
          DiagnosticRecord{.device_id = "dish", .session_id = "s", .timestamp = 1, .tool = "ping", .result_json = "{}"})
          .ok());

  // Refused before the real delete runs: an empty id, a slash, a backslash, two dots in a row, and
  // the reserved "__" prefix. The last one keeps a setting stored as a row from being deleted like
  // a session.
  for (const char* id : {"", "a/b", "x..y", "a\\b", "__retention_config"}) {
    Status s = delete_session(*db, id);
    ASSERT_FALSE(s.ok()) << id;
    EXPECT_EQ(s.error(), "Invalid session ID") << id;
  }
  // Deleting an id that has no row succeeds as well, so a repeated delete is harmless to the
  // caller. Session "keep" and its one sample must survive both calls.
  ASSERT_TRUE(delete_session(*db, "s").ok());
  ASSERT_TRUE(delete_session(*db, "never-existed").ok());
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM session_markers"), 0);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM ping_samples WHERE session_id = 's'"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM diagnostic_results WHERE session_id = 's'"), 1);
}

TEST_F(StoreTest, FailureBetweenTheTwoDeletesKeepsSessionAndSamples) {
  ASSERT_TRUE(insert_session_row(*db, row("s", 1)).ok());
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", {TelemetrySample{.timestamp = 1, .session_id = "s"}}).ok());
  // The trigger makes the delete of the session row fail. RAISE(ABORT) undoes just the statement
  // that fired it, so a delete of the samples that had already run would stand unless the two
  // share a transaction that is rolled back. The sample count at the end checks this.
  exec(*db, "CREATE TRIGGER no_delete BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Status s = delete_session(*db, "s");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Delete session failed: refused");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM telemetry_samples WHERE session_id = 's'"), 1);
}

TEST_F(StoreTest, MarkersAreSortedAndTied) {
  ASSERT_TRUE(insert_session_row(*db, row("s", 1)).ok());
  // The later marker is inserted first and so gets the lower id. Sorting by id would put it in
  // front; sorting by timestamp puts it second.
  auto late = insert_session_marker(
      *db,
      NewMarker{
          .session_id = "s", .timestamp = 50, .type = "speed-test", .label = "Test", .gps_lat = 1.5, .gps_lon = 2.5});
  auto early = insert_session_marker(*db, NewMarker{.session_id = "s", .timestamp = 10, .type = "session-start"});
  ASSERT_TRUE(late.ok() && early.ok());
  // A marker needs an existing session row. SQLite enforces foreign keys only on connections that
  // have switched this on, so the error also shows that the store's connection has.
  auto orphan = insert_session_marker(*db, NewMarker{.session_id = "nope", .timestamp = 1, .type = "x"});
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error(), "Insert marker failed: FOREIGN KEY constraint failed");
  auto markers = load_session_markers(*db, "s");
  ASSERT_TRUE(markers.ok());
  ASSERT_EQ(markers->size(), 2u);
  EXPECT_EQ(markers->at(0).id, *early);
  EXPECT_EQ(json::dump(session_marker_json(markers->at(1))),
            R"({"id":)" + std::to_string(*late) +
                R"(,"sessionId":"s","timestamp":50,"type":"speed-test","label":"Test","colorName":null,"icon":null,)"
                R"("gpsLat":1.5,"gpsLon":2.5})");
  ASSERT_TRUE(load_session_markers(*db, "other")->empty());
}

TEST_F(StoreTest, SessionSummary) {
  struct Case {
    std::string name;
    std::vector<TelemetrySample> samples;
    std::string expected;
  };
  // Latency has two rules. The mean counts the stored values as they are, so 30 and −1 give 14.5,
  // while the best latency takes values above zero only: 30 in that case, and null when the only
  // value is 0. A figure with no values at all is null, not 0. The duration is last minus first,
  // 1005 − 5 = 1000.
  const Case cases[] = {
      {"no samples", {}, "null"},
      {"one sample without power",
       {TelemetrySample{.timestamp = 5, .download = 10, .upload = 2, .latency = 0, .drop_rate = 0}},
       R"({"avgDownload":10.0,"avgDropRate":0.0,"avgLatency":0.0,"avgPower":null,"avgUpload":2.0,)"
       R"("bestLatency":null,"dataPoints":1,"duration":0,"peakDownload":10.0,"peakDropRate":0.0,)"
       R"("peakPower":null,"peakUpload":2.0})"},
      {"two samples",
       {TelemetrySample{.timestamp = 5, .download = 10, .latency = 30, .power = 40},
        TelemetrySample{.timestamp = 1005, .download = 30, .latency = -1, .power = 60}},
       R"({"avgDownload":20.0,"avgDropRate":null,"avgLatency":14.5,"avgPower":50.0,"avgUpload":null,)"
       R"("bestLatency":30.0,"dataPoints":2,"duration":1000,"peakDownload":30.0,"peakDropRate":null,)"
       R"("peakPower":60.0,"peakUpload":null})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own session id, as the cases share one database and their samples would
    // otherwise be summed together. No session row is inserted: the summary works from the samples
    // alone.
    std::string id = "sum" + std::to_string(n++);
    auto samples = c.samples;
    for (auto& s : samples) s.session_id = id;
    ASSERT_TRUE(insert_telemetry_samples(*db, "dish", samples).ok());
    auto summary = session_summary_json(*db, id);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(*summary, c.expected) << c.name;
  }
  // At this level a malformed id is not an error; it answers "null" like a session without
  // samples.
  EXPECT_EQ(*session_summary_json(*db, "a/b"), "null");
}

// The exports' read gives each stored sample once, in time order, with its
// own values and position, however the pages fall: two samples of one
// millisecond on a page boundary, absent values, another session's samples
// between them.
TEST_F(StoreTest, SessionSamplesArePagedWithoutLossOrRepeat) {
  // The ids follow this order, 1 to 6. By time, then id, the session "drive" gives 2, 4, 5, 1. Ids
  // 4 and 5 share the millisecond 2000, and id 3 of another session lies between ids 2 and 4. The
  // last sample has no session and must not show up.
  std::vector<TelemetrySample> rows = {
      {.timestamp = 3000, .session_id = "drive", .download = 3.5, .latency = 31, .gps_lat = 53.5, .gps_lon = -9.25},
      {.timestamp = 1000, .session_id = "drive", .download = 1.25, .satellites = 12, .gps_alt = 40},
      {.timestamp = 2000, .session_id = "other", .download = 99},
      {.timestamp = 2000, .session_id = "drive", .upload = 2.5, .drop_rate = 0.5, .power = 41},
      {.timestamp = 2000, .session_id = "drive", .upload = 2.75},
      {.timestamp = 4000, .download = 7},
  };
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", rows).ok());
  const std::vector<std::string> expected = {
      R"({"id":2,"timestamp":1000,"download":1.25,"upload":null,"latency":null,"dropRate":null,"power":null,)"
      R"("satellites":12,"gpsLat":null,"gpsLon":null,"gpsAlt":40.0})",
      R"({"id":4,"timestamp":2000,"download":null,"upload":2.5,"latency":null,"dropRate":0.5,"power":41.0,)"
      R"("satellites":null,"gpsLat":null,"gpsLon":null,"gpsAlt":null})",
      R"({"id":5,"timestamp":2000,"download":null,"upload":2.75,"latency":null,"dropRate":null,"power":null,)"
      R"("satellites":null,"gpsLat":null,"gpsLon":null,"gpsAlt":null})",
      R"({"id":1,"timestamp":3000,"download":3.5,"upload":null,"latency":31.0,"dropRate":null,"power":null,)"
      R"("satellites":null,"gpsLat":53.5,"gpsLon":-9.25,"gpsAlt":null})",
  };
  // Limit 2 puts the page break between the two samples of millisecond 2000. Limits 1, 2 and 4
  // divide the four samples evenly, so the last full page still gives a cursor and one more, empty
  // page ends the read. Limits 5 and 100 finish on the first page.
  for (std::int64_t limit : {1, 2, 3, 4, 5, 100}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::vector<std::string> got;
    std::optional<SampleCursor> after;
    // At most five pages are needed, four of one sample and an empty one. The bound keeps a cursor
    // that does not advance from looping without end; the repeated samples would then fail the
    // comparison.
    for (int page = 0; page < 10; ++page) {
      auto text = session_samples_page_json(*db, "drive", after, limit);
      ASSERT_TRUE(text.ok()) << text.error();
      OJson j = OJson::parse(*text);
      for (const auto& sample : j["samples"]) got.push_back(sample.dump());
      if (j["next"].is_null()) {
        EXPECT_LT(static_cast<std::int64_t>(j["samples"].size()), limit) << "a full page says there may be more";
        break;
      }
      // The cursor needs both parts. With the time alone, a page ending on id 4 would either skip
      // id 5 (later times only) or repeat id 4 (equal times included).
      after = SampleCursor{j["next"]["afterTs"].get<std::int64_t>(), j["next"]["afterId"].get<std::int64_t>()};
    }
    EXPECT_EQ(got, expected);
  }
  auto none = session_samples_page_json(*db, "nobody", std::nullopt, 10);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, R"({"samples":[],"next":null})");
}

// Sessions of several samples whose least, greatest and mean differ in every
// figure, the peaks at neither end: a summary that took a minimum (or the
// first or last sample) for a peak, or counted an absent value in a mean,
// answers otherwise.
TEST_F(StoreTest, SessionSummaryOfSeveralSamplesPerFigure) {
  struct Case {
    std::string name;
    std::vector<TelemetrySample> samples;
    std::string expected;
  };
  // In the first case the absent download is left out of the divisor: (10 + 50 + 30) / 3 = 30,
  // where counting it as 0 would give 22.5. The latency of 0 does count in the mean, (40 + 20 + 0
  // + 60) / 4 = 30, but not as the best, which is 20. In the second, the duration is greatest
  // minus least time, 9000 − 3000 = 6000; last stored minus first stored would be −3000.
  const Case cases[] = {
      {"peaks inside, an absent download and power, a latency of 0",
       {TelemetrySample{.timestamp = 1000, .download = 10, .upload = 5, .latency = 40, .drop_rate = 0.5, .power = 30},
        TelemetrySample{.timestamp = 2000, .download = 50, .upload = 1, .latency = 20, .drop_rate = 2, .power = 60},
        TelemetrySample{.timestamp = 4000, .download = 30, .upload = 9, .latency = 0, .drop_rate = 0, .power = 45},
        TelemetrySample{.timestamp = 7000, .upload = 3, .latency = 60, .drop_rate = 1.5}},
       R"({"avgDownload":30.0,"avgDropRate":1.0,"avgLatency":30.0,"avgPower":45.0,"avgUpload":4.5,)"
       R"("bestLatency":20.0,"dataPoints":4,"duration":6000,"peakDownload":50.0,"peakDropRate":2.0,)"
       R"("peakPower":60.0,"peakUpload":9.0})"},
      {"stored out of time order",
       {TelemetrySample{.timestamp = 9000, .download = 4, .upload = 8, .latency = 35, .drop_rate = 0.25, .power = 52},
        TelemetrySample{.timestamp = 3000, .download = 16, .upload = 2, .latency = 25, .drop_rate = 4, .power = 48},
        TelemetrySample{.timestamp = 6000, .download = 7, .upload = 5, .latency = 45, .drop_rate = 1.75, .power = 50}},
       R"({"avgDownload":9.0,"avgDropRate":2.0,"avgLatency":35.0,"avgPower":50.0,"avgUpload":5.0,)"
       R"("bestLatency":25.0,"dataPoints":3,"duration":6000,"peakDownload":16.0,"peakDropRate":4.0,)"
       R"("peakPower":52.0,"peakUpload":8.0})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "several" + std::to_string(n++);
    ASSERT_TRUE(insert_session_row(*db, row(id, 0)).ok());
    auto samples = c.samples;
    for (auto& s : samples) s.session_id = id;
    ASSERT_TRUE(insert_telemetry_samples(*db, "dish", samples).ok());
    // Read, then read again from what the first read kept: the same answer.
    for (int read = 0; read < 2; ++read) {
      auto summary = session_summary_json(*db, id);
      ASSERT_TRUE(summary.ok()) << summary.error();
      EXPECT_EQ(*summary, c.expected) << "read " << read;
    }
  }
}

// A session's summary, chart and count are read from its samples once, then
// from what was kept, until any of its samples changes: a sample added
// (late flush), one deleted, one moved to another session. Another
// session's samples leave it alone.
TEST_F(StoreTest, KeptSessionFiguresHoldUntilTheSamplesChange) {
  ASSERT_TRUE(insert_session_row(*db, row("kept", 0)).ok());
  ASSERT_TRUE(insert_session_row(*db, row("other", 0)).ok());
  std::vector<TelemetrySample> rows;
  // Twenty samples from 1000 to 20000 ms, with download rising from 10 to 29 and latency falling
  // from 30 to 11. Timestamps are unique within the session, so the changes below can pick out a
  // single sample by its time.
  for (int i = 0; i < 20; ++i)
    rows.push_back({.timestamp = 1000 + i * 1000, .session_id = "kept", .download = 10.0 + i, .latency = 30.0 - i});
  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", rows).ok());

  std::vector<std::string> statements;
  sqlite3_trace_v2(
      db->raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p)));
        return 0;
      },
      &statements);
  // Tells whether a traced statement read the samples. Statements that ask for rows with a
  // latitude are not counted, so reading the positions again does not fail the test; what must be
  // kept is the summary, the chart and the count.
  auto reads_samples = [&] {
    for (const auto& sql : statements)
      if (sql.find("FROM telemetry_samples") != std::string::npos &&
          sql.find("gps_lat IS NOT NULL") == std::string::npos)
        return true;
    return false;
  };
  // The answers of a read of the samples, and whether it read them.
  auto answers = [&] {
    // Clearing here also drops the statements of a change applied just before. "DELETE FROM
    // telemetry_samples" contains the text searched for and would otherwise pass for a read.
    statements.clear();
    auto summary = session_summary_json(*db, "kept");
    auto overview = session_overview_json(*db, "kept", db.get());
    EXPECT_TRUE(summary.ok() && overview.ok());
    Json o = Json::parse(*overview);
    // The parts are read by index below: 0 the summary, 1 the chart, 2 the sample count, 3 whether
    // samples were read. The flag is worked out after both calls above, so it covers the two
    // together.
    return std::make_tuple(*summary, o["chartData"].dump(), o["dataPoints"].get<std::int64_t>(), reads_samples());
  };
  auto first = answers();
  EXPECT_TRUE(std::get<3>(first));
  auto again = answers();
  EXPECT_FALSE(std::get<3>(again)) << "kept: no sample read";
  // Compares the three answers and leaves out the flag, which has to differ between the first and
  // second read.
  EXPECT_EQ(std::tie(std::get<0>(again), std::get<1>(again), std::get<2>(again)),
            std::tie(std::get<0>(first), std::get<1>(first), std::get<2>(first)));

  ASSERT_TRUE(insert_telemetry_samples(*db, "dish", {{.timestamp = 500, .session_id = "other", .download = 99}}).ok());
  EXPECT_FALSE(std::get<3>(answers())) << "another session's sample";

  struct Change {
    std::string name;
    std::function<void()> apply;
    std::int64_t points;
  };
  // The changes build on one another and must stay in this order: 20 + 1 = 21, the late sample
  // deleted gives 20, the one at 1000 moved away gives 19, and the one at 500, stored above for
  // "other", moved in gives 20. They cover insert, delete and update in both directions, including
  // changes made by plain SQL.
  const Change changes[] = {
      {"a late sample",
       [&] {
         ASSERT_TRUE(
             insert_telemetry_samples(*db, "dish", {{.timestamp = 90'000, .session_id = "kept", .download = 500}})
                 .ok());
       },
       21},
      {"a sample deleted", [&] { exec(*db, "DELETE FROM telemetry_samples WHERE timestamp = 90000"); }, 20},
      {"a sample moved away",
       [&] { exec(*db, "UPDATE telemetry_samples SET session_id = 'other' WHERE timestamp = 1000"); }, 19},
      {"a sample moved in",
       [&] { exec(*db, "UPDATE telemetry_samples SET session_id = 'kept' WHERE timestamp = 500"); }, 20},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Makes sure the figures are kept before the change, so a read of the samples afterwards can
    // come only from the change itself.
    auto before = answers();
    c.apply();
    auto after = answers();
    EXPECT_TRUE(std::get<3>(after)) << "read again";
    EXPECT_EQ(std::get<2>(after), c.points);
    // The count alone would not show a stale summary. Moving in the sample at 500, for example,
    // lengthens the duration and raises the peak download to 99.
    EXPECT_NE(std::get<0>(after), std::get<0>(before));
    EXPECT_FALSE(std::get<3>(answers())) << "and kept again";
  }
  sqlite3_trace_v2(db->raw(), 0, nullptr, nullptr);

  // A deleted session takes its kept figures with it.
  ASSERT_TRUE(delete_session(*db, "kept").ok());
  // Kept figures that stayed behind could still answer for a session whose samples are gone; the
  // summary below must be "null" again.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM session_figures WHERE session_id = 'kept'"), 0);
  EXPECT_EQ(*session_summary_json(*db, "kept"), "null");
}

TEST_F(StoreTest, SpeedTestsToolResultsAndSnapshot) {
  // No row for session "s" exists yet, and "ghost" below never gets one: speed tests and tool
  // results accept a session id without a session, unlike markers. The test at 20 is stored before
  // the one at 10, so the expected order shows the sort by time. Absent figures read as null,
  // while a sample count of 0 stays 0.
  ASSERT_TRUE(insert_speed_test_result(*db, SpeedTestResult{.device_id = "dish",
                                                            .session_id = "s",
                                                            .timestamp = 20,
                                                            .router_test_id = 3,
                                                            .download_avg = 120.5,
                                                            .down_samples = 4,
                                                            .up_samples = 0})
                  .ok());
  ASSERT_TRUE(insert_speed_test_result(*db, SpeedTestResult{.device_id = "dish",
                                                            .session_id = "s",
                                                            .timestamp = 10,
                                                            .down_samples = 0,
                                                            .up_samples = 2,
                                                            .duration_ms = 9000})
                  .ok());
  auto tests = session_speed_tests_json(*db, "s");
  ASSERT_TRUE(tests.ok());
  EXPECT_EQ(*tests,
            R"([{"timestamp":10,"routerTestId":null,"downloadAvg":null,"downloadPeak":null,"uploadAvg":null,)"
            R"("uploadPeak":null,"latency":null,"downSamples":0,"upSamples":2,"durationMs":9000,"source":"manual"},)"
            R"({"timestamp":20,"routerTestId":3,"downloadAvg":120.5,"downloadPeak":null,"uploadAvg":null,)"
            R"("uploadPeak":null,"latency":null,"downSamples":4,"upSamples":0,"durationMs":null,"source":"manual"}])");
  EXPECT_EQ(*session_speed_tests_json(*db, "none"), "[]");

  // The parameters and the result are passed through as strings, which is why their quotes are
  // escaped in the answer. A reader has to parse them a second time.
  auto id = insert_diagnostic_result(*db, DiagnosticRecord{.device_id = "dish",
                                                           .session_id = "ghost",
                                                           .timestamp = 3,
                                                           .tool = "dns",
                                                           .target = "example.org",
                                                           .params_json = "{\"type\":\"A\"}",
                                                           .result_json = "{\"ok\":true}"});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(scalar(*db, "SELECT MAX(id) FROM diagnostic_results"), *id);
  EXPECT_EQ(*session_diagnostics_json(*db, "ghost"),
            R"([{"timestamp":3,"tool":"dns","target":"example.org","paramsJson":"{\"type\":\"A\"}",)"
            R"("resultJson":"{\"ok\":true}"}])");

  ASSERT_TRUE(insert_session_row(*db, row("s", 1)).ok());
  // A session without a snapshot and a session that does not exist look the same here: an empty
  // optional.
  EXPECT_FALSE(get_session_snapshot(*db, "s")->has_value());
  EXPECT_FALSE(get_session_snapshot(*db, "unknown")->has_value());
  // A session has one snapshot, and a second save replaces the first. The text comes back exactly
  // as saved, with the space after the colon, so it is not parsed and written again. Saving for an
  // unknown session reports success.
  ASSERT_TRUE(save_session_snapshot(*db, "s", "{\"first\":1}").ok());
  ASSERT_TRUE(save_session_snapshot(*db, "s", "{\"capturedAt\": 5}").ok());
  ASSERT_TRUE(save_session_snapshot(*db, "unknown", "{}").ok());
  EXPECT_EQ(get_session_snapshot(*db, "s")->value(), "{\"capturedAt\": 5}");
}

TEST(SessionCommands, AnswerShapesAndIdRules) {
  test::Headless app;
  struct Case {
    std::string cmd;
    Json args;
    bool ok;
    // The result, or the error text when ok is false. A quoted "[]" or "null" is a string holding
    // JSON text, while nullptr is a JSON null, as for a missing snapshot or a command without a
    // result.
    Json value;
  };
  // The cases run in order against one program, and later ones depend on earlier ones. The
  // retention of 30 days must not appear as a session, and must still be 30 after the attempts to
  // bookmark, update, delete or snapshot under a reserved id. A tool result may omit its session
  // id, but an empty one is refused. The session's marker is gone once the session is deleted.
  const Case cases[] = {
      {"list_sessions_cmd", Json::object(), true, "[]"},
      {"get_incomplete_sessions_cmd", Json::object(), true, "[]"},
      {"set_retention_config", {{"days", 30}}, true, nullptr},
      {"list_sessions_cmd", Json::object(), true, "[]"},
      {"create_session_bookmark",
       {{"id", "sess_1"}, {"deviceId", ""}, {"startTime", 0}, {"name", "Roof"}},
       true,
       nullptr},
      {"create_session_bookmark",
       {{"id", "sess_1"}, {"deviceId", "x"}, {"startTime", 9}},
       false,
       "Insert session failed: UNIQUE constraint failed: sessions.id"},
      {"create_session_bookmark", {{"id", "__mine"}, {"deviceId", "x"}, {"startTime", 9}}, false, "Invalid session ID"},
      {"update_session_bookmark", {{"id", "__retention_config"}, {"summaryJson", "9999"}}, false, "Invalid session ID"},
      {"delete_session_cmd", {{"sessionId", "__retention_config"}}, false, "Invalid session ID"},
      {"save_session_snapshot",
       {{"sessionId", "__retention_config"}, {"snapshotJson", "{}"}},
       false,
       "Invalid session ID"},
      {"get_retention_config", Json::object(), true, 30},
      {"update_session_bookmark", {{"id", "sess_1"}}, true, nullptr},
      {"update_session_bookmark", {{"id", "missing"}, {"name", "x"}}, true, nullptr},
      {"update_session_bookmark", {{"id", "sess_1"}, {"status", "recovered"}}, true, nullptr},
      {"get_incomplete_sessions_cmd", Json::object(), true, "[]"},
      {"get_session_summary", {{"sessionId", "sess_1"}}, true, "null"},
      {"get_session_speed_tests", {{"sessionId", "a/b"}}, false, "Invalid session ID"},
      {"get_session_diagnostics", {{"sessionId", ""}}, false, "Invalid session ID"},
      {"get_session_snapshot", {{"sessionId", "sess_1"}}, true, nullptr},
      {"save_session_snapshot", {{"sessionId", "sess_1"}, {"snapshotJson", "{\"x\":1}"}}, true, nullptr},
      {"get_session_snapshot", {{"sessionId", "sess_1"}}, true, "{\"x\":1}"},
      {"insert_diagnostic_result_cmd",
       {{"deviceId", "d"}, {"sessionId", ""}, {"timestamp", 1}, {"tool", "ping"}, {"resultJson", "{}"}},
       false,
       "Invalid session ID"},
      {"insert_diagnostic_result_cmd",
       {{"deviceId", "d"}, {"timestamp", 1}, {"tool", "ping"}, {"resultJson", "{}"}},
       true,
       1},
      {"insert_session_marker", {{"sessionId", "sess_1"}, {"timestamp", 5}, {"markerType", "outage"}}, true, 1},
      {"get_session_markers_cmd",
       {{"sessionId", "sess_1"}},
       true,
       R"([{"id":1,"sessionId":"sess_1","timestamp":5,"type":"outage","label":null,"colorName":null,"icon":null,)"
       R"("gpsLat":null,"gpsLon":null}])"},
      {"delete_session_cmd", {{"sessionId", "sess_1"}}, true, nullptr},
      {"get_session_markers_cmd", {{"sessionId", "sess_1"}}, true, "[]"},
  };
  for (const auto& c : cases) {
    Json a = app.call(c.cmd, c.args);
    EXPECT_EQ(a["ok"], c.ok) << c.cmd << " " << c.args << " -> " << a;
    EXPECT_EQ(a["value"], c.value) << c.cmd << " " << c.args;
  }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo::store

namespace talvo::store {
namespace {

// A day-long drive (a sample a second, every one with a position) read
// back: while its overview or range is computed, the program answers
// everything else. The canary goes out after the long read and must come
// back before it; run on the main thread, the read would answer first.
TEST(SessionCommands, ADayLongSessionReadHoldsNoOtherCommand) {
  test::Headless app;
  // The day ends one hour (3,600,000 ms) before now and starts 86,400,000 ms earlier, so the
  // samples all lie in the past.
  const std::int64_t end =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      3'600'000;
  const std::int64_t start = end - 86'400'000;
  ASSERT_EQ(
      app.call("create_session_bookmark", {{"id", "sess_day"}, {"deviceId", "ut-drive"}, {"startTime", start}})["ok"],
      true);
  // Eight batches of 10,800 make up the 86,400 samples. The batch must divide the day evenly: the
  // loop checks the limit between batches only, so another size could write samples past the end.
  constexpr int kBatch = 10'800;  // three hours of samples
  for (std::int64_t from = start; from < end; from += kBatch * 1000LL) {
    std::string rows = "[";
    for (int i = 0; i < kBatch; ++i) {
      const std::int64_t ts = from + i * 1000LL;
      // The second of the UTC day, 0 to 86,399, as a double so that the divisions below keep their
      // fractions. Latitude runs from 45 to just under 46 and longitude from 7 to just under 9, so
      // consecutive positions differ slightly; both start over at midnight UTC.
      const double s = static_cast<double>(ts / 1000 % 86'400);
      rows += (i ? ",{" : "{") + std::string("\"timestamp\":") + std::to_string(ts) +
              ",\"sessionId\":\"sess_day\",\"download\":" + std::to_string(120 + s / 1000) +
              ",\"upload\":15.5,\"latency\":" + std::to_string(30 + i % 9) +
              ",\"gpsLat\":" + std::to_string(45 + s / 86'400) + ",\"gpsLon\":" + std::to_string(7 + s / 43'200) +
              ",\"gpsAlt\":200}";
    }
    rows += "]";
    // The command answers with the number of samples written. A batch stored in part would leave
    // less to read and weaken the timing below, so the test stops there.
    Json written = app.call("insert_telemetry_batch_cmd", {{"deviceId", "ut-drive"}, {"samplesJson", rows}});
    ASSERT_EQ(written["value"], kBatch) << written;
  }
  ASSERT_EQ(app.call("update_session_bookmark", {{"id", "sess_day"}, {"status", "complete"}, {"endTime", end}})["ok"],
            true);

  struct Case {
    std::string cmd;
    Json args;
  };
  // The range is given the whole day, from the first sample to the session's end, so both reads
  // have the full set of samples to go through.
  const Case cases[] = {
      {"get_session_overview", {{"sessionId", "sess_day"}}},
      {"get_session_range", {{"sessionId", "sess_day"}, {"fromTs", start}, {"toTs", end}}},
  };
  int id = 50'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Fresh ids for each case, 50001 and 50002, then 50003 and 50004, so an answer can be matched
    // to its command whatever the order of arrival.
    const int long_id = ++id, canary_id = ++id;
    // Both commands go out before either answer is awaited, the long one first. Waiting in between
    // would fix the order of the answers and prove nothing.
    app.send({{"id", long_id}, {"window", "main"}, {"cmd", c.cmd}, {"args", c.args}});
    app.send({{"id", canary_id}, {"window", "main"}, {"cmd", "get_retention_config"}, {"args", Json::object()}});
    std::vector<int> order;
    Json long_answer;
    for (int n = 0; n < 2; ++n) {
      auto line = app.wait_for(
          [&](const Json& l) {
            // Keeps to lines that are answers to these two commands. A line without an id counts
            // as 0, which matches neither.
            return l.contains("ok") && (l.value("id", 0) == long_id || l.value("id", 0) == canary_id);
          },
          std::chrono::seconds{60});
      ASSERT_TRUE(line) << app.stderr_text();
      order.push_back((*line)["id"].get<int>());
      if ((*line)["id"] == long_id) long_answer = *line;
    }
    // The test compares the order of the answers rather than measuring time, so it does not depend
    // on how fast the machine is beyond the 60 seconds allowed for each.
    EXPECT_EQ(order, (std::vector<int>{canary_id, long_id}));
    ASSERT_EQ(long_answer["ok"], true) << long_answer.dump().substr(0, 300);
    // A read that failed early or found nothing could also come back second; the size check rules
    // out such a short answer.
    EXPECT_GT(long_answer["value"].get<std::string>().size(), 10'000u);  // the day's data, not an empty answer
  }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo::store
