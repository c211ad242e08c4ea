/*
 * Turns SQL rows into compact JSON arrays. Each public query supplies its SQL, a member list and a
 * binder, and one shared runner prepares, binds, steps and serializes. Members match result
 * columns by position unless they name one, so a SELECT and its member list have to change
 * together. The runner holds the database lock from preparing to the last row and builds the text
 * after releasing it. When a database step fails, the rows read so far are dropped and the error
 * starts with the query's own prefix for that step.
 */
#include "store/history.hpp"

#include <functional>

#include "common/json.hpp"

namespace talvo::store {
namespace {

// Error prefixes by stage: a failed bind takes run, while a failed step and a value that cannot be
// read both take rows.
struct Texts {
  const char* prepare;
  const char* run;
  const char* rows;
};

// How one column becomes one member of the row's object.
enum class Col { Int, OptInt, Real, OptReal, Text, OptText, Bool };
// The -1 can mark "no column given" because SQLite numbers result columns from 0.
struct Member {
  const char* key;
  Col kind;
  int column = -1;  // the member's position unless given
};

// The Opt kinds turn a missing value into JSON null, so the key still appears in the object. Read
// errors go up without a prefix; rows_json adds it.
Result<OJson> read_member(const Statement& st, int col, Col kind) {
  switch (kind) {
    case Col::Int: {
      auto v = st.int64(col);
      if (!v) return fail(v.error());
      return OJson(*v);
    }
    case Col::OptInt: {
      auto v = st.opt_int64(col);
      if (!v) return fail(v.error());
      return *v ? OJson(**v) : OJson(nullptr);
    }
    case Col::Real: {
      auto v = st.real(col);
      if (!v) return fail(v.error());
      return json::num_or_null<OJson>(*v);
    }
    case Col::OptReal: {
      auto v = st.opt_real(col);
      if (!v) return fail(v.error());
      return json::num_or_null<OJson>(*v);
    }
    case Col::Text: {
      auto v = st.text(col);
      if (!v) return fail(v.error());
      return OJson(*v);
    }
    case Col::OptText: {
      auto v = st.opt_text(col);
      if (!v) return fail(v.error());
      return *v ? OJson(**v) : OJson(nullptr);
    }
    // SQLite has no boolean type, so the flag is read as an integer: 0 gives false, 1 or 2 gives
    // true.
    case Col::Bool: {
      auto v = st.int64(col);
      if (!v) return fail(v.error());
      return OJson(static_cast<std::int32_t>(*v) != 0);
    }
  }
  // Reached only by a value outside the enum, since each enumerator returns from its own case.
  return fail("unknown column kind");
}

// Runs one statement, reads every row into an object of `members` (column i
// is member i) and writes the array.
Result<std::string> rows_json(Database& db, const char* sql, const Texts& texts, const std::vector<Member>& members,
                              const std::function<bool(Statement&)>& bind) {
  // Declared outside the locked block because it is serialized after it. With no rows it stays an
  // empty array, so the answer is [] and not null.
  OJson arr = OJson::array();
  {
    // Declared before the statement, so the statement is destroyed first and the lock goes last.
    // The hold also covers db.error_text(), which has to describe this query's failure and not
    // another thread's call.
    auto lock = db.lock();
    auto st = db.prepare_cached(sql);
    if (!st) return fail(texts.prepare + st.error());
    if (!bind(*st)) return fail(texts.run + db.error_text());
    for (;;) {
      int rc = st->step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail(texts.rows + db.error_text());
      OJson o = OJson::object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        int col = members[i].column >= 0 ? members[i].column : static_cast<int>(i);
        auto v = read_member(*st, col, members[i].kind);
        if (!v) return fail(texts.rows + v.error());
        o[members[i].key] = std::move(*v);
      }
      arr.push_back(std::move(o));
    }
  }
  // An exception from the dump becomes an ordinary failure, so callers have one error path.
  try {
    return json::dump(arr);
  } catch (const std::exception& e) {
    return fail(std::string("Serialize failed: ") + e.what());
  }
}

// The bind calls in the braced list have all run, left to right, before their codes are checked
// here.
bool all_ok(std::initializer_list<int> codes) {
  for (int rc : codes)
    if (rc != SQLITE_OK) return false;
  return true;
}

// Fills ?1 to ?3, which every query here uses for device, start and end. The lambda copies the
// view, not its characters, so it has to run while the caller's device_id is alive; rows_json
// calls it before returning.
auto range_binder(std::string_view device_id, std::int64_t from_ms, std::int64_t to_ms) {
  return [=](Statement& st) { return all_ok({st.bind(1, device_id), st.bind(2, from_ms), st.bind(3, to_ms)}); };
}

}  // namespace

// Ascending order with a limit keeps the oldest rows: of 150,000 rows in the range, the default
// returns the first 100,000 and leaves out the newest 50,000.
Result<std::string> query_telemetry_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                         std::int64_t to_ms, std::optional<std::uint32_t> limit) {
  static const std::vector<Member> members = {{"id", Col::Int},
                                              {"timestamp", Col::Int},
                                              {"deviceId", Col::Text},
                                              {"sessionId", Col::OptText},
                                              {"download", Col::OptReal},
                                              {"upload", Col::OptReal},
                                              {"latency", Col::OptReal},
                                              {"dropRate", Col::OptReal},
                                              {"power", Col::OptReal},
                                              {"satellites", Col::OptInt},
                                              {"obstruction", Col::OptReal},
                                              {"gpsLat", Col::OptReal},
                                              {"gpsLon", Col::OptReal},
                                              {"gpsAlt", Col::OptReal}};
  // Widening from 32 unsigned bits keeps the value from turning negative, which SQLite would take
  // as no limit. A given limit of 0 is kept and answers an empty array.
  std::int64_t rows = limit ? static_cast<std::int64_t>(*limit) : kTelemetryRowsDefaultLimit;
  return rows_json(
      db,
      "SELECT id, timestamp, device_id, session_id,\n"
      "download, upload, latency, drop_rate,\n"
      "power, satellites, obstruction,\n"
      "gps_lat, gps_lon, gps_alt\n"
      "FROM telemetry_samples\n"
      "WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n"
      "ORDER BY timestamp ASC\n"
      "LIMIT ?4",
      {"Prepare query failed: ", "Query telemetry failed: ", "Row collection failed: "}, members,
      [&](Statement& st) { return range_binder(device_id, from_ms, to_ms)(st) && st.bind(4, rows) == SQLITE_OK; });
}

Result<std::string> query_router_snapshots_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                std::int64_t to_ms) {
  // The object has routerJson first while the SELECT yields timestamp first, so both members name
  // their column. Being Text, the stored JSON goes out as a quoted string, not as a nested object.
  static const std::vector<Member> members = {{"routerJson", Col::Text, 1}, {"timestamp", Col::Int, 0}};
  return rows_json(db,
                   "SELECT timestamp, router_json FROM router_snapshots\n"
                   "WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp < ?3\n"
                   "ORDER BY timestamp LIMIT 2000",
                   {"Prepare failed: ", "Query failed: ", "Row mapping failed: "}, members,
                   range_binder(device_id, from_ms, to_ms));
}

// The end is exclusive, so a row at 2,000 belongs to the range 2,000 to 3,000 and not also to
// 1,000 to 2,000. The nine members follow the nine selected columns by position.
Result<std::string> query_router_metrics_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                              std::int64_t to_ms) {
  static const std::vector<Member> members = {
      {"timestamp", Col::Int},          {"dishLatency", Col::OptReal},     {"popLatency", Col::OptReal},
      {"popIpv6Latency", Col::OptReal}, {"internetLatency", Col::OptReal}, {"dishDrop", Col::OptReal},
      {"popDrop", Col::OptReal},        {"popIpv6Drop", Col::OptReal},     {"internetDrop", Col::OptReal}};
  return rows_json(db,
                   "SELECT timestamp, dish_latency, pop_latency, pop_ipv6_latency,\n"
                   "internet_latency, dish_drop, pop_drop, pop_ipv6_drop,\n"
                   "internet_drop\n"
                   "FROM router_metrics\n"
                   "WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp < ?3\n"
                   "ORDER BY timestamp LIMIT 90000",
                   {"Prepare failed: ", "Query failed: ", "Row mapping failed: "}, members,
                   range_binder(device_id, from_ms, to_ms));
}

// Here the end is inclusive: two ranges that share an endpoint both return a ping at that moment.
Result<std::string> query_ping_samples_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                            std::int64_t to_ms) {
  static const std::vector<Member> members = {{"id", Col::Int},
                                              {"timestamp", Col::Int},
                                              {"deviceId", Col::Text},
                                              {"sessionId", Col::OptText},
                                              {"address", Col::Text},
                                              {"targetKey", Col::Text},
                                              {"service", Col::OptText},
                                              {"location", Col::OptText},
                                              {"latencyMs", Col::OptReal},
                                              {"success", Col::Bool}};
  return rows_json(db,
                   "SELECT id, timestamp, device_id, session_id,\n"
                   "address, target_key, service, location,\n"
                   "latency_ms, success\n"
                   "FROM ping_samples\n"
                   "WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n"
                   "ORDER BY timestamp ASC\n"
                   "LIMIT 100000",
                   {"Prepare ping query failed: ", "Query ping samples failed: ", "Row collection failed: "}, members,
                   range_binder(device_id, from_ms, to_ms));
}

// bucket_ms has to be positive; SQLite's division by 0 gives NULL, which leaves no usable bucket
// time. A bucket carries its start, which can lie before from_ms: with a start of 12,000 and a
// width of 5,000, the first bucket is 10,000 but counts only pings from 12,000 on.
Result<std::string> query_ping_samples_bucketed_json(Database& db, std::string_view device_id, std::int64_t from_ms,
                                                     std::int64_t to_ms, std::int64_t bucket_ms) {
  static const std::vector<Member> members = {
      {"bucketTs", Col::Int},         {"targetKey", Col::Text},   {"service", Col::OptText}, {"location", Col::OptText},
      {"avgLatencyMs", Col::OptReal}, {"successCount", Col::Int}, {"totalCount", Col::Int}};
  // Integer division floors the time to its bucket: 12,345 / 5,000 * 5,000 is 10,000. The CASE
  // without ELSE gives NULL for failed pings, which AVG skips: 20 ms, 40 ms and one failure give a
  // mean of 30, successCount 2 and totalCount 3. If all fail, the mean is null. service and
  // location are not grouped, so SQLite takes them from one row of the group.
  return rows_json(
      db,
      "SELECT (timestamp / ?4) * ?4 AS bucket_ts,\n"
      "target_key, service, location,\n"
      "AVG(CASE WHEN success THEN latency_ms END) AS avg_latency_ms,\n"
      "SUM(CASE WHEN success THEN 1 ELSE 0 END) AS success_count,\n"
      "COUNT(*) AS total_count\n"
      "FROM ping_samples\n"
      "WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3\n"
      "GROUP BY bucket_ts, target_key\n"
      "ORDER BY bucket_ts ASC",
      {"Prepare bucketed ping query failed: ", "Bucketed ping query failed: ", "Bucketed ping row collection failed: "},
      members,
      [&](Statement& st) { return range_binder(device_id, from_ms, to_ms)(st) && st.bind(4, bucket_ms) == SQLITE_OK; });
}

}  // namespace talvo::store
