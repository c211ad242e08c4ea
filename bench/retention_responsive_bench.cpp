// Whether the window stays responsive while the retention clean-up deletes
// 30 days of 1 Hz samples. `talvo --headless` runs on a store this benchmark
// fills itself (in the child's temporary data folder); the page's traffic is
// played through it: a chart read (a synchronous command on the main
// thread) and a frontend_log right behind it, again and again, first with
// nothing else running (baseline), then while run_retention_cleanup_cmd
// works. It prints the frontend_log answer times (worst and percentiles)
// and the chart read's, and how many frontend_log answers took over 50 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/writers.hpp"
#include "support/test_support.hpp"

namespace {

using namespace talvo;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kStepMs = 1000;
constexpr std::int64_t kDaysDeleted = 30;
constexpr std::size_t kBatchRows = 50'000;
constexpr int kBaselineRounds = 300;
constexpr double kResponsiveMs = 50.0;
constexpr const char* kDevice = "ut01-bench-retention";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void print_row(const char* label, const std::vector<double>& v) {
  const auto slow = std::count_if(v.begin(), v.end(), [](double x) { return x > kResponsiveMs; });
  std::printf("  %-30s n %5zu  median %7.2f  p95 %7.2f  p99 %7.2f  worst %7.2f  over 50 ms %ld\n", label, v.size(),
              percentile(v, 0.5), percentile(v, 0.95), percentile(v, 0.99), percentile(v, 1.0),
              static_cast<long>(slow));
}

// Samples every second, none in a session: the 30 days that end a day
// before `end` (all of them fall to a one-day retention period) and the
// last hour before `end`, which the charts read and the clean-up keeps.
bool seed(const std::filesystem::path& file, std::int64_t end) {
  auto db = store::Database::open(file);
  if (!db) {
    std::fprintf(stderr, "seed: %s\n", db.error().c_str());
    return false;
  }
  std::vector<store::TelemetrySample> batch;
  batch.reserve(kBatchRows);
  const std::int64_t last = end - kDayMs - kHourMs;
  const std::int64_t first = last - kDaysDeleted * kDayMs;
  auto next = [&](std::int64_t t) { return t + kStepMs == last ? end - kHourMs : t + kStepMs; };
  for (std::int64_t t = first; t < end; t = next(t)) {
    store::TelemetrySample s;
    s.timestamp = t;
    const double x = static_cast<double>(t) / 1000.0;
    s.download = 120.0 + 40.0 * std::sin(x / 5400.0);
    s.upload = 15.0 + 5.0 * std::sin(x / 4100.0);
    s.latency = 30.0 + 6.0 * std::sin(x / 7200.0);
    batch.push_back(s);
    if (batch.size() == kBatchRows) {
      if (!store::insert_telemetry_samples(**db, kDevice, batch)) return false;
      batch.clear();
    }
  }
  if (!batch.empty() && !store::insert_telemetry_samples(**db, kDevice, batch)) return false;
  return true;
}

// Sends commands and collects their answers by id, whatever order they
// come back in.
class Page {
 public:
  explicit Page(test::Headless& app) : app_(app) {}

  int send(const std::string& cmd, const Json& args) {
    const int id = next_id_++;
    app_.send({{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}});
    return id;
  }

  // The answer of `id`, already read or the next to come.
  std::optional<Json> answer(int id, std::chrono::milliseconds timeout = std::chrono::seconds{60}) {
    if (auto seen = find(id)) return seen;
    auto line = app_.wait_for([id](const Json& j) { return is_answer(j, id); }, timeout);
    if (line) return line;
    return find(id);
  }

  // The answer of `id` if it has come already.
  std::optional<Json> find(int id) const {
    for (const auto& j : app_.lines())
      if (is_answer(j, id)) return j;
    return std::nullopt;
  }

 private:
  static bool is_answer(const Json& j, int id) { return j.contains("id") && j["id"] == id && j.contains("ok"); }

  test::Headless& app_;
  int next_id_ = 1;
};

struct Timings {
  std::vector<double> log_ms;
  std::vector<double> chart_ms;
  std::vector<Clock::time_point> at;  // when each round began
};

// How the slow answers fall over the clean-up's run, in tenths of it: slow
// answers all in one tenth point at one step of the clean-up, spread ones at
// the machine.
void print_spread(const Timings& t, Clock::time_point from, Clock::time_point to) {
  int tenth[10] = {};
  const double span = ms(to - from);
  for (std::size_t i = 0; i < t.log_ms.size(); ++i) {
    if (t.log_ms[i] <= kResponsiveMs) continue;
    const int k = std::clamp(static_cast<int>(10.0 * ms(t.at[i] - from) / span), 0, 9);
    ++tenth[k];
  }
  std::printf("  frontend_log over 50 ms by tenth of the clean-up:");
  for (int k : tenth) std::printf(" %d", k);
  std::printf("\n");
}

// One round of the page's traffic: the live chart's read of the last hour
// and a log line behind it.
bool round(Page& page, std::int64_t end, Timings& out) {
  const Json chart_args = {{"deviceId", kDevice}, {"fromTs", end - kHourMs}, {"toTs", end}, {"bucketMs", 10'000}};
  const auto c0 = Clock::now();
  const int chart = page.send("query_chart_backfill_bucketed_cmd", chart_args);
  const auto l0 = Clock::now();
  const int log = page.send("frontend_log", {{"msg", "bench: still here"}});
  auto logged = page.answer(log);
  const auto l1 = Clock::now();
  auto charted = page.answer(chart);
  const auto c1 = Clock::now();
  if (!logged || !charted || (*logged)["ok"] != true || (*charted)["ok"] != true) {
    std::fprintf(stderr, "a command failed: %s / %s\n", logged ? logged->dump().c_str() : "no answer",
                 charted ? charted->dump().c_str() : "no answer");
    return false;
  }
  out.log_ms.push_back(ms(l1 - l0));
  out.chart_ms.push_back(ms(c1 - c0));
  out.at.push_back(c0);
  return true;
}

}  // namespace

int main() {
  test::Headless app;
  if (app.call("get_retention_config")["ok"] != true) {
    std::fprintf(stderr, "the program did not answer\n");
    return 1;
  }
  const std::int64_t end = now_ms();
  const auto seed0 = Clock::now();
  if (!seed(app.data_dir() / std::string(store::kDatabaseFileName), end)) return 1;
  std::printf("seeded %lld days of 1 Hz samples in %.1f s\n", static_cast<long long>(kDaysDeleted),
              ms(Clock::now() - seed0) / 1000.0);
  if (app.call("set_retention_config", {{"days", 1}})["ok"] != true) {
    std::fprintf(stderr, "set_retention_config failed\n");
    return 1;
  }

  Page page(app);
  Timings idle;
  for (int i = 0; i < kBaselineRounds; ++i)
    if (!round(page, end, idle)) return 1;

  Timings busy;
  const auto r0 = Clock::now();
  const int cleanup = page.send("run_retention_cleanup_cmd", Json::object());
  std::optional<Json> cleaned;
  while (!(cleaned = page.find(cleanup))) {
    if (Clock::now() - r0 > std::chrono::minutes{10}) {
      std::fprintf(stderr, "the clean-up did not answer within 10 minutes\n");
      return 1;
    }
    if (!round(page, end, busy)) return 1;
  }
  const auto r1 = Clock::now();
  const double cleanup_s = ms(r1 - r0) / 1000.0;
  if ((*cleaned)["ok"] != true) {
    std::fprintf(stderr, "run_retention_cleanup_cmd failed: %s\n", cleaned->dump().c_str());
    return 1;
  }

  std::printf("run_retention_cleanup_cmd: %s rows deleted in %.1f s\n", (*cleaned)["value"].dump().c_str(), cleanup_s);
  std::printf("answer times (ms)\n");
  print_row("frontend_log, idle (baseline)", idle.log_ms);
  print_row("frontend_log, during clean-up", busy.log_ms);
  print_row("chart read, idle (baseline)", idle.chart_ms);
  print_row("chart read, during clean-up", busy.chart_ms);
  print_spread(busy, r0, r1);
  std::printf("worst frontend_log during / idle median: x%.1f\n",
              percentile(busy.log_ms, 1.0) / std::max(percentile(idle.log_ms, 0.5), 1e-3));
  app.finish(std::chrono::seconds{30});
  return 0;
}
