// Batch insert of telemetry samples against a bare loop over the same
// prepared statement, the five-minute roll-up of one day, and the bytes one
// day of recording at 1 Hz takes on disk. The rows are those the collector
// writes: the dish's own terminal id, a position on every sample, a router
// metrics row a second and the router's whole status answer once a minute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench_folders.hpp"
#include "store/database.hpp"
#include "store/writers.hpp"
#ifdef TALVO_BENCH_HAS_FAKE_DEVICE
#include "device/schema.hpp"
#include "device/starlink.hpp"
#include "fakes/fake_device.hpp"
#endif

namespace {

using namespace talvo;
using store::TelemetrySample;

constexpr int kBatchRows = 10'000;
constexpr std::int64_t kStartMs = 1767225600000;
constexpr std::int64_t kOneDayRows = 86'400;
constexpr const char* kTerminal = "ut01000000-00000000-00fa1e01";

std::map<std::string, double> g_seconds_per_iteration;

std::vector<TelemetrySample> batch(std::int64_t first_ts, int rows) {
  std::vector<TelemetrySample> v;
  v.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    // Throughput and latency as a dish reports them (fractions, not
    // whole numbers), a fix that wanders by a few metres.
    const double n = static_cast<double>((first_ts / 1000 + i) % 100'003);
    v.push_back(TelemetrySample{.timestamp = first_ts + i * 1000LL,
                                .download = 150.0 + (i % 97) + n * 1e-4,
                                .upload = 15.0 + (i % 13) * 0.5 + n * 1e-5,
                                .latency = 25.0 + (i % 31) + n * 1e-3,
                                .drop_rate = (i % 200 == 0) ? 1.0 : 0.0,
                                .power = 45.0 + (i % 7) + 0.25,
                                .satellites = 10 + i % 8,
                                .obstruction = 0.2 + (i % 11) * 0.01,
                                .gps_lat = 52.370216 + (i % 17) * 1e-6,
                                .gps_lon = 4.895168 + (i % 19) * 1e-6,
                                .gps_alt = 12.5 + (i % 5) * 0.1});
  }
  return v;
}

std::vector<store::RouterMetricsRow> router_rows(std::int64_t first_ts, int rows) {
  std::vector<store::RouterMetricsRow> v;
  v.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    store::RouterMetricsRow r;
    r.timestamp = first_ts + i * 1000LL;
    r.dish_latency = 1.5 + (i % 7) * 0.1;
    r.pop_latency = 24.0 + (i % 23) * 0.37;
    r.pop_ipv6_latency = 25.0 + (i % 19) * 0.41;
    r.internet_latency = 27.0 + (i % 29) * 0.29;
    r.dish_drop = 0.0;
    r.pop_drop = (i % 300 == 0) ? 0.01 : 0.0;
    r.pop_ipv6_drop = 0.0;
    r.internet_drop = 0.0;
    v.push_back(r);
  }
  return v;
}

// The router's status answer as the collector stores it: the live fake
// router asked on loopback through the device client, its decoded answer
// written as JSON text the way the collector's snapshot is (the fixture
// alone is a third of it). Without the fake (a build without the test
// helpers) the fixture stands in and the line says so.
struct RouterAnswer {
  std::string text;
  const char* source;
};
// TALVO_BENCH_ROUTER_ANSWER names a file that keeps the answer between two
// runs (bench/store_ratios.sh: the older store's build has no fake router):
// read when it exists, written when this run asked the fake.
RouterAnswer router_answer_asked();
RouterAnswer router_answer() {
  const char* kept = std::getenv("TALVO_BENCH_ROUTER_ANSWER");
  if (kept && *kept) {
    std::ifstream in(kept);
    std::stringstream text;
    if (in && text << in.rdbuf(); !text.str().empty())
      return {text.str(), "the answer kept in TALVO_BENCH_ROUTER_ANSWER"};
  }
  RouterAnswer answer = router_answer_asked();
  if (kept && *kept) std::ofstream(kept) << answer.text;
  return answer;
}

RouterAnswer router_answer_asked() {
#ifdef TALVO_BENCH_HAS_FAKE_DEVICE
  // Nothing may reach the configured default addresses, however this ends.
  ::setenv("TALVO_DISH_ADDRESS", "http://127.0.0.1:9", 1);
  ::setenv("TALVO_ROUTER_ADDRESS", "http://127.0.0.1:9", 1);
  test::FakeDevice router({.kind = test::FakeKind::Router, .live = true});
  if (router.start()) {
    device::set_device_addresses(std::string("http://127.0.0.1:9"), router.url());
    auto decoded = device::device_request_decoded(device::DeviceKind::Router, "get_status");
    std::optional<std::string> text;
    if (decoded.ok())
      if (auto t = device::message_to_answer_json(*decoded.response); t.ok()) text = std::move(*t);
    device::set_device_addresses(std::string("http://127.0.0.1:9"), std::string("http://127.0.0.1:9"));
    router.stop();
    if (text) return {std::move(*text), "the live fake router's answer"};
  }
#endif
  std::ifstream in(std::string(TALVO_BENCH_FIXTURES) + "/device/router/get_status.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) {
    std::fprintf(stderr, "store_writers_bench: no router answer in the fixtures\n");
    std::exit(1);
  }
  return {parsed.dump(), "the fixture only (no fake router in this build)"};
}

// A database in a folder of its own, removed afterwards.
struct Fresh {
  std::filesystem::path dir;
  int slot = -1;
  std::unique_ptr<store::Database> db;
  Fresh() {
    dir = bench::make_folder("talvo.db", slot);
    auto opened = store::Database::open(dir / "talvo.db");
    if (!opened) std::abort();
    db = std::move(*opened);
  }
  ~Fresh() {
    db.reset();
    bench::release_folder(dir, slot);
  }
};

// The statement runs on the calling thread: its CPU time is what the
// roll-up costs, whatever else the machine is doing meanwhile.
double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void record(const std::string& name, double seconds, std::int64_t iterations) {
  g_seconds_per_iteration[name] = seconds / static_cast<double>(iterations);
}

// The bare loop: the same INSERT, prepared once, bound and stepped directly.
struct BareLoop {
  sqlite3* db;
  sqlite3_stmt* st = nullptr;
  explicit BareLoop(sqlite3* conn) : db(conn) {
    sqlite3_prepare_v3(db,
                       "INSERT INTO telemetry_samples (timestamp, device_id, session_id, download, upload, latency,"
                       " drop_rate, power, satellites, obstruction, gps_lat, gps_lon, gps_alt)"
                       " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                       -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  }
  ~BareLoop() { sqlite3_finalize(st); }
  bool write(const std::vector<TelemetrySample>& rows) const {
    bool ok = true;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& s : rows) {
      sqlite3_bind_int64(st, 1, s.timestamp);
      sqlite3_bind_text(st, 2, kTerminal, -1, SQLITE_STATIC);
      sqlite3_bind_null(st, 3);
      sqlite3_bind_double(st, 4, *s.download);
      sqlite3_bind_double(st, 5, *s.upload);
      sqlite3_bind_double(st, 6, *s.latency);
      sqlite3_bind_double(st, 7, *s.drop_rate);
      sqlite3_bind_double(st, 8, *s.power);
      sqlite3_bind_int64(st, 9, *s.satellites);
      sqlite3_bind_double(st, 10, *s.obstruction);
      sqlite3_bind_double(st, 11, *s.gps_lat);
      sqlite3_bind_double(st, 12, *s.gps_lon);
      sqlite3_bind_double(st, 13, *s.gps_alt);
      ok = ok && sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Both run in the same pass, batch after batch on files of the same size,
// so that a busy machine slows both alike; the medians are compared.
void BM_InsertVersusBareLoop(benchmark::State& state) {
  Fresh bare_file, ours_file;
  BareLoop bare(bare_file.db->raw());
  std::vector<double> bare_s, ours_s;
  std::int64_t next = kStartMs;
  for (auto _ : state) {
    auto rows = batch(next, kBatchRows);
    next += kBatchRows * 1000LL;
    auto t0 = std::chrono::steady_clock::now();
    if (!bare.write(rows)) state.SkipWithError("bare insert failed");
    auto t1 = std::chrono::steady_clock::now();
    auto r = store::insert_telemetry_samples(*ours_file.db, kTerminal, rows);
    auto t2 = std::chrono::steady_clock::now();
    if (!r) state.SkipWithError(r.error().c_str());
    bare_s.push_back(std::chrono::duration<double>(t1 - t0).count());
    ours_s.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(ours_s.back());
  }
  state.SetItemsProcessed(state.iterations() * kBatchRows);
  g_seconds_per_iteration["bare"] = median(bare_s);
  g_seconds_per_iteration["insert_telemetry_samples"] = median(ours_s);
  state.counters["ratio"] = median(ours_s) / median(bare_s);
}

void BM_RollUpOneDay(benchmark::State& state) {
  Fresh f;
  for (std::int64_t done = 0; done < kOneDayRows; done += kBatchRows)
    (void)store::insert_telemetry_samples(
        *f.db, kTerminal,
        batch(kStartMs + done * 1000, static_cast<int>(std::min<std::int64_t>(kBatchRows, kOneDayRows - done))));
  double total = 0, cpu = 0;
  for (auto _ : state) {
    {
      auto lock = f.db->lock();
      (void)f.db->exec("DELETE FROM telemetry_5min");
    }
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_s();
    auto n = store::aggregate_telemetry_5min(*f.db, kTerminal, kStartMs, kStartMs + kOneDayRows * 1000);
    cpu += thread_cpu_s() - c0;
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!n || *n != 288) state.SkipWithError("roll-up did not write 288 buckets");
    total += took;
    state.SetIterationTime(took);
  }
  record("rollup_one_day", total, state.iterations());
  record("rollup_one_day_cpu", cpu, state.iterations());
}

BENCHMARK(BM_InsertVersusBareLoop)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollUpOneDay)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

struct Growth {
  std::uint64_t telemetry = 0, router_metrics = 0, router_snapshots = 0;
  std::size_t snapshot_bytes = 0;
  const char* snapshot_source = "";
  std::uint64_t total() const { return telemetry + router_metrics + router_snapshots; }
};

// Bytes one day of recording adds to the file, indexes included, table by
// table, written in the collector's 10 s batches.
Growth bytes_per_day() {
  Fresh f;
  auto size = [&] {
    auto lock = f.db->lock();
    (void)f.db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return store::database_size_bytes(f.db->path());
  };
  constexpr int kFlushRows = 10;
  Growth g;
  std::uint64_t at = size();
  for (std::int64_t done = 0; done < kOneDayRows; done += kFlushRows)
    (void)store::insert_telemetry_samples(*f.db, kTerminal, batch(kStartMs + done * 1000, kFlushRows));
  g.telemetry = size() - at;
  at = size();
  for (std::int64_t done = 0; done < kOneDayRows; done += kFlushRows)
    (void)store::insert_router_metrics(*f.db, kTerminal, router_rows(kStartMs + done * 1000, kFlushRows));
  g.router_metrics = size() - at;
  at = size();
  const RouterAnswer answer = router_answer();
  g.snapshot_bytes = answer.text.size();
  g.snapshot_source = answer.source;
  for (std::int64_t minute = 0; minute < kOneDayRows / 60; ++minute)
    (void)store::insert_router_snapshots(*f.db, kTerminal, std::nullopt, {{kStartMs + minute * 60'000, answer.text}});
  g.router_snapshots = size() - at;
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double bare = g_seconds_per_iteration["bare"];
  double ours = g_seconds_per_iteration["insert_telemetry_samples"];
  if (bare > 0 && ours > 0) {
    std::printf("\nbatches of %d rows\n", kBatchRows);
    std::printf("bare loop (median batch): %10.0f rows/s\n", kBatchRows / bare);
    std::printf("insert_telemetry_samples: %10.0f rows/s\n", kBatchRows / ours);
    std::printf("ratio (time ours / bare): %10.3f  (goal <= 1.15)\n", ours / bare);
  }
  if (double r = g_seconds_per_iteration["rollup_one_day"]; r > 0)
    std::printf("five-minute roll-up of one day (86,400 rows): %.1f ms  (goal < 150 ms)\n", r * 1000);
  if (double r = g_seconds_per_iteration["rollup_one_day_cpu"]; r > 0)
    std::printf("the same, CPU time of the thread:             %.1f ms\n", r * 1000);
  const Growth g = bytes_per_day();
  auto per_hour = [](std::uint64_t bytes) { return bytes / 24.0 / 1e6; };
  std::printf("database growth per hour of 1 Hz recording, router polled:\n");
  std::printf("  telemetry_samples %6.3f MB/h\n", per_hour(g.telemetry));
  std::printf("  router_metrics    %6.3f MB/h\n", per_hour(g.router_metrics));
  std::printf("  router_snapshots  %6.3f MB/h\n", per_hour(g.router_snapshots));
  std::printf("  all               %6.3f MB/h  (goal <= 1.37 MB/h)\n", per_hour(g.total()));
  // router_metrics rows go after 48 h: beyond the first two days the file
  // grows by the other two tables alone.
  std::printf("  after 48 h, router_metrics pruned: %6.3f MB/h\n", per_hour(g.telemetry + g.router_snapshots));
  std::printf("router snapshot stored once a minute: %zu bytes, %s\n", g.snapshot_bytes, g.snapshot_source);
  return 0;
}
