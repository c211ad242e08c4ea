#include "collector/commands.hpp"

#include "collector/alerts.hpp"
#include "collector/collector.hpp"
#include "collector/state.hpp"
#include "common/log.hpp"

namespace talvo::collector {
namespace {

using common::Answer;
using common::Args;

constexpr std::string_view kTag = "[Collector]";

}  // namespace

void register_commands(common::CommandTable& table) {
  table.add_async("start_collector", {"pollMs", "deviceId", "routerAbsent", "autoSession"}, [](const Args& a) {
    StartArgs args;
    if (auto bad = a.req("pollMs", args.poll_ms)) return *bad;
    if (auto bad = a.req("deviceId", args.device_id)) return *bad;
    if (auto bad = a.opt("routerAbsent", args.router_absent)) return *bad;
    if (auto bad = a.opt("autoSession", args.auto_session)) return *bad;
    auto ports = production_ports();
    if (!ports) return Answer::failure("collector ports not wired");
    return Answer::from(start_collector(runner(), state(), std::move(*ports), args));
  });

  table.add_sync("stop_collector", {}, [](const Args&) {
    stop_collector(state());
    return Answer::success();
  });

  table.add_sync("set_collector_session", {"sessionId"}, [](const Args& a) {
    std::optional<std::string> id;
    if (auto bad = a.opt("sessionId", id)) return *bad;
    state().session_id.set(std::move(id));
    return Answer::success();
  });

  table.add_sync("set_collector_intervals", {"pollMs"}, [](const Args& a) {
    std::uint64_t poll_ms = 0;
    if (auto bad = a.req("pollMs", poll_ms)) return *bad;
    const auto clamped = clamp_poll_interval(poll_ms);
    state().poll_interval_ms.store(clamped);
    wake_collector(state());
    log::line(kTag, "Interval updated — poll " + std::to_string(clamped) + "ms");
    return Answer::success();
  });

  table.add_sync("set_collector_router_absent", {"absent"}, [](const Args& a) {
    bool absent = false;
    if (auto bad = a.req("absent", absent)) return *bad;
    state().router_absent.store(absent);
    log::line(kTag, std::string("Router absent flag → ") + (absent ? "true" : "false"));
    return Answer::success();
  });

  table.add_sync("set_collector_ui_events", {"enabled"}, [](const Args& a) {
    bool enabled = false;
    if (auto bad = a.req("enabled", enabled)) return *bad;
    if (state().ui_events.exchange(enabled) != enabled)
      log::line(kTag, std::string("UI events ") + (enabled ? "resumed" : "muted (window hidden)"));
    wake_collector(state());
    return Answer::success();
  });

  table.add_sync("collector_flush_now", {}, [](const Args&) {
    state().flush_now.store(true);
    wake_collector(state());
    return Answer::success();
  });

  table.add_sync("set_collector_ping_targets", {"targetsJson"}, [](const Args& a) {
    std::string text;
    if (auto bad = a.req("targetsJson", text)) return *bad;
    auto targets = parse_ping_targets(text);
    if (!targets) return Answer::failure("Invalid targets JSON: " + targets.error());
    state().ping_targets.set(std::move(*targets));
    return Answer::success();
  });

  table.add_sync("get_collector_status", {},
                 [](const Args&) { return Answer::success(json::dump(collector_status(state()))); });

  table.add_sync("collector_ping_now", {}, [](const Args&) {
    state().ping_now.store(true);
    wake_collector(state());
    return Answer::success();
  });

  table.add_sync("set_collector_weather_key", {"apiKey"}, [](const Args& a) {
    std::optional<std::string> key;
    if (auto bad = a.opt("apiKey", key)) return *bad;
    if (key && key->empty()) key.reset();
    state().weather_key.set(std::move(key));
    return Answer::success();
  });

  table.add_sync("set_collector_manual_gps", {"lat", "lon"}, [](const Args& a) {
    ManualPosition p;
    if (auto bad = a.opt("lat", p.lat)) return *bad;
    if (auto bad = a.opt("lon", p.lon)) return *bad;
    state().manual_position.set(p);
    return Answer::success();
  });

  table.add_sync("set_collector_notifications", {"configJson"}, [](const Args& a) {
    std::string text;
    if (auto bad = a.req("configJson", text)) return *bad;
    auto config = parse_notify_config(text);
    if (!config) return Answer::failure("Bad notification config: " + config.error());
    store_notify_config(alerts(), std::move(*config));
    return Answer::success();
  });
}

}  // namespace talvo::collector
