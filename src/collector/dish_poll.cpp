// The dish poll, its offline handling and the router request inside it.
#include <cmath>
#include <cstdio>

#include "collector/device_json.hpp"
#include "collector/log_tag.hpp"
#include "collector/loop.hpp"
#include "common/log.hpp"
#include "common/position.hpp"

namespace talvo::collector {
namespace {

// The members of the answers polled every second that the poll reads; the
// rest of each answer is never turned into a tree. Whatever the poll reads
// from these answers must be listed here.
const std::vector<std::string>& status_members() {
  static const std::vector<std::string> members{
      "deviceInfo", "downlinkThroughputBps", "uplinkThroughputBps", "popPingLatencyMs",    "popPingDropRate",
      "gpsStats",   "obstructionStats",      "disablementCode",     "softwareUpdateState", "softwareUpdateStats"};
  return members;
}
const std::vector<std::string>& router_status_members() {
  static const std::vector<std::string> members{"dishPingLatencyMs",   "popPingLatencyMs", "popIpv6PingLatencyMs",
                                                "pingLatencyMs",       "dishPingDropRate", "popPingDropRate",
                                                "popIpv6PingDropRate", "pingDropRate"};
  return members;
}

std::string state_text(const Json& status) {
  const Json* update = json::member(status, "softwareUpdateState");
  if (!update) {
    if (const Json* stats = json::member(status, "softwareUpdateStats"))
      update = json::member(*stats, "softwareUpdateState");
  }
  if (update && update->is_string() && *update == "REBOOTING") return "REBOOTING";
  if (const Json* code = json::member(status, "disablementCode"); code && code->is_string() && *code != "OKAY")
    return "DISABLED";
  if (const Json* obstruction = json::member(status, "obstructionStats", "obstruction_stats")) {
    const Json* now = json::member(*obstruction, "currentlyObstructed", "currently_obstructed");
    if (now && now->is_boolean() && now->get<bool>()) return "OBSTRUCTED";
  }
  return "ONLINE";
}

std::optional<std::int64_t> whole_number(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  double d = v->get<double>();
  if (!std::isfinite(d) || std::floor(d) != d) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The power draw: the element of `powerIn` just before the ring's write
// counter (the counter points at the slot written next).
std::optional<double> power_from_history(const Json& answer) {
  const Json& history = inner_or_self(answer, "dishGetHistory", "dish_get_history");
  const Json* power = json::member(history, "powerIn", "power_in");
  if (!power || !power->is_array() || power->empty()) return std::nullopt;
  const std::uint64_t len = power->size();
  std::uint64_t index = len - 1;
  if (auto current = ring_counter(json::member(history, "current")); current && *current > 0)
    index = (*current - 1) % len;
  const Json& v = (*power)[index];
  if (!v.is_number()) return std::nullopt;
  double w = v.get<double>();
  if (!(w > 0)) return std::nullopt;
  return w;
}

void enter_probe_mode(Loop& loop) {
  loop.offline = true;
  emit_collector_event(loop, "collector:dish-offline", "");
  const std::int64_t now = loop.ports.wall_ms();
  if (loop.st.app_handle.load()) {
    if (loop.ports.glance.on_offline) loop.ports.glance.on_offline(now);
    evaluate_alerts(loop.alert_values, {std::nullopt, std::nullopt, false}, now, loop.ports.notify);
  }
  log::line(kTag, "Dish offline — entering probe mode after " + std::to_string(loop.dish_failures) + " failures");
  const std::string terminal = loop.st.device_id.get();
  if (!terminal.empty() && loop.ports.db_open())
    (void)loop.ports.insert_connection_event(terminal, now, "offline", std::string("probe_timeout"));
}

std::optional<RouterReply> router_request(Loop& loop) {
  if (loop.st.router_absent.load()) loop.router_backoff = true;
  if (loop.router_backoff && loop.router_probe && loop.pass_instant - *loop.router_probe < kRouterProbeInterval)
    return std::nullopt;
  loop.router_probe = loop.pass_instant;
  if (const auto& calls = loop.ports.calls; calls.start) {
    // The budget ends the call, so this wait is bounded by it.
    const auto ticket = calls.start(Ports::Calls::Peer::Router, "get_status", &router_status_members(), kRouterBudget);
    return calls.wait(ticket, std::chrono::steady_clock::time_point::max());
  }
  if (loop.ports.router_members) return loop.ports.router_members("get_status", router_status_members(), kRouterBudget);
  return loop.ports.router_request("get_status", kRouterBudget);
}

RouterMetricsRow router_metrics_row(const Json& answer, std::int64_t now) {
  const Json& s = inner_or_self(answer, "wifiGetStatus", "wifi_get_status");
  RouterMetricsRow row;
  row.timestamp = now;
  row.dish_latency = json_get_either_key(s, "dishPingLatencyMs", "dish_ping_latency_ms");
  row.pop_latency = json_get_either_key(s, "popPingLatencyMs", "pop_ping_latency_ms");
  row.pop_ipv6_latency = json_get_either_key(s, "popIpv6PingLatencyMs", "pop_ipv6_ping_latency_ms");
  row.internet_latency = json_get_either_key(s, "pingLatencyMs", "ping_latency_ms");
  row.dish_drop = json_get_either_key(s, "dishPingDropRate", "dish_ping_drop_rate");
  row.pop_drop = json_get_either_key(s, "popPingDropRate", "pop_ping_drop_rate");
  row.pop_ipv6_drop = json_get_either_key(s, "popIpv6PingDropRate", "pop_ipv6_ping_drop_rate");
  row.internet_drop = json_get_either_key(s, "pingDropRate", "ping_drop_rate");
  return row;
}

void router_result(Loop& loop, const std::optional<RouterReply>& result) {
  if (!result) return;
  if (!result->answer) {
    if (loop.router_grace > 0) {
      --loop.router_grace;
      return;
    }
    if (loop.router_failures < UINT32_MAX) ++loop.router_failures;
    if (loop.router_failures >= kRouterBackoffAfterFailures && !loop.router_backoff) {
      loop.router_backoff = true;
      log::line(kTag, "Router unreachable " + std::to_string(loop.router_failures) +
                          "x — entering back-off (probe every " + std::to_string(kRouterProbeInterval.count()) + "s)");
    }
    return;
  }
  const Reply& reply = *result->answer;
  if (loop.terminal_change) {
    const double secs = std::chrono::duration<double>(loop.pass_instant - *loop.terminal_change).count();
    loop.terminal_change.reset();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", secs);
    log::line(kTag, std::string("Router answered ") + buf + "s after terminal change");
  }
  loop.router_failures = 0;
  if (loop.router_backoff) {
    loop.router_backoff = false;
    log::line(kTag, "Router reachable — resuming per-tick router polling");
  }
  emit_collector_event(loop, "collector:router", reply.text);
  const std::int64_t now = loop.ports.wall_ms();
  if (reply.tree) loop.metrics.push_back(router_metrics_row(*reply.tree, now));
  if (std::chrono::duration_cast<seconds>(loop.pass_instant - loop.router_snapshot_timer).count() > 59) {
    loop.router_snapshot_timer = loop.pass_instant;
    loop.snapshots.push_back({now, reply.text()});
  }
}

// The sample's position from the location answer, or the shared position
// as it was when the sample was stamped (`shared`).
void apply_position(Loop& loop, bool location_on, const std::optional<Result<Reply>>& location, const Position& shared,
                    TelemetrySample& sample) {
  auto from_shared = [&] {
    sample.gps_lat = shared.lat;
    sample.gps_lon = shared.lon;
    sample.gps_alt = shared.alt;
  };
  if (!location_on || !location) return from_shared();
  if (!location->ok()) {
    const std::uint32_t n = loop.st.dish_location_failures.fetch_add(1) + 1;
    if (n < kDishLocationMaxFailures)
      log::line(kTag, "GPS fetch failed (" + std::to_string(n) + "/" + std::to_string(kDishLocationMaxFailures) +
                          "): " + location->error());
    else if (n == kDishLocationMaxFailures)
      log::line(kTag, "GPS get_location failed " + std::to_string(n) + " times, disabling polling");
    return from_shared();
  }
  const std::optional<Json>& parsed = location->value().tree;
  if (!parsed) return;
  const Json* obj = nullptr;
  for (const char* key : {"dishGetLocation", "dish_get_location", "getLocation", "get_location"})
    if ((obj = json::member(*parsed, key))) break;
  if (!obj) obj = &*parsed;
  if (const Json* lla = json::member(*obj, "lla")) obj = lla;
  sample.gps_lat = json_get_either_key(*obj, "lat", "latitude");
  sample.gps_lon = json_get_either_key(*obj, "lon", "longitude");
  sample.gps_alt = json_get_either_key(*obj, "alt", "altitude");
  if (auto bad = common::position_error(sample.gps_lat, sample.gps_lon, sample.gps_alt)) {
    if (!loop.dish_position_refused) log::line(kTag, "The dish's position is refused: " + *bad);
    loop.dish_position_refused = true;
    return from_shared();
  }
  loop.dish_position_refused = false;
  // A latitude alone does not place anything: a fix needs both coordinates.
  if (sample.gps_lat && sample.gps_lon) {
    loop.st.dish_location_failures.store(0);
    loop.st.position.set({sample.gps_lat, sample.gps_lon, sample.gps_alt});
  }
  emit_collector_event(loop, "collector:gps", location->value().text);
}

// The status answer counts towards the offline test; a good one after the
// dish was offline records its return. False: nothing more this poll.
bool status_answered(Loop& loop, bool ok) {
  if (!ok) {
    ++loop.dish_failures;
    if (loop.dish_failures >= kOfflineAfterFailures && !loop.offline) enter_probe_mode(loop);
    return false;
  }
  loop.dish_failures = 0;
  if (loop.offline) {
    loop.offline = false;
    log::line(kTag, "Dish back online");
    const std::string terminal = loop.st.device_id.get();
    if (!terminal.empty() && loop.ports.db_open())
      (void)loop.ports.insert_connection_event(terminal, loop.ports.wall_ms(), "online", std::nullopt);
  }
  return true;
}

// A dish that has not pinged its PoP yet (booting, or no satellite) reports
// -1; that, or no latency at all, is not a measurement.
std::optional<double> measured_latency(const Json& s) {
  auto ms = json_get_either_key(s, "popPingLatencyMs", "pop_ping_latency_ms");
  if (!ms || !std::isfinite(*ms) || *ms < 0) return std::nullopt;
  return ms;
}

// The obstructed share, in per cent, once the dish has watched the sky for a
// while: until then it reports 0 s of valid observation and a fraction of 0
// that is not a measurement. A dish that does not report the observed time
// at all is taken at its fraction.
std::optional<double> measured_obstruction(const Json& stats) {
  auto f = json_get_either_key(stats, "fractionObstructed", "fraction_obstructed");
  if (!f || !std::isfinite(*f)) return std::nullopt;
  if (auto valid = json_get_either_key(stats, "validS", "valid_s"); valid && !(*valid > 0)) return std::nullopt;
  return *f * 100;
}

// The sample's throughput, latency, drops, satellites and obstruction from
// the status (`s`, the inner dishGetStatus).
TelemetrySample sample_from_status(const Json& s, std::int64_t now) {
  TelemetrySample sample;
  sample.timestamp = now;
  sample.download = json_get_either_key(s, "downlinkThroughputBps", "downlink_throughput_bps").value_or(0) / 1e6;
  sample.upload = json_get_either_key(s, "uplinkThroughputBps", "uplink_throughput_bps").value_or(0) / 1e6;
  sample.latency = measured_latency(s);
  sample.drop_rate = json_get_either_key(s, "popPingDropRate", "pop_ping_drop_rate").value_or(0) * 100;
  if (const Json* gps = json::member(s, "gpsStats", "gps_stats"))
    sample.satellites = whole_number(json::member(*gps, "gpsSats", "gps_sats"));
  if (const Json* obstruction = json::member(s, "obstructionStats", "obstruction_stats"))
    sample.obstruction = measured_obstruction(*obstruction);
  return sample;
}

void apply_terminal_id(Loop& loop, const Json& info) {
  auto id = text_member(info, "id", "id");
  if (!id) return;
  const bool first = !loop.terminal_confirmed;
  if (first || *id != loop.st.device_id.get()) handle_terminal_id(loop, *id);
  // Today's session of the real terminal holds this very sample.
  if (first && loop.st.auto_session.load()) auto_session_check(loop);
}

// The terminal's identity and firmware from the status. The session check a
// new identity starts runs before this sample's obstruction is shared.
void apply_device_info(Loop& loop, const Json& s, const TelemetrySample& sample) {
  const Json* info = json::member(s, "deviceInfo", "device_info");
  if (info) apply_terminal_id(loop, *info);
  loop.st.last_obstruction.set(sample.obstruction ? std::optional<double>(*sample.obstruction / 100) : std::nullopt);
  if (!info) return;
  if (auto version = text_member(*info, "softwareVersion", "software_version")) handle_firmware(loop, *version);
}

struct SideAnswers {
  bool location_on = false;
  std::optional<Result<Reply>> history;
  std::optional<Result<Reply>> location;
  std::optional<RouterReply> router;
};

const std::vector<std::string>& seeded_history_members() {
  static const std::vector<std::string> members{"current", "powerIn"};
  return members;
}

// A dish call's reply once it has ended, waiting for it until `until`; the
// ticket is kept while the call runs, so that a late answer serves the next
// poll and no second call piles up behind it.
std::optional<Result<Reply>> take_call(Loop& loop, std::optional<Ports::Calls::Ticket>& ticket,
                                       std::chrono::steady_clock::time_point until) {
  if (!ticket) return std::nullopt;
  auto reply = loop.ports.calls.wait(*ticket, until);
  if (!reply) return std::nullopt;
  ticket.reset();
  if (reply->answer) return Result<Reply>(std::move(*reply->answer));
  return Result<Reply>(fail(reply->error));
}

// History and location go out with the router's request and are read on
// the loop's thread; the poll waits a moment for them past the router's
// answer, and an answer that is later than that serves the next poll.
SideAnswers ask_together(Loop& loop, bool location_on) {
  SideAnswers out;
  out.location_on = location_on;
  const auto& calls = loop.ports.calls;
  if (!loop.history_call)
    loop.history_call = calls.start(Ports::Calls::Peer::Dish, "get_history",
                                    history_seeded(loop) ? &seeded_history_members() : nullptr, std::nullopt);
  if (location_on && !loop.location_call)
    loop.location_call = calls.start(Ports::Calls::Peer::Dish, "get_location", nullptr, std::nullopt);
  out.router = router_request(loop);
  const auto until = std::chrono::steady_clock::now() + kSideRequestGrace;
  out.history = take_call(loop, loop.history_call, until);
  if (location_on) out.location = take_call(loop, loop.location_call, until);
  return out;
}

// History and location run beside the loop while it asks the router; the
// poll waits a moment for them, and an answer that is later than that
// serves the next poll instead of stalling this one.
SideAnswers ask_beside(Loop& loop) {
  const bool location_on =
      !loop.st.dish_location_off.load() && loop.st.dish_location_failures.load() < kDishLocationMaxFailures;
  if (loop.ports.calls.start) return ask_together(loop, location_on);
  SideAnswers out;
  out.location_on = location_on;
  const auto& request = loop.ports.dish_request;
  if (history_seeded(loop) && loop.ports.dish_members) {
    start_side_request(loop, loop.history_request, [members = loop.ports.dish_members] {
      return members("get_history", seeded_history_members());
    });
  } else {
    start_side_request(loop, loop.history_request, [request] { return request("get_history"); });
  }
  if (out.location_on) start_side_request(loop, loop.location_request, [request] { return request("get_location"); });
  out.router = router_request(loop);
  const auto until = std::chrono::steady_clock::now() + kSideRequestGrace;
  out.history = take_side_answer(*loop.history_request, until);
  if (out.location_on) out.location = take_side_answer(*loop.location_request, until);
  return out;
}

// The power draw into the sample, and the history seed.
void apply_history(Loop& loop, const std::optional<Result<Reply>>& history, TelemetrySample& sample) {
  if (!history || !history->ok()) return;
  const auto& parsed = history->value().tree;
  if (!parsed) return;
  if (auto power = power_from_history(*parsed)) {
    sample.power = power;
    emit_collector_event(loop, "collector:power", Json(*power).dump());
  }
  seed_from_history(loop, *parsed, sample.timestamp);
}

// The popover's point and the alerts, while a window is up.
void feed_glance(Loop& loop, const TelemetrySample& kept, const Json& s) {
  if (!loop.st.app_handle.load()) return;
  if (loop.ports.glance.on_sample) loop.ports.glance.on_sample(glance_point(kept), state_text(s));
  evaluate_alerts(loop.alert_values, {kept.obstruction, kept.latency, true}, loop.ports.wall_ms(), loop.ports.notify);
}

}  // namespace

GlanceSample glance_point(const TelemetrySample& s) {
  GlanceSample point;
  point.t = s.timestamp;
  point.online = true;
  point.download = s.download;
  point.upload = s.upload;
  point.latency = s.latency;
  point.drop_rate = s.drop_rate;
  point.obstruction = s.obstruction;
  point.power = s.power;
  return point;
}

void dish_poll(Loop& loop) {
  auto status = loop.ports.dish_members ? loop.ports.dish_members("get_status", status_members())
                                        : loop.ports.dish_request("get_status");
  if (!status_answered(loop, status.ok())) return;
  const std::optional<Json>& answer = status.value().tree;
  if (!answer) return;
  const Json& s = inner_or_self(*answer, "dishGetStatus", "dish_get_status");

  TelemetrySample sample = sample_from_status(s, loop.ports.wall_ms());
  // An external receiver's position of this instant: the side requests take
  // a moment, in which a new fix (or the loss of one) may come in, and it
  // would then stand at a time it does not belong to.
  const Position shared = loop.st.position.get();
  apply_device_info(loop, s, sample);
  SideAnswers side = ask_beside(loop);
  apply_history(loop, side.history, sample);
  apply_position(loop, side.location_on, side.location, shared, sample);
  router_result(loop, side.router);

  sample.session_id = loop.st.session_id.get();
  const TelemetrySample kept = sample;
  loop.telemetry.push_back(std::move(sample));
  emit_collector_event(loop, "collector:dish", status.value().text);
  feed_glance(loop, kept, s);
}

}  // namespace talvo::collector
