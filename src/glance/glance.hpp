#pragma once
// What the popover offers the rest of the program: the sample type of its
// charts, and the feed the collector calls on every dish poll. Everything
// here may be called from any thread; window work is posted to the host's
// main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::host {
class DesktopServices;
class Host;
class MainLoop;
class PageEvents;
class Tray;
class Windows;
}  // namespace talvo::host

namespace talvo::glance {

// The host's roles the popover, the tray and their events use, handed in
// by app/ at set-up; until then (and after empty ones) window work and
// events are dropped. Any thread.
struct HostRoles {
  host::MainLoop* loop = nullptr;
  host::Windows* windows = nullptr;  // the popover's and the main window
  host::Tray* tray = nullptr;
  host::DesktopServices* services = nullptr;  // the desktop's colour scheme
  host::PageEvents* events = nullptr;         // to the popover's page
  explicit operator bool() const { return loop && windows && tray && services && events; }
};
// Every role of `host`; none of a null one.
HostRoles roles_of(host::Host* host);
void set_host_roles(const HostRoles& roles);
HostRoles host_roles();

// One point of the popover's charts.
struct GlanceSample {
  std::int64_t t = 0;                 // ms since the Unix epoch
  bool online = false;                // false only for the marker written when the dish goes offline
  std::optional<double> download;     // Mbps
  std::optional<double> upload;       // Mbps
  std::optional<double> latency;      // ms
  std::optional<double> drop_rate;    // per cent
  std::optional<double> obstruction;  // per cent
  std::optional<double> power;        // W
};

// {"t","online","download","upload","latency","dropRate","obstruction","power"},
// absent or non-finite values as null.
OJson to_json(const GlanceSample& s);
// The "glance:sample" payload: {"point": sample, "state": text or null}.
OJson glance_sample_payload(const GlanceSample& s, const std::optional<std::string>& state);

// What the status item shows: 0 online without a usable latency, 1 online
// with a latency above 0, 2 nothing (plain icon).
struct StatusItemValues {
  int kind = 2;
  double latency_ms = 0;
  double download_mbps = 0;
  double upload_mbps = 0;
};

// ---- The collector's feed -------------------------------------------------

// After each successful dish poll, in this order: "glance:sample" (events
// on), the ring, the state text, online/collecting, the public-IP test, the
// idle tear-down test, the status-item texts and values, the redraw.
// `point` must have online true.
void on_dish_sample(const GlanceSample& point, const std::optional<std::string>& state);

// When the dish goes offline: the offline marker at `now_ms`, online false,
// "Dish offline.", kind 2, redraw, "glance:offline" (events on).
void on_dish_offline(std::int64_t now_ms);

// When the collector stops: online and collecting false, no texts, kind 2,
// redraw.
void on_collector_stopped();

// While the collector's writes fail, what it says of them; nullopt once
// they succeed again. Kept for the popover's first paint and sent as
// "glance:recording" (events on).
void on_recording_notice(const std::optional<Json>& notice);

// The history seed: keeps the points older than the ring's oldest entry and
// no older than five minutes before `now_ms`, puts them in front of the ring
// (oldest first), and sends "glance:refresh" (events on). Answers how many
// were kept.
std::size_t seed_glance_samples(const std::vector<GlanceSample>& history, std::int64_t now_ms);

// ---- Building blocks of the feed (also used on their own) ----------------

// Appends to the ring of at most 300 samples, dropping the oldest first.
void push_glance_sample(const GlanceSample& s);

// Events to the window "glance" (nothing when it does not exist). These do
// not test the events-on flag; glance_events_enabled() does.
void emit_glance_event(std::string_view event);
void emit_to_glance(std::string_view event, const Json& payload);
void emit_ordered_to_glance(std::string_view event, const OJson& payload);
bool glance_events_enabled();

// Decides whether the status-item picture changed and, if so, draws it and
// hands it to the tray on the main thread.
void render_tray_title();

// The status-item texts: "↓{:>3} ↑{:>3} {latency}" and its spoken form.
std::string format_compact_number(double v);
std::string format_latency_or_dash(int kind, double latency_ms);
std::string tray_title_text(const StatusItemValues& v);
std::string tray_description_text(const StatusItemValues& v);

// The public-IP lookup the refresh uses (the address, or the error text):
// the network tools' lookup unless replaced (tests; an empty one restores it).
using PublicIpLookup = std::function<Result<std::string>()>;
void set_public_ip_lookup(PublicIpLookup lookup);

}  // namespace talvo::glance
