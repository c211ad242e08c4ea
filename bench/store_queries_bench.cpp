// Chart and session reads over 30 days of 1 Hz telemetry for one terminal
// (2.6 million rows with their five-minute rows), and the retention run that
// deletes 30 days of samples, with the longest wait it causes a writer.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "bench_folders.hpp"
#include "store/database.hpp"
#include "store/queries.hpp"
#include "store/retention.hpp"
#include "store/session_overview.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"

namespace {

using namespace talvo;
using store::TelemetrySample;

constexpr std::int64_t kDays = 30;
constexpr std::int64_t kRowsPerDay = 86'400;
constexpr std::int64_t kStartMs = 1764547200000;  // a whole multiple of a day
constexpr std::int64_t kEndMs = kStartMs + kDays * kRowsPerDay * 1000;
constexpr const char* kSessionId = "sess_last_day";
// A terminal id as the dish reports it: every row and index entry holds it.
constexpr const char* kTerminal = "ut01000000-00000000-00fa1e01";

std::map<std::string, double> g_ms;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// exit, not abort: the static databases' destructors remove their folders.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "store_queries_bench: %s\n", what);
  std::exit(1);
}

struct Fresh {
  std::filesystem::path dir;
  int slot = -1;
  std::unique_ptr<store::Database> db;
  Fresh() {
    dir = bench::make_folder("talvo.db", slot);
    auto opened = store::Database::open(dir / "talvo.db");
    if (!opened) {
      bench::release_folder(dir, slot);
      die("the database did not open");
    }
    db = std::move(*opened);
  }
  ~Fresh() {
    db.reset();
    bench::release_folder(dir, slot);
  }
};

// 30 days of samples; the last day belongs to one session and carries a
// position. `session_days_back` < 0: no session at all.
void fill(store::Database& db, std::int64_t start_ms, bool with_session) {
  std::vector<TelemetrySample> v;
  v.reserve(kRowsPerDay);
  for (std::int64_t day = 0; day < kDays; ++day) {
    v.clear();
    bool last = with_session && day == kDays - 1;
    for (std::int64_t i = 0; i < kRowsPerDay; ++i) {
      TelemetrySample s{.timestamp = start_ms + (day * kRowsPerDay + i) * 1000,
                        .download = 100.0 + i % 53,
                        .upload = 10.0 + i % 7,
                        .latency = 20.0 + i % 41,
                        .drop_rate = 0.0,
                        .power = 50.0,
                        .satellites = 12,
                        .obstruction = 0.1};
      if (last) {
        s.session_id = kSessionId;
        s.gps_lat = 52.0 + i * 1e-6;
        s.gps_lon = 4.0;
      }
      v.push_back(std::move(s));
    }
    if (!store::insert_telemetry_samples(db, kTerminal, v)) die("telemetry insert failed");
  }
}

// Built once and kept to the end of the run in a static object, so that its
// folder (hundreds of MB) goes when the program ends, a failed step included.
Fresh& month() {
  static std::unique_ptr<Fresh> f;
  if (f) return *f;
  f = std::make_unique<Fresh>();
  fill(*f->db, kStartMs, true);
  if (!store::aggregate_telemetry_5min(*f->db, kTerminal, kStartMs, kEndMs)) die("roll-up failed");
  store::SessionRow r;
  r.id = kSessionId;
  r.device_id = kTerminal;
  r.start_time = kEndMs - kRowsPerDay * 1000;
  r.end_time = kEndMs;
  r.status = "complete";
  if (!store::insert_session_row(*f->db, r)) die("session insert failed");
  return *f;
}

// Medians of the wall time and of the thread's CPU time ("<name>_cpu"):
// the reads run on the calling thread, so the CPU time follows the code
// and much less the machine's load.
template <class Fn>
void timed(benchmark::State& state, const std::string& name, Fn fn) {
  std::vector<double> ms, cpu;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_ms();
    if (!fn()) state.SkipWithError("query failed");
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    state.SetIterationTime(ms.back() / 1000);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  g_ms[name] = ms[ms.size() / 2];
  g_ms[name + "_cpu"] = cpu[cpu.size() / 2];
}

constexpr std::int64_t kThousandPointsMs = (kEndMs - kStartMs) / 1000;

void BM_ArchiveThirtyDays(benchmark::State& state) {
  auto& db = *month().db;
  timed(state, "archive", [&] {
    auto r = store::load_chart_archive(db, kTerminal, kStartMs, kEndMs, kThousandPointsMs);
    if (r) benchmark::DoNotOptimize(store::serialize_chart_points(*r));
    return r.ok() && r->size() >= 999;
  });
}

void BM_RawBucketedThirtyDays(benchmark::State& state) {
  auto& db = *month().db;
  timed(state, "raw_bucketed", [&] {
    auto r = store::query_chart_backfill_bucketed(db, kTerminal, kStartMs, kEndMs, kThousandPointsMs);
    if (r) benchmark::DoNotOptimize(store::serialize_chart_points(*r));
    return r.ok() && r->size() >= 999;
  });
}

void BM_SessionOverviewOneDay(benchmark::State& state) {
  auto& db = *month().db;
  timed(state, "overview", [&] {
    auto r = store::session_overview_json(db, kSessionId);
    return r.ok();
  });
}

void BM_BackfillBucketedLastHour(benchmark::State& state) {
  auto& db = *month().db;
  timed(state, "last_hour", [&] {
    auto r = store::query_chart_backfill_bucketed(db, kTerminal, kEndMs - 3'600'000, kEndMs, 5000);
    if (r) benchmark::DoNotOptimize(store::serialize_chart_points(*r));
    return r.ok() && r->size() == 720;
  });
}

// Deletes 30 days of samples recorded outside sessions while a writer takes
// the lock every 5 ms, as the collector's flush would.
void BM_RetentionThirtyDays(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Fresh f;
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::int64_t start = now - 45 * store::kDayMs;
    fill(*f.db, start, false);
    state.ResumeTiming();

    std::atomic<bool> done{false};
    double worst_wait_ms = 0;
    std::thread writer([&] {
      while (!done) {
        auto t0 = std::chrono::steady_clock::now();
        { auto lock = f.db->lock(); }
        worst_wait_ms = std::max(
            worst_wait_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_ms();
    auto n = store::run_retention_cleanup(*f.db, 14, now);
    const double cpu = thread_cpu_ms() - cpu0;
    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    done = true;
    writer.join();
    if (!n || *n != kDays * kRowsPerDay) state.SkipWithError("clean-up did not delete 30 days");
    g_ms["retention_total"] = took;
    g_ms["retention_worst_wait"] = worst_wait_ms;
    g_ms["retention_cpu"] = cpu;
  }
}

BENCHMARK(BM_ArchiveThirtyDays)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBucketedThirtyDays)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionOverviewOneDay)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackfillBucketedLastHour)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetentionThirtyDays)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n30 days of 1 Hz telemetry, one terminal (%lld rows), medians:\n",
              static_cast<long long>(kDays) * kRowsPerDay);
  if (g_ms.count("archive") && g_ms.count("raw_bucketed")) {
    std::printf("query_chart_archive, 30 days at 1,000 points: %8.2f ms  (goal < 50 ms)\n", g_ms["archive"]);
    std::printf("same range as raw bucketed rows:              %8.2f ms\n", g_ms["raw_bucketed"]);
    std::printf("speed-up raw / archive:                       %8.1fx  (goal >= 20x)\n",
                g_ms["raw_bucketed"] / g_ms["archive"]);
  }
  if (g_ms.count("overview")) {
    std::printf("get_session_overview, 24-hour session:        %8.2f ms  (goal < 300 ms)\n", g_ms["overview"]);
    std::printf("the same, CPU time of the thread:             %8.2f ms\n", g_ms["overview_cpu"]);
  }
  if (g_ms.count("last_hour")) {
    std::printf("bucketed backfill, last hour:                 %8.2f ms  (goal < 10 ms)\n", g_ms["last_hour"]);
    std::printf("the same, CPU time of the thread:             %8.2f ms\n", g_ms["last_hour_cpu"]);
  }
  if (g_ms.count("retention_total")) {
    std::printf("retention deleting 30 days (2.6 M rows):      %8.0f ms  (goal < 10,000 ms)\n",
                g_ms["retention_total"]);
    // On a loaded machine the wall time follows the load; the run's own
    // CPU time much less so, which keeps two builds comparable.
    std::printf("retention's own CPU time (its thread):        %8.0f ms\n", g_ms["retention_cpu"]);
    std::printf("longest wait of a writer meanwhile:           %8.1f ms  (goal <= 250 ms)\n",
                g_ms["retention_worst_wait"]);
  }
  return 0;
}
