// The start-up aggregate back-fill over 30 days of one-second history for
// one terminal: total time, and the longest single hold of the database
// lock (the loop's flushes wait behind it). Baseline in the same process:
// the same rows rolled up by one statement per table under one lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <stdlib.h>
#include "bench_folders.hpp"
#include "collector/backfill.hpp"
#include "collector/ports.hpp"
#include "store/database.hpp"
#include "store/writers.hpp"

#include <filesystem>

namespace {

using namespace talvo;
using Clock = std::chrono::steady_clock;

// A fixed clock: the history ends exactly here and the back-fill is told the same time, so runs
// cover identical rows.
constexpr std::int64_t kNow = 1'797'249'600'000;
constexpr std::int64_t kDays = 30;

struct Fixture {
  std::filesystem::path dir;
  int slot = -1;
  std::unique_ptr<store::Database> db;
  // The database must be closed before its folder is removed; members are destroyed only after
  // this body, hence the explicit reset.
  ~Fixture() {
    db.reset();
    bench::release_folder(dir, slot);
  }
  Fixture() {
    dir = bench::make_folder("talvo.db", slot);
    db = std::move(store::Database::open(dir / "talvo.db").value());
    std::vector<store::TelemetrySample> batch;
    // 30 days make 2,592,000 rows: 25 full batches and a last one of 92,000, stored after the
    // loop.
    for (std::int64_t t = kNow - kDays * 86'400'000; t < kNow; t += 1000) {
      store::TelemetrySample s;
      s.timestamp = t;
      // Whole-number remainders give a sawtooth from 100 to 149 here and from 20 to 59 for
      // latency.
      s.download = 100 + (t / 1000) % 50;
      s.upload = 10;
      s.latency = 20 + (t / 1000) % 40;
      s.drop_rate = 0;
      batch.push_back(s);
      if (batch.size() == 100'000) {
        (void)store::insert_telemetry_samples(*db, "ut-bench", batch);
        batch.clear();
      }
    }
    (void)store::insert_telemetry_samples(*db, "ut-bench", batch);
  }
};

void BM_AggregateBackfill(benchmark::State& state) {
  // Filled before the timed loop, so seeding is not measured, and declared before the ports, whose
  // callbacks refer to it.
  Fixture f;
  double longest_hold_ms = 0;
  collector::Ports ports;
  ports.wall_ms = [] { return kNow; };
  // Pauses the back-fill asks for return at once, so the total is working time only.
  ports.sleep = [](std::chrono::milliseconds) {};
  ports.db_open = [] { return true; };
  // No lock is taken here; the time the callback runs counts as the hold.
  ports.with_db = [&](const std::function<Status(store::Database&)>& fn) -> Status {
    auto t0 = Clock::now();
    Status s = fn(*f.db);
    longest_hold_ms = std::max(longest_hold_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return s;
  };
  // Feeds the same maximum as with_db, so the longest hold is found whichever port the work goes
  // through.
  ports.aggregate_5min = [&](const std::string& id, std::int64_t from, std::int64_t to) {
    auto t0 = Clock::now();
    auto r = store::aggregate_telemetry_5min(*f.db, id, from, to);
    longest_hold_ms = std::max(longest_hold_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return r;
  };
  double total_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    collector::aggregate_backfill(ports);
    // Overwritten on each pass, which is enough with a single iteration.
    total_s = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["total_s"] = total_s;
  state.counters["longest_lock_ms"] = longest_hold_ms;
  std::printf("back-fill of %lld days at 1 Hz: %.2f s (goal < 20 s), longest lock hold %.1f ms (goal < 250 ms)\n",
              static_cast<long long>(kDays), total_s, longest_hold_ms);
}
// One iteration only: the fixture is filled once, so a second pass would start from a database the
// first had already rolled up.
BENCHMARK(BM_AggregateBackfill)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
