/*
 * Turns the dish's history answer into one-second samples and uses them to fill the time before
 * the first live sample. The popover and the database are seeded separately, each guarded by its
 * own flag in the loop, so the popover can be filled while the database still waits for a device
 * ID. The database receives only samples newer than what it already stores.
 */
#include "collector/history_seed.hpp"

#include "collector/device_json.hpp"
#include "collector/loop.hpp"
#include "common/log.hpp"

namespace talvo::collector {
namespace {

// A non-numeric entry becomes 0 rather than being skipped, since a skip would shift later entries
// to the wrong second. A missing array comes back empty.
std::vector<double> numbers(const Json& history, const char* camel, const char* snake) {
  std::vector<double> out;
  const Json* arr = json::member(history, camel, snake);
  if (!arr || !arr->is_array()) return out;
  out.reserve(arr->size());
  for (const auto& v : *arr) out.push_back(v.is_number() ? v.get<double>() : 0.0);
  return out;
}

}  // namespace

std::vector<TelemetrySample> parse_dish_history(const Json& answer, std::int64_t now_ms) {
  std::vector<TelemetrySample> out;
  const Json* history = json::member(answer, "dishGetHistory", "dish_get_history");
  if (!history || !history->is_object()) return out;
  const auto down = numbers(*history, "downlinkThroughputBps", "downlink_throughput_bps");
  const auto up = numbers(*history, "uplinkThroughputBps", "uplink_throughput_bps");
  const auto latency = numbers(*history, "popPingLatencyMs", "pop_ping_latency_ms");
  const auto drop = numbers(*history, "popPingDropRate", "pop_ping_drop_rate");
  const auto power = numbers(*history, "powerIn", "power_in");
  // The download ring sets the length; a series of another length is left out of every sample, as
  // its slots would not line up.
  const std::size_t n = down.size();
  if (n == 0) return out;
  const auto current = ring_counter(json::member(*history, "current"));
  // Without a counter the arrays are read as already oldest first: n + i modulo n is i.
  const std::uint64_t start = current ? *current : n;
  std::size_t first = 0;
  // With n = 5 and a counter of 3, i runs from 2 to 4 and reads slots 0, 1, 2. With a counter of 7
  // it reads 2, 3, 4, 0, 1.
  if (current && *current < n) first = n - static_cast<std::size_t>(*current);
  out.reserve(n - first);
  for (std::size_t i = first; i < n; ++i) {
    TelemetrySample s;
    s.timestamp = now_ms - static_cast<std::int64_t>(n - 1 - i) * 1000;
    s.download = down[(start + i) % n] / 1e6;
    if (up.size() == n) s.upload = up[(start + i) % n] / 1e6;
    // The ring holds -1 ms for a second without a PoP ping and 0 W for one
    // without a power reading: not measurements, as in the live sample.
    if (latency.size() == n && latency[(start + i) % n] >= 0) s.latency = latency[(start + i) % n];
    if (drop.size() == n) s.drop_rate = drop[(start + i) % n] * 100;
    if (power.size() == n && power[(start + i) % n] > 0) s.power = power[(start + i) % n];
    out.push_back(s);
  }
  return out;
}

bool history_seeded(const Loop& loop) { return loop.glance_seeded && loop.db_seeded; }

void seed_from_history(Loop& loop, const Json& history_answer, std::int64_t live_ms) {
  // The ring's newest entry is the second the live sample records: stamped
  // one second earlier, the seed meets the live samples without a twin.
  const std::int64_t seed_end = live_ms - 1000;
  if (!loop.glance_seeded) {
    loop.glance_seeded = true;
    const std::int64_t now = loop.ports.wall_ms();
    auto samples = parse_dish_history(history_answer, seed_end);
    if (!samples.empty() && loop.ports.glance.seed) {
      std::vector<GlanceSample> points;
      points.reserve(samples.size());
      // The history carries no obstruction: the points have none.
      for (const auto& s : samples) points.push_back(glance_point(s));
      loop.ports.glance.seed(points, now);
    }
  }
  if (loop.db_seeded) return;
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty() || !loop.ports.db_open()) return;
  // Set only past the checks above, so a later call can still seed; from here on there is one
  // attempt, even if it fails.
  loop.db_seeded = true;
  auto samples = parse_dish_history(history_answer, seed_end);
  if (samples.empty()) return;
  auto bounds = loop.ports.telemetry_bounds(terminal);
  if (!bounds.ok()) {
    log::line("[Collector]", "History seed skipped — bounds query failed: " + bounds.error());
    return;
  }
  const std::int64_t newest = bounds->second;
  std::vector<TelemetrySample> kept;
  // Half a second of margin keeps a second already stored from being added twice: with newest at
  // 10,000, a sample at 10,400 is skipped and one at 10,600 kept.
  for (auto& s : samples)
    if (s.timestamp > newest + 500) kept.push_back(std::move(s));
  if (kept.empty()) return;
  auto r = loop.ports.insert_telemetry(terminal, kept);
  if (!r.ok()) {
    log::line("[Collector]", "History seed failed: " + r.error());
    return;
  }
  log::line("[Collector]", "Seeded " + std::to_string(*r) + " sample(s) from the dish history buffer (" +
                               std::to_string((kept.back().timestamp - kept.front().timestamp) / 1000) + "s of gap)");
}

}  // namespace talvo::collector
