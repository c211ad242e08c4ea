// Seeds an application-data folder's database with one terminal's 1 Hz
// samples, as the collector would have left them: raw rows plus their
// five-minute roll-up. Used by bench/archive_bench.mjs.
//
//   archive_seed --db <folder>/talvo.db --device <terminal id> --days <n>
//                [--end-ms <ms since the epoch, default now>]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/writers.hpp"

namespace {

using namespace talvo;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kStepMs = 1000;
// At one row a second a full batch covers about 13.9 hours, which bounds the memory however many
// days are asked for.
constexpr std::size_t kBatchRows = 50'000;
// A short outage every day at this offset, so the charts show their gaps.
constexpr std::int64_t kOutageOffsetMs = 13 * 3'600'000;
// Drops 1,200 samples a day, so a full day holds 85,200 rows instead of 86,400.
constexpr std::int64_t kOutageLengthMs = 20 * 60'000;

// The period divides the seconds directly, so a full cycle takes 2π times as long: 5400 repeats
// about every 9.4 hours.
double wave(double s, double period, double phase) { return std::sin(s / period + phase); }

// Depends on the timestamp alone, so a repeated run with the same --end-ms and --days produces the
// same samples.
store::TelemetrySample sample_at(std::int64_t t) {
  const double s = static_cast<double>(t) / 1000.0;
  store::TelemetrySample out;
  out.timestamp = t;
  out.download = std::max(0.0, 120.0 + 60.0 * wave(s, 5400.0, 0.0) + 25.0 * wave(s, 97.0, 1.0));
  out.upload = std::max(0.0, 15.0 + 6.0 * wave(s, 4100.0, 0.7) + 3.0 * wave(s, 53.0, 2.0));
  out.latency = 32.0 + 8.0 * wave(s, 7200.0, 1.3) + 4.0 * wave(s, 31.0, 0.2);
  // Zero while the sine is below 0.5, then rising to at most 0.3, so drops come in spells.
  out.drop_rate = std::max(0.0, 0.6 * wave(s, 2900.0, 2.0) - 0.3);
  out.power = 44.0 + 6.0 * wave(s, 10'800.0, 0.3);
  // The cast truncates a value between 0 and 8, which keeps the count within 10 to 18.
  out.satellites = 10 + static_cast<std::int64_t>(4 + 4 * wave(s, 3700.0, 0.0));
  return out;
}

// Stops one short of the last argument so that argv[i + 1] is a real value; a flag at the very end
// counts as missing. The first match wins.
const char* arg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return argv[i + 1];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* db_path = arg(argc, argv, "--db");
  const char* device = arg(argc, argv, "--device");
  const char* days_text = arg(argc, argv, "--days");
  const char* end_text = arg(argc, argv, "--end-ms");
  if (!db_path || !device || !days_text) {
    std::fprintf(stderr, "usage: archive_seed --db FILE --device ID --days N [--end-ms MS]\n");
    return 2;
  }
  const std::int64_t days = std::strtoll(days_text, nullptr, 10);
  // Text that is not a number parses as 0 and is refused here too.
  if (days < 1 || days > 400) {
    std::fprintf(stderr, "archive_seed: --days must be 1..400\n");
    return 2;
  }
  const std::int64_t end =
      end_text
          ? std::strtoll(end_text, nullptr, 10)
          : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  const std::int64_t start = end - days * kDayMs;

  auto db = store::Database::open(db_path);
  if (!db) {
    std::fprintf(stderr, "archive_seed: %s\n", db.error().c_str());
    return 1;
  }
  std::vector<store::TelemetrySample> batch;
  batch.reserve(kBatchRows);
  std::size_t rows = 0;
  // Stores the batch and empties it for reuse, keeping its capacity. On failure it prints the
  // error and the caller ends the run.
  auto write = [&]() -> bool {
    auto n = store::insert_telemetry_samples(**db, device, batch);
    if (!n) {
      std::fprintf(stderr, "archive_seed: %s\n", n.error().c_str());
      return false;
    }
    rows += *n;
    batch.clear();
    return true;
  };
  for (std::int64_t t = start; t < end; t += kStepMs) {
    // Counted from start, not from midnight, so the outage falls 13 hours after the time of day at
    // which the range begins.
    const std::int64_t in_day = ((t - start) % kDayMs);
    if (in_day >= kOutageOffsetMs && in_day < kOutageOffsetMs + kOutageLengthMs) continue;
    batch.push_back(sample_at(t));
    if (batch.size() == kBatchRows && !write()) return 1;
  }
  // Stores the remainder: one day leaves 35,200 rows after its single full batch.
  if (!batch.empty() && !write()) return 1;
  // Has to follow the last write, because the roll-up is given only the range and works from the
  // stored rows.
  auto rolled = store::aggregate_telemetry_5min(**db, device, start, end);
  if (!rolled) {
    std::fprintf(stderr, "archive_seed: %s\n", rolled.error().c_str());
    return 1;
  }
  std::printf("seeded %zu samples and %zu five-minute rows for %s over %lld days\n", rows, *rolled, device,
              static_cast<long long>(days));
  return 0;
}
