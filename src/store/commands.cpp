// The store's front-end commands: argument decoding and the answer shapes;
// the work is done by the modules beside this file.
#include "store/commands.hpp"

#include <chrono>
#include <functional>
#include <future>

#include "common/codes.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/workers.hpp"
#include "store/database.hpp"
#include "store/history.hpp"
#include "store/maintenance.hpp"
#include "store/queries.hpp"
#include "store/retention.hpp"
#include "store/router_history.hpp"
#include "store/session_data.hpp"
#include "store/session_list.hpp"
#include "store/session_overview.hpp"
#include "store/session_samples.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"

namespace talvo::store {
namespace {

using common::Answer;
using common::Args;

// A statement that waited out the busy time-out on another process's write
// lock: the page can say so in the user's language whatever the command.
Answer coded_lock(Answer a) {
  // Only a failure without a code is touched, so a more specific code set by the command stays.
  // The type test must come before get_ref, which throws when the value is not a string.
  if (!a.ok && a.code.empty() && a.value.is_string() && is_locked_error(a.value.get_ref<const std::string&>()))
    a.code = std::string(codes::kDatabaseLocked);
  return a;
}

// Runs `body` with the shared connection, or answers the open's message.
template <class Fn>
Answer with_db(Fn body) {
  // The body runs only with an open database and on the thread that called with_db, so a long
  // command has to be on its worker already. A failure to open is answered as it came and does not
  // pass through coded_lock.
  auto db = get_db();
  if (!db) return Answer::failure(db.failure());
  return coded_lock(body(**db));
}

// The same over the read-only connection, for the pure reads: they go on
// while a long write (a clean-up) holds the writer.
template <class Fn>
Answer with_reader(Fn body) {
  // A body given to this must not write: the connection is read-only, so an insert or update would
  // fail here although it works under with_db.
  auto db = get_read_db();
  if (!db) return Answer::failure(db.failure());
  return coded_lock(body(**db));
}

// A synchronous command whose work may take long (a clean-up, a vacuum, a
// backup): callers still see a synchronous command, but the work runs on a
// worker and answers from there, so the window is never held while it runs.
void add_long(common::CommandTable& t, std::string name, std::function<Answer()> work) {
  // The handler stays in the table and may be called again, so work is copied into each task and
  // not moved. The responder belongs to one call and is moved.
  t.add_sync_deferred(std::move(name), common::params(), [work = std::move(work)](common::Responder respond) {
    common::spawn_blocking([work, respond = std::move(respond)] { respond(work()); });
  });
}

// The same for a long command with arguments: they are decoded on the
// calling thread, the work gets them on the worker.
template <class... P, class F>
void add_long(common::CommandTable& t, std::string name, common::Params<P...> p, F work) {
  // The arguments are held by value in the task, because the call that decoded them has returned
  // by the time the worker runs. The task's captures are const, so work receives const values;
  // that is why the long commands below take their strings by const reference.
  t.add_sync_deferred(std::move(name), std::move(p), [work = std::move(work)](common::Responder respond, auto... args) {
    common::spawn_blocking(
        [work, respond = std::move(respond), ... args = std::move(args)] { respond(work(args...)); });
  });
}

// The shared ending of the chart queries: a failed query becomes a failed answer with its message,
// and points go out in the form serialize_chart_points gives them.
Answer chart_answer(const Result<std::vector<ChartPoint>>& points) {
  if (!points) return Answer::failure(points.error());
  return Answer::from(serialize_chart_points(*points));
}

// Covers two separate settings, the retention days and the session retention days. Reading and
// setting them is done in the call itself; only the clean-up goes to a worker.
void register_retention(common::CommandTable& t) {
  t.add_sync("get_retention_config", common::params(),
             []() { return with_db([](Database& db) { return Answer::success(get_retention_days(db)); }); });
  t.add_sync("set_retention_config", common::params(common::req<std::int32_t>("days")), [](std::int32_t days) {
    return with_db([&](Database& db) { return Answer::from(set_retention_days(db, days)); });
  });
  add_long(t, "run_retention_cleanup_cmd", [] {
    return with_db([](Database& db) {
      // The size has to be taken before the rows go, so that the page can compare it with the size
      // afterwards. Both readings use the path of the open database.
      std::uint64_t before = database_size_bytes(db.path());
      // The number of days is read from the database when the clean-up starts, not sent by the
      // page, so a value set just before is the one that counts.
      auto deleted = run_retention_cleanup(db, get_retention_days(db));
      if (!deleted) return Answer::failure(deleted.error());
      std::uint64_t after = database_size_bytes(db.path());
      Json o = Json::object();
      o["deletedRows"] = *deleted;
      o["beforeBytes"] = before;
      o["afterBytes"] = after;
      // The object is answered as JSON text inside a string, so the caller has to parse it once
      // more. take_database_notice, in contrast, answers a real object.
      return Answer::success(json::dump(o));
    });
  });
  t.add_sync("get_session_retention_config", common::params(),
             []() { return with_db([](Database& db) { return Answer::success(get_session_retention_days(db)); }); });
  t.add_sync("set_session_retention_config", common::params(common::req<std::int32_t>("days")), [](std::int32_t days) {
    return with_db([&](Database& db) { return Answer::from(set_session_retention_days(db, days)); });
  });
}

// The two batch commands differ only in their reader, writer and message.
template <class Parse, class Insert>
void add_batch_command(common::CommandTable& t, std::string name, std::string invalid_prefix, Parse parse,
                       Insert insert) {
  // parse and insert are copied into the handler, which outlives this function. Both must
  // therefore hold nothing that ends with the registration; the callers pass a plain function and
  // a lambda without captures.
  t.add_sync(std::move(name),
             common::params(common::req<std::string>("deviceId"), common::req<std::string>("samplesJson")),
             [invalid_prefix = std::move(invalid_prefix), parse, insert](std::string device, std::string text) {
               return with_db([&](Database& db) {
                 // The whole text is parsed before the first insert, so a batch that does not
                 // parse stores nothing. The message is the prefix followed by the parser's
                 // reason. The connection is opened first, so with bad text and no database the
                 // open's failure is the one answered.
                 auto samples = parse(text);
                 if (!samples) return Answer::failure(invalid_prefix + samples.error());
                 return Answer::from(insert(db, device, *samples));
               });
             });
}

void register_writers(common::CommandTable& t) {
  // The two lambdas take the samples as const auto&, because the telemetry and ping parsers answer
  // different types. A parser paired with the wrong insert does not compile unless their types
  // happen to agree.
  add_batch_command(
      t, "insert_telemetry_batch_cmd", "Invalid samples JSON: ", parse_telemetry_samples,
      [](Database& db, const std::string& d, const auto& s) { return insert_telemetry_samples(db, d, s); });
  add_batch_command(t, "insert_ping_batch_cmd", "Invalid ping samples JSON: ", parse_ping_samples,
                    [](Database& db, const std::string& d, const auto& s) { return insert_ping_samples(db, d, s); });
}

void register_maintenance(common::CommandTable& t) {
  t.add_sync("get_db_stats_cmd", common::params(),
             []() { return with_db([](Database& db) { return Answer::success(db_stats_json(db)); }); });
  // Like the backup below, this works on the shared writer connection, but from a worker thread.
  // The page gets its answer when the work is done, not when it is queued.
  add_long(t, "vacuum_db_cmd", [] { return with_db([](Database& db) { return Answer::from(vacuum_db(db)); }); });
  add_long(t, "export_db_backup_cmd", [] {
    return with_db([](Database& db) {
      // The folder is looked up on each backup, so one that becomes available later is found
      // without a restart. Its failure carries a code of its own beside the text, which lets the
      // page tell it from a failed export.
      auto downloads = common::downloads_dir();
      if (!downloads)
        return Answer::failure(
            fail(codes::kDownloadsUnavailable, "Failed to get Downloads directory: " + downloads.error()));
      return Answer::from(export_db_backup(db, *downloads, std::chrono::system_clock::now()));
    });
  });
  // Router history is kept by folder, not by connection: this command and the next do not go
  // through with_db, so they can answer even while the database cannot be opened.
  t.add_sync("save_router_history",
             common::params(common::req<std::string>("routerId"), common::req<std::string>("data")),
             [](std::string id, std::string data) {
               auto dir = router_history_dir();
               if (!dir) return Answer::failure(dir.error());
               return Answer::from(save_router_history(*dir, id, data));
             });
  t.add_sync("load_router_history", common::params(common::req<std::string>("routerId")), [](std::string id) {
    auto dir = router_history_dir();
    if (!dir) return Answer::failure(dir.error());
    return Answer::from(load_router_history(*dir, id));
  });
  // Asked by the main window after it started, and again whenever the
  // notice event says a damaged file was put aside: null, or what became of
  // a database that could not be used.
  t.add_sync("take_database_notice", common::params(), []() {
    // Asked without with_db, since the notice concerns a database that could not be used and must
    // not depend on opening one.
    auto aside = take_set_aside_database();
    if (!aside) return Answer::success();
    // The reason and the code stand beside the finished English message, so the page can build its
    // own wording from the parts or show the message as it is.
    return Answer::success(
        Json{{"movedTo", aside->moved_to.string()},
             {"reason", aside->reason},
             {"code", aside->code},
             {"message", "The history database could not be used (" + aside->reason + "). It was kept as " +
                             aside->moved_to.string() + " and a new database was started."}});
  });
}

void register_sessions(common::CommandTable& t) {
  t.add_sync("list_sessions_cmd", common::params(),
             []() { return with_db([](Database& db) { return Answer::from(list_sessions_json(db)); }); });
  t.add_sync("delete_session_cmd", common::params(common::req<std::string>("sessionId")), [](std::string id) {
    return with_db([&](Database& db) { return Answer::from(delete_session(db, id)); });
  });
  t.add_sync("get_incomplete_sessions_cmd", common::params(),
             []() { return with_db([](Database& db) { return Answer::from(incomplete_sessions_json(db)); }); });
  // The arguments reach the handler in the order of the params list, so the two lists must be
  // changed together. Neighbours of the same type, such as id and deviceId, would swap without a
  // compile error.
  t.add_sync("create_session_bookmark",
             common::params(common::req<std::string>("id"), common::req<std::string>("deviceId"),
                            common::opt<std::string>("name"), common::req<std::int64_t>("startTime"),
                            common::opt<std::string>("sessionType"), common::opt<std::int64_t>("pollingIntervalMs"),
                            common::opt<std::string>("terminalHardware"), common::opt<std::string>("settingsJson")),
             [](std::string id, std::string device_id, std::optional<std::string> name, std::int64_t start_time,
                std::optional<std::string> type, std::optional<std::int64_t> polling_interval_ms,
                std::optional<std::string> terminal_hardware, std::optional<std::string> settings_json) {
               // The row is filled before the connection is asked for. status and type are still
               // missing at this point and are set in the body below, after the id has been
               // checked.
               SessionRow row;
               row.id = std::move(id);
               row.device_id = std::move(device_id);
               row.name = std::move(name);
               row.start_time = start_time;
               row.polling_interval_ms = polling_interval_ms;
               row.terminal_hardware = std::move(terminal_hardware);
               row.settings_json = std::move(settings_json);
               return with_db([&](Database& db) {
                 // The id was moved into the row above, so the check has to read row.id; the
                 // parameter no longer holds it. A system session's id is refused before anything
                 // is written.
                 if (is_system_session_id(row.id)) return Answer::failure("Invalid session ID");
                 // A new bookmark starts as "recording" whatever the page sent, as the command
                 // takes no status. A later update_session_bookmark call can send another status
                 // and an end time. A missing sessionType becomes "manual".
                 row.status = "recording";
                 row.type = type.value_or("manual");
                 return Answer::from(insert_session_row(db, row));
               });
             });
  t.add_sync("update_session_bookmark",
             common::params(common::req<std::string>("id"), common::opt<std::string>("status"),
                            common::opt<std::int64_t>("endTime"), common::opt<std::string>("name"),
                            common::opt<std::string>("summaryJson")),
             [](std::string id, std::optional<std::string> status, std::optional<std::int64_t> end_time,
                std::optional<std::string> name, std::optional<std::string> summary_json) {
               // An argument that was not sent stays empty in the update, which keeps it distinct
               // from one sent as an empty string: update_session_fields can tell "no name given"
               // from a name of "".
               SessionUpdate u;
               u.status = std::move(status);
               u.end_time = end_time;
               u.name = std::move(name);
               u.summary_json = std::move(summary_json);
               return with_db([&](Database& db) {
                 // The same refusal as on creation, so a system session can be neither made nor
                 // changed through the bookmark commands. The id was not moved here and can be
                 // read directly.
                 if (is_system_session_id(id)) return Answer::failure("Invalid session ID");
                 return Answer::from(update_session_fields(db, id, u));
               });
             });
  t.add_sync("insert_session_marker",
             common::params(common::req<std::string>("sessionId"), common::req<std::int64_t>("timestamp"),
                            common::req<std::string>("markerType"), common::opt<std::string>("label"),
                            common::opt<std::string>("colorName"), common::opt<std::string>("icon"),
                            common::opt<double>("gpsLat"), common::opt<double>("gpsLon")),
             [](std::string session_id, std::int64_t timestamp, std::string type, std::optional<std::string> label,
                std::optional<std::string> color_name, std::optional<std::string> icon, std::optional<double> gps_lat,
                std::optional<double> gps_lon) {
               // Filled by position, so this order must follow the fields of NewMarker. label,
               // color_name and icon have the same type, as do the two coordinates; a swap among
               // them would compile and store the values in the wrong places.
               NewMarker m{std::move(session_id), timestamp,       std::move(type), std::move(label),
                           std::move(color_name), std::move(icon), gps_lat,         gps_lon};
               return with_db([&](Database& db) { return Answer::from(insert_session_marker(db, m)); });
             });
  t.add_sync("get_session_markers_cmd", common::params(common::req<std::string>("sessionId")), [](std::string id) {
    return with_db([&](Database& db) {
      auto markers = load_session_markers(db, id);
      if (!markers) return Answer::failure(markers.error());
      // Starting from an array and not from a null value makes a session without markers answer
      // "[]", which the page can loop over like any other list.
      OJson arr = OJson::array();
      for (const auto& m : *markers) arr.push_back(session_marker_json(m));
      return Answer::success(json::dump(arr));
    });
  });
}

void register_session_data(common::CommandTable& t) {
  t.add_sync("get_session_speed_tests", common::params(common::req<std::string>("sessionId")), [](std::string id) {
    // Checked before with_db, so a bad id is refused without opening the database and gives the
    // same message whether or not the database works. The diagnostics and snapshot commands keep
    // this order.
    if (Status s = check_session_id(id); !s) return Answer::failure(s.error());
    return with_db([&](Database& db) { return Answer::from(session_speed_tests_json(db, id)); });
  });
  // A month-long session reads its samples once; then its kept summary.
  add_long(t, "get_session_summary", common::params(common::req<std::string>("sessionId")), [](const std::string& id) {
    // The inner lambda may hold the id by reference because the worker's task owns the string and
    // with_db returns only after the body has run.
    return with_db([&](Database& db) { return Answer::from(session_summary_json(db, id)); });
  });
  t.add_sync("insert_diagnostic_result_cmd",
             common::params(common::req<std::string>("deviceId"), common::opt<std::string>("sessionId"),
                            common::req<std::int64_t>("timestamp"), common::req<std::string>("tool"),
                            common::opt<std::string>("target"), common::opt<std::string>("paramsJson"),
                            common::req<std::string>("resultJson")),
             [](std::string device_id, std::optional<std::string> session_id, std::int64_t timestamp, std::string tool,
                std::optional<std::string> target, std::optional<std::string> params_json, std::string result_json) {
               // Filled by position like the marker above: tool and result_json are both strings,
               // as target and params_json are both optional strings, so the compiler would not
               // notice a swap.
               DiagnosticRecord r{std::move(device_id),  std::move(session_id), timestamp,
                                  std::move(tool),       std::move(target),     std::move(params_json),
                                  std::move(result_json)};
               // A diagnostic need not belong to a session: without a sessionId the check is
               // skipped and the result is stored with none. An id that is given must pass, and a
               // bad one stores nothing.
               if (r.session_id)
                 if (Status s = check_session_id(*r.session_id); !s) return Answer::failure(s.error());
               return with_db([&](Database& db) { return Answer::from(insert_diagnostic_result(db, r)); });
             });
  t.add_sync("get_session_diagnostics", common::params(common::req<std::string>("sessionId")), [](std::string id) {
    if (Status s = check_session_id(id); !s) return Answer::failure(s.error());
    return with_db([&](Database& db) { return Answer::from(session_diagnostics_json(db, id)); });
  });
  t.add_sync("save_session_snapshot",
             common::params(common::req<std::string>("sessionId"), common::req<std::string>("snapshotJson")),
             [](std::string id, std::string snapshot) {
               // Saving asks check_user_session_id, while reading the snapshot below asks
               // check_session_id, so the two commands need not accept the same ids.
               if (Status s = check_user_session_id(id); !s) return Answer::failure(s.error());
               return with_db([&](Database& db) { return Answer::from(save_session_snapshot(db, id, snapshot)); });
             });
  t.add_sync("get_session_snapshot", common::params(common::req<std::string>("sessionId")), [](std::string id) {
    if (Status s = check_session_id(id); !s) return Answer::failure(s.error());
    return with_db([&](Database& db) {
      auto text = get_session_snapshot(db, id);
      if (!text) return Answer::failure(text.error());
      // Two levels are unpacked here: the read itself may have failed, which was answered above,
      // or it went well and found no snapshot, which is null and not an error. A snapshot is
      // answered as its stored text, not parsed into an object.
      return Answer::success(*text ? Json(**text) : Json(nullptr));
    });
  });
  // A day-long session takes seconds to sum up.
  add_long(t, "get_session_overview", common::params(common::req<std::string>("sessionId")), [](const std::string& id) {
    return with_reader([&](Database& db) {
      // The overview is read over the reader, and the writer is an extra that may be absent: if it
      // cannot be opened, nullptr is passed and the command goes on instead of failing.
      auto writer = get_db();
      return Answer::from(session_overview_json(db, id, writer ? *writer : nullptr));
    });
  });
}

void register_queries(common::CommandTable& t) {
  add_long(t, "get_session_range",
           common::params(common::req<std::string>("sessionId"), common::req<std::int64_t>("fromTs"),
                          common::req<std::int64_t>("toTs")),
           [](const std::string& id, std::int64_t from, std::int64_t to) {
             return with_reader([&](Database& db) {
               // Here the id is checked after the connection is opened, unlike in the session data
               // commands, so a database that does not open is reported before a bad id.
               if (Status s = check_session_id(id); !s) return Answer::failure(s.error());
               return chart_answer(query_session_range(db, id, from, to));
             });
           });
  // The exports' read: every stored sample, a page at a time, so that a
  // day-long session is never one answer.
  add_long(
      t, "get_session_samples",
      common::params(common::req<std::string>("sessionId"), common::opt<std::int64_t>("afterTs"),
                     common::opt<std::int64_t>("afterId"), common::opt<std::int64_t>("limit")),
      [](const std::string& id, std::optional<std::int64_t> after_ts, std::optional<std::int64_t> after_id,
         std::optional<std::int64_t> limit) {
        return with_reader([&](Database& db) {
          if (Status s = check_session_id(id); !s) return Answer::failure(s.error());
          // Both or neither: afterTs 1000 without an afterId is refused. With neither, the cursor
          // below stays empty and the page is asked for without a starting point. The check also
          // makes it right to read *after_id when only after_ts has been tested.
          if (after_ts.has_value() != after_id.has_value()) return Answer::failure("afterTs and afterId go together");
          std::optional<SampleCursor> after;
          if (after_ts) after = SampleCursor{*after_ts, *after_id};
          // The default applies only when no limit was sent. One that was sent, even 0 or a
          // negative number, is handed on as it came.
          return Answer::from(session_samples_page_json(db, id, after, limit.value_or(kSessionSamplesPageDefault)));
        });
      });
  t.add_sync(
      "query_chart_backfill_cmd",
      common::params(common::req<std::string>("deviceId"), common::req<std::int64_t>("fromTs"),
                     common::req<std::int64_t>("toTs")),
      [](std::string device, std::int64_t from, std::int64_t to) {
        return with_reader([&](Database& db) { return chart_answer(query_chart_backfill(db, device, from, to)); });
      });
  t.add_sync("query_chart_backfill_bucketed_cmd",
             common::params(common::req<std::string>("deviceId"), common::req<std::int64_t>("fromTs"),
                            common::req<std::int64_t>("toTs"), common::req<std::int64_t>("bucketMs")),
             [](std::string device, std::int64_t from, std::int64_t to, std::int64_t bucket) {
               return with_reader([&](Database& db) {
                 return chart_answer(query_chart_backfill_bucketed(db, device, from, to, bucket));
               });
             });
  t.add_sync("query_telemetry_bounds_cmd", common::params(common::req<std::string>("deviceId")),
             [](std::string device) {
               return with_reader([&](Database& db) {
                 auto b = query_telemetry_bounds(db, device);
                 if (!b) return Answer::failure(b.error());
                 // The answer is a pair told apart by position alone, the oldest first and the
                 // newest second, written as JSON text. Changing the order would mislead the page
                 // without any error.
                 return Answer::success(json::dump(Json::array({b->oldest, b->newest})));
               });
             });
  // A long archive read holds a blocking thread, and only that: no command
  // worker waits for it, so a burst of them leaves the commands free.
  t.add_async_deferred(
      "query_chart_archive_cmd",
      common::params(common::req<std::string>("deviceId"), common::req<std::int64_t>("fromTs"),
                     common::req<std::int64_t>("toTs"), common::req<std::int64_t>("bucketMs")),
      [](common::Responder respond, std::string device, std::int64_t from, std::int64_t to, std::int64_t bucket) {
        // Everything is captured by value, since the handler returns at once and the task runs
        // later. The task must call respond itself on both ways out, after a failed open and after
        // the read; a path without it would leave the page waiting.
        common::spawn_blocking([respond = std::move(respond), device, from, to, bucket] {
          auto db = get_read_db();
          if (!db) return respond(Answer::failure(db.error()));
          respond(chart_answer(load_chart_archive(**db, device, from, to, bucket)));
        });
      });
}

void register_history(common::CommandTable& t) {
  // A missing limit is passed on as an empty optional, not replaced by a default here, so
  // query_telemetry_json decides what no limit means.
  t.add_sync("query_telemetry_cmd",
             common::params(common::req<std::string>("deviceId"), common::req<std::int64_t>("fromTs"),
                            common::req<std::int64_t>("toTs"), common::opt<std::uint32_t>("limit")),
             [](std::string device, std::int64_t from, std::int64_t to, std::optional<std::uint32_t> limit) {
               return with_reader(
                   [&](Database& db) { return Answer::from(query_telemetry_json(db, device, from, to, limit)); });
             });
  using RangeFn = Result<std::string> (*)(Database&, std::string_view, std::int64_t, std::int64_t);
  // Registers one command for a device and a time range, so that the three queries below share
  // their argument names and decoding. The table is captured by reference for use during
  // registration only; fn is copied into the handler, which outlives this lambda.
  auto add_range = [&t](const char* name, RangeFn fn) {
    t.add_sync(name,
               common::params(common::req<std::string>("deviceId"), common::req<std::int64_t>("fromTs"),
                              common::req<std::int64_t>("toTs")),
               [fn](std::string device, std::int64_t from, std::int64_t to) {
                 // fn takes the device as a view, and the string behind it is the handler's own
                 // parameter, which lives until the answer has been built.
                 return with_reader([&](Database& db) { return Answer::from(fn(db, device, from, to)); });
               });
  };
  add_range("query_router_snapshots_cmd", &query_router_snapshots_json);
  add_range("query_router_metrics_cmd", &query_router_metrics_json);
  add_range("query_ping_samples_cmd", &query_ping_samples_json);
  // Registered by itself because of the bucket width: a fourth argument does not fit the signature
  // of RangeFn.
  t.add_sync("query_ping_samples_bucketed_cmd",
             common::params(common::req<std::string>("deviceId"), common::req<std::int64_t>("fromTs"),
                            common::req<std::int64_t>("toTs"), common::req<std::int64_t>("bucketMs")),
             [](std::string device, std::int64_t from, std::int64_t to, std::int64_t bucket) {
               return with_reader([&](Database& db) {
                 return Answer::from(query_ping_samples_bucketed_json(db, device, from, to, bucket));
               });
             });
}

}  // namespace

// Only fills the table: no connection is opened here, as each handler asks for its own when it
// runs. The groups do not depend on one another and share no command name, so their order is free.
// A new group has to be added here, or its commands stay unknown.
void register_commands(common::CommandTable& table) {
  register_retention(table);
  register_writers(table);
  register_maintenance(table);
  register_sessions(table);
  register_session_data(table);
  register_queries(table);
  register_history(table);
}

}  // namespace talvo::store
