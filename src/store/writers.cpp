/*
 * Writes batches of collected samples to SQLite and decodes JSON batches into the records those
 * writers take. A batch insert hands its SQL, error prefixes and two binders, one for values
 * shared by the batch and one per row, to a common routine that runs everything in one
 * transaction. The five-minute aggregation stores its buckets through the same routine, under a
 * lock it already holds. The parsers touch no database: they return either every record or the
 * first error.
 */
#include "store/writers.hpp"

#include <array>

#include "common/dispatcher.hpp"
#include "common/json.hpp"
#include "store/buckets.hpp"

namespace talvo::store {
namespace {

constexpr const char* kInsertTelemetrySql =
    "INSERT INTO telemetry_samples (timestamp, device_id, session_id, download, upload, latency, drop_rate,"
    " power, satellites, obstruction, gps_lat, gps_lon, gps_alt)"
    " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";
constexpr const char* kInsertPingSql =
    "INSERT INTO ping_samples (device_id, session_id, timestamp, address, target_key, service, location,"
    " latency_ms, success) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
constexpr const char* kInsertRouterSnapshotSql =
    "INSERT INTO router_snapshots (session_id, device_id, timestamp, router_json) VALUES (?1,?2,?3,?4)";
constexpr const char* kInsertRouterMetricsSql =
    "INSERT INTO router_metrics (device_id, timestamp, dish_latency, pop_latency, pop_ipv6_latency,"
    " internet_latency, dish_drop, pop_drop, pop_ipv6_drop, internet_drop)"
    " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
// The day's rows folded into five-minute buckets as they come (see
// store/buckets.hpp), then one row written per bucket.
constexpr const char* kFiveMinuteRowsWhere =
    " FROM telemetry_samples"
    " WHERE device_id = ?1 AND timestamp >= ?2 AND timestamp < ?3"
    " ORDER BY timestamp";
// OR IGNORE turns a uniqueness conflict into a skipped row instead of an error: the stored bucket
// keeps its values and the rest of the batch goes on.
constexpr const char* kInsertFiveMinuteSql =
    "INSERT OR IGNORE INTO telemetry_5min (device_id, bucket_ts, sample_count,"
    " avg_download, max_download, avg_upload, max_upload,"
    " avg_latency, min_latency, max_latency, avg_drop_rate, max_drop_rate,"
    " avg_power, avg_satellites, avg_obstruction, max_obstruction)"
    " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)";

// Prefixes put before the database's own message, one per stage. A caller giving two strings sets
// prepare and insert and keeps the other defaults, so the member order matters.
struct BatchTexts {
  const char* prepare;
  const char* insert;
  const char* begin = "Transaction begin failed: ";
  const char* commit = "Transaction commit failed: ";
};

// The shape every batch writer shares, under the writer's lock the caller
// holds: one deferred transaction, the cached INSERT, the first failure
// rolls the whole batch back. Answers the rows the batch added.
template <class T, class BindFn, class FixedFn>
Result<std::size_t> write_batch_locked(Database& db, const char* sql, const BatchTexts& texts,
                                       const std::vector<T>& items, FixedFn bind_fixed, BindFn bind_row) {
  if (items.empty()) return std::size_t{0};
  // A deferred BEGIN takes no database lock yet, so contention with another connection's writer
  // shows up at the first INSERT, under the insert prefix. The connection must not be in a
  // transaction already, since SQLite refuses a nested BEGIN.
  if (Status s = db.exec("BEGIN DEFERRED"); !s) return fail(std::string(texts.begin) + s.error());
  auto rollback = [&db] { (void)db.exec("ROLLBACK"); };
  std::size_t added = 0;
  {
    // Prepared inside the transaction, so a failure here has to roll back too; otherwise the open
    // transaction would make the next BEGIN fail.
    auto st = db.prepare_cached(sql);
    if (!st) {
      rollback();
      return fail(std::string(texts.prepare) + st.error());
    }
    // Values shared by the whole batch are bound once: a reset keeps them.
    bind_fixed(*st);
    // bind_row has to set every per-row parameter for each item, NULLs included: bindings survive
    // the reset below, so a skipped one would carry over the previous item's value.
    for (const T& item : items) {
      bind_row(*st, item);
      int rc = st->step();
      if (rc != SQLITE_DONE) {
        // Copied first, because the ROLLBACK that follows can replace the connection's last error
        // message.
        std::string msg = db.error_text();
        st->reset();
        rollback();
        return fail(std::string(texts.insert) + msg);
      }
      // Counts changes, not items: an INSERT OR IGNORE that skips its row reports 0. Three buckets
      // of which the second conflicts add 1, 0 and 1, giving 2.
      added += static_cast<std::size_t>(sqlite3_changes64(db.raw()));
      sqlite3_reset(st->get());  // keeps the bindings of the whole batch
    }
  }
  // A failed COMMIT, for instance on a busy database, can leave the transaction open; rolling back
  // leaves the connection ready for the next BEGIN.
  if (Status s = db.exec("COMMIT"); !s) {
    rollback();
    return fail(std::string(texts.commit) + s.error());
  }
  return added;
}

// Holds the connection's lock from BEGIN to COMMIT or ROLLBACK, so that other users of the lock
// cannot slip statements into the transaction. An empty batch returns before locking and so never
// waits. A caller already holding the lock uses write_batch_locked directly, as the aggregation
// does.
template <class T, class BindFn, class FixedFn>
Result<std::size_t> write_batch(Database& db, const char* sql, const BatchTexts& texts, const std::vector<T>& items,
                                FixedFn bind_fixed, BindFn bind_row) {
  if (items.empty()) return std::size_t{0};
  auto lock = db.lock();
  return write_batch_locked(db, sql, texts, items, bind_fixed, bind_row);
}

// ---- strict JSON readers -----------------------------------------------
// A batch is parsed strictly (no duplicate key, nothing after the value);
// its members decode through the dispatcher's decoders, so a page's batch
// and a command's arguments are refused in the same words.

using common::decode_value;
using common::type_message;

// The record's members in declared order, found by key in an object or by
// position in an array of exactly `keys.size()` values.
template <std::size_t N>
std::optional<std::string> members_of(const Json& record, const std::array<const char*, N>& keys,
                                      std::string_view record_name, std::array<const Json*, N>& out) {
  // A null pointer marks a member the record lacks; the others point into the record and are valid
  // only while it lives. A returned string is an error, nullopt is success.
  out.fill(nullptr);
  if (record.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = record.find(keys[i]);
      if (it != record.end()) out[i] = &*it;
    }
    return std::nullopt;
  }
  if (record.is_array()) {
    // Positions carry no names, so an array of another length cannot be matched up: 11 values for
    // a telemetry record give "invalid length 11, expected struct TelemetrySample with 12
    // elements".
    if (record.size() != N)
      return "invalid length " + std::to_string(record.size()) + ", expected struct " + std::string(record_name) +
             " with " + std::to_string(N) + " elements";
    for (std::size_t i = 0; i < N; ++i) out[i] = &record[i];
    return std::nullopt;
  }
  return type_message(record, "struct " + std::string(record_name));
}

// A member the record must have (null is a value of the wrong type), and
// one it may leave out or set to null.
template <class T>
std::optional<std::string> required_member(const Json* member, std::string_view key, T& out) {
  if (!member) return "missing field `" + std::string(key) + "`";
  return decode_value(*member, out);
}
template <class T>
std::optional<std::string> optional_member(const Json* member, std::optional<T>& out) {
  out.reset();
  return member ? decode_value(*member, out) : std::nullopt;
}

// Decodes in key order and stops at the first member that fails, so a record with several bad
// members reports the earliest. The order of the keys is also the layout of the array form, and
// the m[] indexes follow it: moving a key changes what positional batches mean. Only the timestamp
// is required.
std::optional<std::string> read_telemetry(const Json& rec, TelemetrySample& s) {
  static const std::array<const char*, 12> keys = {"timestamp",   "sessionId", "download", "upload",
                                                   "latency",     "dropRate",  "power",    "satellites",
                                                   "obstruction", "gpsLat",    "gpsLon",   "gpsAlt"};
  std::array<const Json*, 12> m{};
  if (auto e = members_of(rec, keys, "TelemetrySample", m)) return e;
  if (auto e = required_member(m[0], keys[0], s.timestamp)) return e;
  if (auto e = optional_member(m[1], s.session_id)) return e;
  if (auto e = optional_member(m[2], s.download)) return e;
  if (auto e = optional_member(m[3], s.upload)) return e;
  if (auto e = optional_member(m[4], s.latency)) return e;
  if (auto e = optional_member(m[5], s.drop_rate)) return e;
  if (auto e = optional_member(m[6], s.power)) return e;
  if (auto e = optional_member(m[7], s.satellites)) return e;
  if (auto e = optional_member(m[8], s.obstruction)) return e;
  if (auto e = optional_member(m[9], s.gps_lat)) return e;
  if (auto e = optional_member(m[10], s.gps_lon)) return e;
  if (auto e = optional_member(m[11], s.gps_alt)) return e;
  return std::nullopt;
}

// Same scheme as read_telemetry, with four required members: timestamp, address, targetKey and
// success. A ping without latencyMs is accepted and its latency stays empty.
std::optional<std::string> read_ping(const Json& rec, PingSample& s) {
  static const std::array<const char*, 8> keys = {"timestamp", "sessionId", "address",   "targetKey",
                                                  "service",   "location",  "latencyMs", "success"};
  std::array<const Json*, 8> m{};
  if (auto e = members_of(rec, keys, "PingSample", m)) return e;
  if (auto e = required_member(m[0], keys[0], s.timestamp)) return e;
  if (auto e = optional_member(m[1], s.session_id)) return e;
  if (auto e = required_member(m[2], keys[2], s.address)) return e;
  if (auto e = required_member(m[3], keys[3], s.target_key)) return e;
  if (auto e = optional_member(m[4], s.service)) return e;
  if (auto e = optional_member(m[5], s.location)) return e;
  if (auto e = optional_member(m[6], s.latency_ms)) return e;
  if (auto e = required_member(m[7], keys[7], s.success)) return e;
  return std::nullopt;
}

// All or nothing: the first unreadable record discards those already decoded. Positions count from
// zero, so a batch whose second record is {} answers "missing field `timestamp` at element 1". An
// empty array gives an empty vector, which the batch inserts answer with 0 without opening a
// transaction.
template <class T, class Fn>
Result<std::vector<T>> parse_array(std::string_view text, Fn read_one) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  const Json root(*parsed);
  if (!root.is_array()) return fail(type_message(root, "a sequence"));
  std::vector<T> out;
  out.reserve(root.size());
  for (std::size_t i = 0; i < root.size(); ++i) {
    T item{};
    if (auto e = read_one(root[i], item)) return fail(*e + " at element " + std::to_string(i));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

Result<std::size_t> insert_telemetry_samples(Database& db, std::string_view device_id,
                                             const std::vector<TelemetrySample>& samples) {
  return write_batch(
      db, kInsertTelemetrySql, {"Prepare insert failed: ", "Insert sample failed: "}, samples,
      [device_id](Statement& st) { st.bind_static(2, device_id); },
      [](Statement& st, const TelemetrySample& s) {
        st.bind(1, s.timestamp);
        // The explicit NULL matters because bindings persist between rows: without it, a sample
        // with no session that follows one in session A would be stored under A.
        if (s.session_id)
          st.bind_static(3, *s.session_id);
        else
          st.bind_null(3);
        st.bind(4, s.download);
        st.bind(5, s.upload);
        st.bind(6, s.latency);
        st.bind(7, s.drop_rate);
        st.bind(8, s.power);
        st.bind(9, s.satellites);
        st.bind(10, s.obstruction);
        st.bind(11, s.gps_lat);
        st.bind(12, s.gps_lon);
        st.bind(13, s.gps_alt);
      });
}

Result<std::size_t> insert_ping_samples(Database& db, std::string_view device_id,
                                        const std::vector<PingSample>& samples) {
  return write_batch(
      db, kInsertPingSql, {"Prepare ping insert failed: ", "Insert ping sample failed: "}, samples,
      [device_id](Statement& st) { st.bind_static(1, device_id); },
      [](Statement& st, const PingSample& s) {
        st.bind(2, s.session_id);
        st.bind(3, s.timestamp);
        st.bind(4, s.address);
        st.bind(5, s.target_key);
        st.bind(6, s.service);
        st.bind(7, s.location);
        st.bind(8, s.latency_ms);
        st.bind(9, s.success);
      });
}

// One session id covers the whole batch, so it is bound once with the device id; in telemetry and
// ping batches each sample brings its own.
Result<std::size_t> insert_router_snapshots(Database& db, std::string_view device_id,
                                            const std::optional<std::string>& session_id,
                                            const std::vector<RouterSnapshot>& snapshots) {
  return write_batch(
      db, kInsertRouterSnapshotSql, {"Prepare router snapshot insert failed: ", "Insert router snapshot failed: "},
      snapshots,
      [&](Statement& st) {
        st.bind(1, session_id);
        st.bind_static(2, device_id);
      },
      [](Statement& st, const RouterSnapshot& s) {
        st.bind(3, s.timestamp);
        st.bind(4, s.router_json);
      });
}

Result<std::size_t> insert_router_metrics(Database& db, std::string_view device_id,
                                          const std::vector<RouterMetricsRow>& rows) {
  return write_batch(
      db, kInsertRouterMetricsSql, {"Prepare router metrics insert failed: ", "Router metrics insert failed: "}, rows,
      [device_id](Statement& st) { st.bind_static(1, device_id); },
      [](Statement& st, const RouterMetricsRow& r) {
        st.bind(2, r.timestamp);
        st.bind(3, r.dish_latency);
        st.bind(4, r.pop_latency);
        st.bind(5, r.pop_ipv6_latency);
        st.bind(6, r.internet_latency);
        st.bind(7, r.dish_drop);
        st.bind(8, r.pop_drop);
        st.bind(9, r.pop_ipv6_drop);
        st.bind(10, r.internet_drop);
      });
}

Status insert_connection_event(Database& db, std::string_view device_id, std::int64_t timestamp,
                               std::string_view event_type, const std::optional<std::string>& cause) {
  auto lock = db.lock();
  auto st = db.prepare(
      "INSERT INTO connection_events (device_id, timestamp, event_type, source, cause)"
      " VALUES (?1,?2,?3,'collector',?4)");
  if (!st) return fail("Insert connection event failed: " + st.error());
  st->bind(1, device_id);
  st->bind(2, timestamp);
  st->bind(3, event_type);
  st->bind(4, cause);
  if (st->run() != SQLITE_DONE) return fail("Insert connection event failed: " + db.error_text());
  return {};
}

// Answers true when the row was written, false when this device already has a result with the same
// router_test_id. A result without that id skips the check, so nothing here stops it from being
// stored twice. The lock spans check and insert, so two callers sharing it cannot both find the
// same result absent.
Result<bool> insert_speed_test_result(Database& db, const SpeedTestResult& r) {
  auto lock = db.lock();
  if (r.router_test_id) {
    // A failing duplicate check must not lose a result: write it anyway.
    auto check =
        db.prepare("SELECT EXISTS(SELECT 1 FROM speed_test_results WHERE device_id = ?1 AND router_test_id = ?2)");
    if (check) {
      check->bind(1, r.device_id);
      check->bind(2, *r.router_test_id);
      if (check->step() == SQLITE_ROW && sqlite3_column_int64(check->get(), 0) != 0) return false;
    }
  }
  auto st = db.prepare(
      "INSERT INTO speed_test_results (device_id, session_id, timestamp, router_test_id, download_avg,"
      " download_peak, upload_avg, upload_peak, latency, down_samples, up_samples, duration_ms, source)"
      " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
  if (!st) return fail("Insert speed test result failed: " + st.error());
  st->bind(1, r.device_id);
  st->bind(2, r.session_id);
  st->bind(3, r.timestamp);
  st->bind(4, r.router_test_id);
  st->bind(5, r.download_avg);
  st->bind(6, r.download_peak);
  st->bind(7, r.upload_avg);
  st->bind(8, r.upload_peak);
  st->bind_null(9);
  st->bind(10, r.down_samples);
  st->bind(11, r.up_samples);
  st->bind(12, r.duration_ms);
  st->bind(13, "manual");
  if (st->run() != SQLITE_DONE) return fail("Insert speed test result failed: " + db.error_text());
  return true;
}

// Works in two phases under one lock: the samples are folded into buckets in memory, then the
// buckets are written as a batch. The range is half-open: with to_ms 600000, a sample at 600000 is
// left to the range that starts there. The answer counts rows added, not buckets computed.
Result<std::size_t> aggregate_telemetry_5min(Database& db, std::string_view device_id, std::int64_t from_ms,
                                             std::int64_t to_ms) {
  static const std::string rows_sql = std::string(kBucketColumns) + kFiveMinuteRowsWhere;
  auto lock = db.lock();
  std::vector<Bucket> buckets;
  {
    auto st = db.prepare_cached(rows_sql);
    if (!st) return fail("5-min aggregation failed: " + st.error());
    st->bind(1, device_id);
    st->bind(2, from_ms);
    st->bind(3, to_ms);
    // The WHERE text uses parameters 1 to 3; number 9, the bucket width, belongs to the column
    // list in kBucketColumns.
    st->bind(9, kFiveMinutesMs);
    // Buckets are collected instead of being written from the callback, so the read is over before
    // the write transaction begins.
    Status s = each_bucket(db, *st, [&](const Bucket& b) {
      buckets.push_back(b);
      return Status{};
    });
    if (!s) return fail("5-min aggregation failed: " + s.error());
  }
  // One transaction, so that the buckets of the range land together.
  constexpr const char* kFailed = "5-min aggregation failed: ";
  // The lock is already held, hence the locked variant. All four prefixes are given, so begin and
  // commit failures also read as aggregation failures. A range without samples leaves no buckets
  // and answers 0.
  return write_batch_locked(
      db, kInsertFiveMinuteSql, {kFailed, kFailed, kFailed, kFailed}, buckets,
      [device_id](Statement& st) { st.bind_static(1, device_id); },
      [](Statement& st, const Bucket& b) {
        st.bind(2, b.timestamp);
        st.bind(3, b.count);
        st.bind(4, b.download.value());
        st.bind(5, b.max_download.value());
        st.bind(6, b.upload.value());
        st.bind(7, b.max_upload.value());
        st.bind(8, b.latency.value());
        st.bind(9, b.min_latency.value());
        st.bind(10, b.max_latency.value());
        st.bind(11, b.drop_rate.value());
        st.bind(12, b.max_drop_rate.value());
        st.bind(13, b.power.value());
        st.bind(14, b.satellites.value());
        st.bind(15, b.obstruction.value());
        st.bind(16, b.max_obstruction.value());
      });
}

Result<std::vector<TelemetrySample>> parse_telemetry_samples(std::string_view text) {
  return parse_array<TelemetrySample>(text, read_telemetry);
}

Result<std::vector<PingSample>> parse_ping_samples(std::string_view text) {
  return parse_array<PingSample>(text, read_ping);
}

}  // namespace talvo::store
