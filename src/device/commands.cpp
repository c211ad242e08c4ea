/*
 * Binds the front-end command names to the device layer and turns each outcome into an Answer.
 * Handlers that produce a DeviceOutcome pass it through answer_of, while the setting commands
 * forward their arguments and report plain success. A ping builds its request from the router's
 * built-in schema and sends it through call_device_handle; the multi-ping repeats that call in
 * sequence and reduces each answer to one latency sample.
 */
#include "device/commands.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "device/schema.hpp"
#include "device/starlink.hpp"

namespace talvo::device {
namespace {

using common::Answer;
using common::Args;

// Larger counts are cut to this without an error: a count of 25 gives 10 samples.
constexpr std::uint32_t kPingMultiMaxAttempts = 10;
// Slept between attempts only, so ten attempts add nine pauses, 3.6 seconds, to the time of the
// calls themselves.
constexpr auto kPingMultiPause = std::chrono::milliseconds{400};

// The ok() test must come first, because the answer is dereferenced without another check.
Answer answer_of(const DeviceOutcome& out) {
  if (!out.ok()) return Answer::failure(fmt_device_client_error(out.error));
  return Answer::success(*out.answer);
}

// A request that cannot be built comes back as an ordinary failed outcome, and the device is not
// contacted.
DeviceOutcome router_ping(const std::string& address) {
  BuiltRequest built = build_ping_host_request(builtin_schema(DeviceKind::Router), address);
  if (!built.ok()) {
    DeviceOutcome out;
    out.error = built.error;
    return out;
  }
  return call_device_handle(DeviceKind::Router, *built.message);
}

// latencyMs of pingHost.result, when it is a finite JSON number.
Json latency_of(const std::string& answer) {
  auto parsed = json::parse(answer);
  if (!parsed.ok()) return nullptr;
  // Each lookup runs only if the one before it found something, so a missing level ends as a null
  // latency rather than a null dereference.
  const Json* ping = json::member(parsed.value(), "pingHost", "ping_host");
  const Json* result = ping ? json::member(*ping, "result") : nullptr;
  const Json* latency = result ? json::member(*result, "latencyMs", "latency_ms") : nullptr;
  if (!latency || !latency->is_number()) return nullptr;
  const double v = latency->get<double>();
  if (!std::isfinite(v)) return nullptr;
  // Returns the parsed JSON value, not the double, so the number keeps the form it was parsed in.
  return *latency;
}

}  // namespace

// Blocks the calling thread for all attempts and the pauses between them.
std::string router_ping_multi(const std::string& address, std::uint32_t count) {
  const std::uint32_t attempts = count == 0 ? 1 : std::min(count, kPingMultiMaxAttempts);
  Json samples = Json::array();
  for (std::uint32_t seq = 1; seq <= attempts; ++seq) {
    if (seq > 1) std::this_thread::sleep_for(kPingMultiPause);
    DeviceOutcome out = router_ping(address);
    // Only a failed first attempt means unreachable, and it ends the run at once. A later failure
    // is kept as a sample with a null latency, so three attempts with the second lost still give
    // seq 1, 2 and 3.
    if (!out.ok() && seq == 1) return json::dump(Json{{"reachable", false}, {"samples", Json::array()}});
    samples.push_back(Json{{"latencyMs", out.ok() ? latency_of(*out.answer) : Json(nullptr)}, {"seq", seq}});
  }
  return json::dump(Json{{"reachable", true}, {"samples", samples}});
}

void register_commands(common::CommandTable& t) {
  t.add_sync("set_device_addresses",
             common::params(common::opt<std::string>("dishAddress"), common::opt<std::string>("routerAddress")),
             [](std::optional<std::string> dish, std::optional<std::string> router) {
               set_device_addresses(dish, router);
               return Answer::success();
             });
  t.add_sync("set_connection_timeouts",
             common::params(common::req<std::uint64_t>("connectSecs"), common::req<std::uint64_t>("requestSecs")),
             [](std::uint64_t connect, std::uint64_t request) {
               set_connection_timeouts(connect, request);
               return Answer::success();
             });
  t.add_sync("set_bind_interface", common::params(common::opt<std::string>("interface")),
             [](std::optional<std::string> name) {
               set_bind_interface(name);
               return Answer::success();
             });
  t.add_sync("get_bind_interface", common::params(), []() { return Answer::success(json::opt(get_bind_interface())); });
  t.add_async("reset_channels", common::params(), []() {
    reset_channels();
    return Answer::success();
  });
  t.add_async("dish_request", common::params(common::req<std::string>("command")),
              [](std::string command) { return answer_of(device_request_outcome(DeviceKind::Dish, command)); });
  t.add_async("router_request", common::params(common::req<std::string>("command")),
              [](std::string command) { return answer_of(device_request_outcome(DeviceKind::Router, command)); });
  t.add_async("is_dish_reachable", common::params(),
              []() { return Answer::success(is_device_reachable(DeviceKind::Dish)); });
  t.add_async("is_router_reachable", common::params(),
              []() { return Answer::success(is_device_reachable(DeviceKind::Router)); });
  t.add_async("ping_host", common::params(common::req<std::string>("address")),
              [](std::string address) { return answer_of(router_ping(address)); });
  t.add_async(
      "router_ping_multi", common::params(common::req<std::string>("address"), common::req<std::uint32_t>("count")),
      [](std::string address, std::uint32_t count) { return Answer::success(router_ping_multi(address, count)); });
  register_firmware_commands(t);
}

}  // namespace talvo::device
