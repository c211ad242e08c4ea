/*
 * Pings the internet targets when the interval has passed or a ping is asked for, and leaves the
 * samples in a buffer shared with the loop. `maybe_start_sweep` claims the in-flight flag, then
 * hands copies of the targets and the session to `ping_sweep`, which runs beside the loop if
 * `spawn_blocking` is set and in place otherwise. The claim is held until the sweep ends, so two
 * sweeps started here never overlap.
 */
#include "collector/ping_sweep.hpp"

#include <thread>

namespace talvo::collector {

void ping_sweep(CollectorState& st, Ports ports, std::shared_ptr<SweepShared> shared, std::vector<PingTarget> targets,
                std::optional<std::string> session_id) {
  const std::int64_t started = ports.wall_ms();
  std::vector<PingOutcome> results(targets.size());
  {
    std::vector<std::jthread> pings;
    pings.reserve(targets.size());
    // Each thread writes its own slot of a vector that keeps its size, so no lock is needed and
    // results stay in target order.
    for (std::size_t i = 0; i < targets.size(); ++i)
      pings.emplace_back([&, i] { results[i] = ports.ping(targets[i].address, kPingDeadline); });
  }  // every ping has answered or passed its deadline here
  std::vector<PingSample> samples;
  Json event = Json::array();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const PingTarget& t = targets[i];
    const PingOutcome& r = results[i];
    PingSample s;
    s.timestamp = started;
    s.session_id = session_id;
    s.address = t.address;
    s.target_key = t.key;
    s.service = t.service;
    s.location = t.location;
    s.latency_ms = r.success ? r.latency_ms : std::nullopt;
    s.success = r.success;
    samples.push_back(s);
    Json o = Json::object();
    o["key"] = t.key;
    o["address"] = t.address;
    o["service"] = json::opt(t.service);
    o["location"] = json::opt(t.location);
    o["latencyMs"] = json::num_or_null(s.latency_ms);
    o["success"] = s.success;
    o["timestamp"] = started;
    event.push_back(std::move(o));
  }
  if (shared->alive.load()) {
    {
      std::lock_guard lock(shared->mu);
      shared->buffer.insert(shared->buffer.end(), samples.begin(), samples.end());
    }
    if (st.ui_events.load() && st.app_handle.load() && ports.emit)
      ports.emit("collector:ping", Json(json::dump(event)), "main");
  }
  shared->in_flight.store(false);
}

void maybe_start_sweep(Loop& loop, bool ping_now) {
  bool due = ping_now;
  if (loop.pass_instant - loop.sweep_timer >= kPingSweepInterval) {
    // Restarted even if the sweep is then skipped (offline, no targets), so the next timed try is
    // a full interval away.
    loop.sweep_timer = loop.pass_instant;
    due = true;
  }
  if (!due || loop.offline) return;
  auto targets = loop.st.ping_targets.get();
  if (targets.empty()) return;
  // Claimed after the other early returns, since a return past this point would leave the flag set
  // with no sweep to clear it.
  if (loop.sweep->in_flight.exchange(true)) return;
  auto job = [&st = loop.st, ports = loop.ports, shared = loop.sweep, targets = std::move(targets),
              session = loop.st.session_id.get()]() mutable {
    ping_sweep(st, std::move(ports), std::move(shared), std::move(targets), std::move(session));
  };
  if (loop.ports.spawn_blocking)
    loop.ports.spawn_blocking(std::move(job));
  else
    job();
}

}  // namespace talvo::collector
