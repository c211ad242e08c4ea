// What opening a saved session costs the store: its overview (chart, count,
// track, markers) and its summary, for sessions of 1, 7 and 30 days of 1 Hz
// samples, the first time (every sample read) and then from the figures
// kept after that read, beside the bare SQL floor: one pass over the
// session's rows that reads their figures and does nothing with them.
//
//   build/bench/session_open_bench
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_folders.hpp"
#include "store/database.hpp"
#include "store/session_data.hpp"
#include "store/session_overview.hpp"
#include "store/sessions.hpp"
#include "store/writers.hpp"

namespace {

using namespace talvo;

constexpr std::int64_t kRowsPerDay = 86'400;
constexpr std::int64_t kStartMs = 1764547200000;
constexpr const char* kTerminal = "ut01000000-00000000-00fa1e01";
constexpr int kRuns = 5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "session_open_bench: %s\n", what.c_str());
  std::exit(1);
}

double median_ms(int runs, const std::function<void()>& before, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    before();
    auto t0 = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// One session of `days` days, every sample with its figures (no position:
// a drive's track is one more read of every row, apart from these).
void fill(store::Database& db, const std::string& id, std::int64_t days) {
  std::vector<store::TelemetrySample> v;
  v.reserve(kRowsPerDay);
  for (std::int64_t day = 0; day < days; ++day) {
    v.clear();
    for (std::int64_t i = 0; i < kRowsPerDay; ++i)
      v.push_back({.timestamp = kStartMs + (day * kRowsPerDay + i) * 1000,
                   .session_id = id,
                   .download = 100.0 + static_cast<double>(i % 53),
                   .upload = 10.0 + static_cast<double>(i % 7),
                   .latency = 20.0 + static_cast<double>(i % 41),
                   .drop_rate = (i % 97) == 0 ? 1.5 : 0.0,
                   .power = 50.0 + static_cast<double>(i % 5),
                   .satellites = 12,
                   .obstruction = 0.1});
    if (!store::insert_telemetry_samples(db, kTerminal, v)) die("telemetry insert failed");
  }
  store::SessionRow r;
  r.id = id;
  r.device_id = kTerminal;
  r.start_time = kStartMs;
  r.end_time = kStartMs + days * kRowsPerDay * 1000;
  r.status = "complete";
  if (!store::insert_session_row(db, r)) die("session insert failed");
}

void floor_read(store::Database& db, const std::string& id) {
  auto lock = db.lock();
  auto st = db.prepare(
      "SELECT timestamp, download, upload, latency, drop_rate, power, satellites, obstruction\n"
      "FROM telemetry_samples WHERE session_id = ?1 ORDER BY timestamp");
  if (!st) die("floor prepare failed");
  st->bind(1, id);
  double sink = 0;
  while (st->step() == SQLITE_ROW) sink += sqlite3_column_double(st->get(), 1);
  if (sink < 0) die("impossible");
}

// Forgets what was kept, as a change to the samples would.
void forget(store::Database& db) {
  auto lock = db.lock();
  if (!db.exec("UPDATE session_figures SET changes = changes + 1")) die("forget failed");
}

}  // namespace

int main() {
  int slot = -1;
  auto dir = bench::make_folder("talvo.db", slot);
  auto opened = store::Database::open(dir / "talvo.db");
  if (!opened) {
    bench::release_folder(dir, slot);
    die("the database did not open");
  }
  std::unique_ptr<store::Database> db = std::move(*opened);
  std::printf("Opening a saved session: median of %d runs, ms\n", kRuns);
  std::printf("%-7s %12s %14s %14s %14s %14s %14s\n", "session", "SQL floor", "overview 1st", "summary 1st",
              "overview kept", "summary kept", "open (kept)");
  for (std::int64_t days : {1, 7, 30}) {
    const std::string id = "sess_" + std::to_string(days) + "d";
    fill(*db, id, days);
    const auto none = [] {};
    const auto drop = [&] { forget(*db); };
    auto overview = [&] {
      if (!store::session_overview_json(*db, id, db.get())) die("overview failed");
    };
    auto summary = [&] {
      if (!store::session_summary_json(*db, id)) die("summary failed");
    };
    const double floor_ms = median_ms(kRuns, none, [&] { floor_read(*db, id); });
    const double overview_cold = median_ms(kRuns, drop, overview);
    const double summary_cold = median_ms(kRuns, drop, summary);
    overview();
    summary();
    const double overview_kept = median_ms(kRuns, none, overview);
    const double summary_kept = median_ms(kRuns, none, summary);
    std::printf("%4lld d  %12.1f %14.1f %14.1f %14.2f %14.2f %14.2f\n", static_cast<long long>(days), floor_ms,
                overview_cold, summary_cold, overview_kept, summary_kept, overview_kept + summary_kept);
    std::fflush(stdout);
  }
  db.reset();
  bench::release_folder(dir, slot);
  return 0;
}
