/*
 * Keeps the popover's process-wide record and turns it into the JSON the page reads. Samples enter
 * through push_glance_sample or, for older history, seed_glance_samples, and leave through
 * glance_snapshot, which holds several locks at once so that its texts and points are read
 * together. Events go out through the roles stored by set_host_roles. The public-IP refresh is a
 * cycle of two steps: maybe_refresh_public_ip raises the in-flight flag and stamps the fetch, and
 * refresh_glance_public_ip clears the flag when it ends.
 */
#include "glance/state.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

#include "common/host.hpp"
#include "common/log.hpp"
#include "common/workers.hpp"
#include "nettools/public_ip.hpp"

namespace talvo::glance {
namespace {

std::mutex g_clock_mu;
std::function<Instant()> g_clock;

std::mutex g_lookup_mu;
PublicIpLookup g_lookup;

constexpr auto kPublicIpRefresh = std::chrono::seconds{900};
constexpr auto kPublicIpRetryAfter = std::chrono::seconds{60};

template <class J>
J optional_number(const std::optional<double>& v) {
  return json::num_or_null<J>(v);
}

}  // namespace

Instant now() {
  std::lock_guard lock(g_clock_mu);
  // A replaced clock runs while g_clock_mu is held, so it must not call now() or set_clock()
  // itself.
  return g_clock ? g_clock() : Clock::now();
}

void set_clock(std::function<Instant()> clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

GlanceState& state() {
  static GlanceState* s = new GlanceState();  // lives as long as the process
  return *s;
}

void reset_state() {
  // The replaced clock, the lookup and the host roles live outside GlanceState and keep their
  // values here.
  GlanceState& s = state();
  s.state.set(std::nullopt);
  s.terminal_name.set(std::nullopt);
  s.session_name.set(std::nullopt);
  s.public_ip.set(std::nullopt);
  s.recording.set(nullptr);
  s.strings.set({});
  s.samples.set({});
  s.status_texts.set({});
  s.status_values.set({});
  for (InstantCell* c : {&s.last_public_ip_fetch, &s.public_ip_retry_at, &s.last_hide, &s.last_focus_loss_hide,
                         &s.last_show, &s.last_click, &s.build_started})
    c->set(std::nullopt);
  for (std::atomic<bool>* f :
       {&s.online, &s.collecting, &s.tray_title_enabled, &s.events_enabled, &s.menu_bar_dark, &s.force_redraw,
        &s.public_ip_in_flight, &s.just_came_online, &s.first_show_pending, &s.click_target_installed})
    f->store(false);
}

OJson to_json(const GlanceSample& s) {
  OJson o = OJson::object();
  o["t"] = s.t;
  o["online"] = s.online;
  o["download"] = optional_number<OJson>(s.download);
  o["upload"] = optional_number<OJson>(s.upload);
  o["latency"] = optional_number<OJson>(s.latency);
  o["dropRate"] = optional_number<OJson>(s.drop_rate);
  o["obstruction"] = optional_number<OJson>(s.obstruction);
  o["power"] = optional_number<OJson>(s.power);
  return o;
}

OJson glance_sample_payload(const GlanceSample& s, const std::optional<std::string>& st) {
  OJson o = OJson::object();
  o["point"] = to_json(s);
  o["state"] = st ? OJson(*st) : OJson(nullptr);
  return o;
}

std::optional<std::string> present_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // An empty string counts as blank too, since all_of is true for an empty range. The unsigned
  // char parameter matters: isspace is undefined for negative values, which UTF-8 bytes can give
  // as plain char.
  bool blank = std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) return std::nullopt;
  return text;
}

void push_glance_sample(const GlanceSample& s) {
  state().samples.with([&](std::deque<GlanceSample>& ring) {
    // With 300 samples held, the oldest goes first, so the size stays at 300.
    if (ring.size() >= kRingCapacity) ring.pop_front();
    ring.push_back(s);
  });
}

std::size_t seed_glance_samples(const std::vector<GlanceSample>& history, std::int64_t now_ms) {
  // Five minutes. With now_ms at 1,000,000 a sample at t = 700,000 is still kept and one at
  // 699,999 is not.
  constexpr std::int64_t kWindowMs = 300'000;
  std::size_t kept = state().samples.with([&](std::deque<GlanceSample>& ring) {
    std::optional<std::int64_t> oldest;
    // Only points strictly older than the ring's front are taken, so history that overlaps the
    // live samples adds no duplicates and can go in front of them.
    if (!ring.empty()) oldest = ring.front().t;
    std::vector<GlanceSample> keep;
    for (const auto& s : history)
      if ((!oldest || s.t < *oldest) && s.t >= now_ms - kWindowMs) keep.push_back(s);
    std::stable_sort(keep.begin(), keep.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    // The ring's bound holds for the seed too; the newest points win.
    while (!keep.empty() && ring.size() + keep.size() > kRingCapacity) keep.erase(keep.begin());
    // With 290 live samples and 40 candidates, the 30 oldest candidates have been dropped and 10
    // go in here.
    ring.insert(ring.begin(), keep.begin(), keep.end());
    return keep.size();
  });
  if (kept == 0) return 0;
  log::line("[Glance]", "Seeded " + std::to_string(kept) + " sample(s) from the dish history buffer");
  // The ring's lock is already released here, so a snapshot asked for in answer to the event can
  // take it.
  if (glance_events_enabled()) emit_glance_event("glance:refresh");
  return kept;
}

namespace {
// Set at set-up on the main thread while other threads may read it.
std::mutex g_roles_mu;
HostRoles g_roles;
}  // namespace

HostRoles roles_of(host::Host* host) {
  if (!host) return {};
  return HostRoles{host, host, host, host, host};
}

void set_host_roles(const HostRoles& roles) {
  std::lock_guard lock(g_roles_mu);
  g_roles = roles;
}

HostRoles host_roles() {
  // Returning a copy means that no host call is made while g_roles_mu is held.
  std::lock_guard lock(g_roles_mu);
  return g_roles;
}

bool glance_events_enabled() { return state().events_enabled.load(); }

void emit_glance_event(std::string_view event) { emit_to_glance(event, nullptr); }

void emit_to_glance(std::string_view event, const Json& payload) {
  if (HostRoles h = host_roles()) h.events->emit(event, payload, host::kGlanceWindow);
}

void emit_ordered_to_glance(std::string_view event, const OJson& payload) {
  if (HostRoles h = host_roles()) h.events->emit_ordered(event, payload, host::kGlanceWindow);
}

void set_online(bool online) {
  // The exchange reads and sets in one step, so two threads reporting online at once raise
  // just_came_online once.
  bool was = state().online.exchange(online);
  if (online && !was) state().just_came_online.store(true);
}

OJson glance_snapshot(std::optional<bool> dark) {
  GlanceState& s = state();
  // Taken one after another and released together at the end, in reverse.
  std::unique_lock l_state(s.state.mutex());
  std::unique_lock l_terminal(s.terminal_name.mutex());
  std::unique_lock l_session(s.session_name.mutex());
  std::unique_lock l_ip(s.public_ip.mutex());
  std::unique_lock l_recording(s.recording.mutex());
  std::unique_lock l_strings(s.strings.mutex());
  std::unique_lock l_ring(s.samples.mutex());
  // With the locks above held, values are read through unlocked(); get() would lock the same mutex
  // a second time.
  auto text = [](const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); };
  OJson strings = OJson::object();
  for (const auto& [k, v] : s.strings.unlocked()) strings[k] = v;
  OJson points = OJson::array();
  for (const auto& p : s.samples.unlocked()) points.push_back(to_json(p));
  OJson out = OJson::object();
  out["dark"] = dark ? OJson(*dark) : OJson(nullptr);
  // The atomics lie outside the locks, so these two can be newer than the texts beside them.
  out["online"] = s.online.load();
  out["collecting"] = s.collecting.load();
  out["state"] = text(s.state.unlocked());
  out["terminalName"] = text(s.terminal_name.unlocked());
  out["sessionName"] = text(s.session_name.unlocked());
  out["publicIp"] = text(s.public_ip.unlocked());
  // The value crosses from Json to OJson as text; a Json null arrives as null.
  out["recording"] = OJson::parse(s.recording.unlocked().dump());
  out["strings"] = std::move(strings);
  out["latencyGoodMs"] = kLatencyGoodMs;
  out["latencyPoorMs"] = kLatencyPoorMs;
  out["points"] = std::move(points);
  return out;
}

void set_public_ip_lookup(PublicIpLookup lookup) {
  std::lock_guard lock(g_lookup_mu);
  g_lookup = std::move(lookup);
}

void maybe_refresh_public_ip(const std::function<void(std::function<void()>)>& start) {
  GlanceState& s = state();
  // Tested before just_came_online is consumed, so a reconnection during a running lookup keeps
  // its flag for a later poll.
  if (s.public_ip_in_flight.load()) return;
  bool due = s.just_came_online.exchange(false);
  Instant at = now();
  if (!due) {
    // The cast drops fractions, so 899.9 s is not yet due. If a lookup started at 0 s fails at 5
    // s, the next is due from 65 s instead of 900 s.
    auto last = s.last_public_ip_fetch.get();
    auto retry = s.public_ip_retry_at.get();
    due = !last || std::chrono::duration_cast<std::chrono::seconds>(at - *last) >= kPublicIpRefresh ||
          (retry && at >= *retry);
  }
  if (!due) return;
  s.public_ip_in_flight.store(true);
  // Both stores come before the task starts; clearing the retry afterwards could erase the one a
  // quick failure has just set.
  s.last_public_ip_fetch.set(at);
  s.public_ip_retry_at.set(std::nullopt);
  if (start)
    start(refresh_glance_public_ip);
  else
    common::spawn(refresh_glance_public_ip);
}

void refresh_glance_public_ip() {
  GlanceState& s = state();
  PublicIpLookup lookup;
  {
    // The lookup is copied out so that the lock is not held while it runs.
    std::lock_guard lock(g_lookup_mu);
    lookup = g_lookup;
  }
  if (!lookup)
    lookup = [] {
      auto info = nettools::lookup_public_ip();
      return info.ok() ? Result<std::string>(info.value().ip) : Result<std::string>(fail(info.error()));
    };
  Result<std::string> ip = lookup();
  if (!ip.ok()) {
    log::line("[Glance]", "Public IP lookup failed: " + ip.error());
    // Counted from the end of the failed lookup. The last known address stays stored.
    s.public_ip_retry_at.set(now() + kPublicIpRetryAfter);
  } else {
    s.public_ip.set(ip.value());
    if (glance_events_enabled()) emit_to_glance("glance:public-ip", ip.value());
  }
  // Cleared last, so no poll starts another lookup while this result is still being stored.
  s.public_ip_in_flight.store(false);
}

}  // namespace talvo::glance
