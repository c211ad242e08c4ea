// The collector's calls into the popover, in the order of a dish poll.
#include <cmath>

#include "common/host.hpp"
#include "glance/glance.hpp"
#include "glance/popover.hpp"
#include "glance/state.hpp"

namespace talvo::glance {
namespace {

// Absent, NaN, infinite, zero and negative latencies are all unusable: 42 ms leads to kind 1
// below, 0 ms to kind 0.
bool usable_latency(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

}  // namespace

void on_dish_sample(const GlanceSample& point, const std::optional<std::string>& dish_state) {
  GlanceState& s = state();
  if (glance_events_enabled()) emit_ordered_to_glance("glance:sample", glance_sample_payload(point, dish_state));
  push_glance_sample(point);
  s.state.set(dish_state);
  set_online(true);
  s.collecting.store(true);
  maybe_refresh_public_ip();
  // maybe_teardown_idle_glance clears last_hide before it posts the tear-down. Without roles the
  // host's backend would drop that task and the idle mark would be lost, so the test is skipped
  // until there is a host.
  if (host_roles()) maybe_teardown_idle_glance(popover_backend());

  StatusItemValues v;
  v.kind = usable_latency(point.latency) ? 1 : 0;
  v.latency_ms = point.latency.value_or(0);
  v.download_mbps = point.download.value_or(0);
  v.upload_mbps = point.upload.value_or(0);
  s.status_texts.set({tray_title_text(v), tray_description_text(v)});
  s.status_values.set(v);
  render_tray_title();
}

void on_dish_offline(std::int64_t now_ms) {
  GlanceState& s = state();
  // Only the time and the online flag are set; the readings stay absent, so the ring marks the
  // outage without inventing values.
  GlanceSample marker;
  marker.t = now_ms;
  marker.online = false;
  push_glance_sample(marker);
  set_online(false);
  s.status_texts.set({std::nullopt, std::string("Dish offline.")});
  // Changes the kind in place; the last latency and rates remain stored beneath it.
  s.status_values.with([](StatusItemValues& v) { v.kind = 2; });
  render_tray_title();
  if (glance_events_enabled()) emit_glance_event("glance:offline");
}

void on_collector_stopped() {
  GlanceState& s = state();
  set_online(false);
  s.collecting.store(false);
  // Clears the description as well as the title, whereas going offline leaves a description
  // behind.
  s.status_texts.set({});
  s.status_values.with([](StatusItemValues& v) { v.kind = 2; });
  render_tray_title();
}

void on_recording_notice(const std::optional<Json>& notice) {
  const Json value = notice ? *notice : Json(nullptr);
  state().recording.set(value);
  if (glance_events_enabled()) emit_to_glance("glance:recording", value);
}

}  // namespace talvo::glance
