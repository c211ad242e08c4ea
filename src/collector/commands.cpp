/*
 * Binds the collector's command names to handlers that run on the process-wide objects: `state()`,
 * `runner()` and `alerts()`. A setter stores its value for the loop to pick up; the commands that
 * should act without waiting out the current pause also call `wake_collector`. Handlers that parse
 * JSON or check coordinates do so before they store, so a refused call leaves the earlier setting
 * in force.
 */
#include "collector/commands.hpp"

#include "collector/alerts.hpp"
#include "collector/collector.hpp"
#include "collector/log_tag.hpp"
#include "collector/state.hpp"
#include "common/codes.hpp"
#include "common/log.hpp"
#include "common/position.hpp"

namespace talvo::collector {
namespace {

using common::Answer;
using common::Args;

}  // namespace

void register_commands(common::CommandTable& table) {
  // Registered as async because `start_collector` can block: it waits for an ending loop to finish
  // its final flush and joins that thread before it makes a new one.
  table.add_async("start_collector",
                  common::params(common::req<std::uint64_t>("pollMs"), common::req<std::string>("deviceId"),
                                 common::opt<bool>("routerAbsent"), common::opt<bool>("autoSession")),
                  [](std::uint64_t poll_ms, std::string device_id, std::optional<bool> router_absent,
                     std::optional<bool> auto_session) {
                    // Filled by position, so the order must match the fields of `StartArgs`; the
                    // two optional flags share a type, and swapping them would still compile.
                    StartArgs args{poll_ms, std::move(device_id), router_absent, auto_session};
                    auto ports = production_ports();
                    // Tested before `start_collector` touches anything, so this failure leaves
                    // `running`, the interval and the terminal id as they were.
                    if (!ports) return Answer::failure("collector ports not wired");
                    return Answer::from(start_collector(runner(), state(), std::move(*ports), args));
                  });

  // Success means the stop was requested, not that the loop has ended; its final flush may still
  // be under way.
  table.add_sync("stop_collector", common::params(), []() {
    stop_collector(state());
    return Answer::success();
  });

  table.add_sync("set_collector_session", common::params(common::opt<std::string>("sessionId")),
                 [](std::optional<std::string> id) {
                   // A missing id clears the session. `dish_poll` reads it just before it queues a
                   // sample, so a sample already being built takes the new value.
                   state().session_id.set(std::move(id));
                   return Answer::success();
                 });

  table.add_sync("set_collector_intervals", common::params(common::req<std::uint64_t>("pollMs")),
                 [](std::uint64_t poll_ms) {
                   const auto clamped = clamp_poll_interval(poll_ms);
                   state().poll_interval_ms.store(clamped);
                   wake_collector(state());
                   // Logs the interval in force, which can differ from the `pollMs` that was sent.
                   log::line(kTag, "Interval updated — poll " + std::to_string(clamped) + "ms");
                   return Answer::success();
                 });

  table.add_sync("set_collector_router_absent", common::params(common::req<bool>("absent")), [](bool absent) {
    // Clearing the flag does not itself end the router back-off: `router_request` only raises it,
    // and an answered probe in `router_result` lowers it.
    state().router_absent.store(absent);
    log::line(kTag, std::string("Router absent flag → ") + (absent ? "true" : "false"));
    return Answer::success();
  });

  table.add_sync("set_collector_ui_events", common::params(common::req<bool>("enabled")), [](bool enabled) {
    // `exchange` returns the previous value, so repeating the same setting writes no log line.
    if (state().ui_events.exchange(enabled) != enabled)
      log::line(kTag, std::string("UI events ") + (enabled ? "resumed" : "muted (window hidden)"));
    wake_collector(state());
    return Answer::success();
  });

  table.add_sync("collector_flush_now", common::params(), []() {
    // Set before the wake, or the woken loop could make its pass without seeing the request.
    state().flush_now.store(true);
    wake_collector(state());
    return Answer::success();
  });

  table.add_sync("set_collector_ping_targets", common::params(common::req<std::string>("targetsJson")),
                 [](std::string text) {
                   auto targets = parse_ping_targets(text);
                   if (!targets) return Answer::failure("Invalid targets JSON: " + targets.error());
                   state().ping_targets.set(std::move(*targets));
                   return Answer::success();
                 });

  table.add_sync("get_collector_status", common::params(),
                 []() { return Answer::success(json::dump(collector_status(state()))); });

  table.add_sync("collector_ping_now", common::params(), []() {
    state().ping_now.store(true);
    wake_collector(state());
    return Answer::success();
  });

  table.add_sync("set_collector_weather_key", common::params(common::opt<std::string>("apiKey")),
                 [](std::optional<std::string> key) {
                   // An empty key is stored as no key, so readers have one absent case to handle.
                   if (key && key->empty()) key.reset();
                   state().weather_key.set(std::move(key));
                   return Answer::success();
                 });

  table.add_sync("set_collector_manual_gps", common::params(common::opt<double>("lat"), common::opt<double>("lon")),
                 [](std::optional<double> lat, std::optional<double> lon) {
                   if (auto bad = common::position_error(lat, lon))
                     return Answer::failure(fail(codes::kPositionOutOfRange, *bad));
                   state().manual_position.set(ManualPosition{lat, lon});
                   return Answer::success();
                 });

  table.add_sync("set_collector_notifications", common::params(common::req<std::string>("configJson")),
                 [](std::string text) {
                   auto config = parse_notify_config(text);
                   if (!config) return Answer::failure("Bad notification config: " + config.error());
                   store_notify_config(alerts(), std::move(*config));
                   return Answer::success();
                 });
}

}  // namespace talvo::collector
