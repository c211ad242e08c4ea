/*
 * Holds the collector's shared record and the functions that read, change and wait on it.
 * wake_collector and pause_collector meet on one flag, so a sleeping thread can be roused early.
 * Ping targets come in as JSON text and are built up in a local list, so the record is not touched
 * by parsing. The ports source lives outside the record under its own mutex: set_ports_source
 * stores a factory and production_ports runs it on each call.
 */
#include "collector/state.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "collector/ports.hpp"
#include "common/dispatcher.hpp"

namespace talvo::collector {
namespace {

// Returns the failure message, or nothing on success. A missing key and a null both count as
// success and leave `out` as it was.
std::optional<std::string> read_optional_text(const OJson& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return common::type_message(json::to_sorted(*it), "a string");
  out = it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_text(const OJson& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return "missing field `" + std::string(key) + "`";
  // Null is refused here, unlike in the optional reader.
  if (!it->is_string()) return common::type_message(json::to_sorted(*it), "a string");
  out = it->get<std::string>();
  return std::nullopt;
}

}  // namespace

CollectorState& state() {
  static CollectorState s;
  return s;
}

void wake_collector(CollectorState& s) {
  {
    // The flag is set under the mutex so that a wake cannot fall between the sleeper's check of it
    // and its wait, where the notification would be lost.
    std::lock_guard lock(s.wake.mu);
    s.wake.pending = true;
  }
  s.wake.cv.notify_all();
}

void pause_collector(CollectorState& s, std::chrono::milliseconds d) {
  std::unique_lock lock(s.wake.mu);
  // The check on the flag returns at once if a wake came earlier, and sends spurious wake-ups back
  // to sleep.
  s.wake.cv.wait_for(lock, d, [&] { return s.wake.pending; });
  // Several wakes before this point end just one pause.
  s.wake.pending = false;
}

std::uint64_t clamp_poll_interval(std::uint64_t ms) {
  return std::min(std::max(ms, kPollIntervalMinMs), kPollIntervalMaxMs);
}

Json collector_status(const CollectorState& s) {
  Json out = Json::object();
  out["deviceId"] = s.device_id.get();
  // Fields are read one after another, so the result may mix values from before and after a
  // concurrent change.
  out["pollIntervalMs"] = s.poll_interval_ms.load();
  out["running"] = s.running.load();
  out["sessionId"] = json::opt(s.session_id.get());
  out["targetCount"] = s.ping_targets.get().size();
  const auto failure = s.write_failure.get();
  out["writeFailure"] = failure ? *failure : Json(nullptr);
  return out;
}

Result<std::vector<PingTarget>> parse_ping_targets(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  const OJson& root = *parsed;
  if (!root.is_array()) return fail(common::type_message(json::to_sorted(root), "a sequence"));
  std::vector<PingTarget> out;
  out.reserve(root.size());
  for (const auto& item : root) {
    if (!item.is_object()) return fail(common::type_message(json::to_sorted(item), "struct PingTarget"));
    PingTarget t;
    if (auto m = read_text(item, "key", t.key)) return fail(*m);
    if (auto m = read_text(item, "address", t.address)) return fail(*m);
    if (auto m = read_optional_text(item, "location", t.location)) return fail(*m);
    if (auto m = read_optional_text(item, "service", t.service)) return fail(*m);
    out.push_back(std::move(t));
  }
  return out;
}

void set_position(const Position& position) {
  // An incomplete fix leaves the previous position standing; altitude may be absent.
  if (!position.lat || !position.lon) return;
  state().position.set(position);
}

void clear_position() { state().position.set(Position{}); }

void set_dish_location_off(bool off) {
  // Only switching off clears the failure count; switching on keeps it.
  if (off) state().dish_location_failures.store(0);
  state().dish_location_off.store(off);
}

void reset_dish_location_failures() { state().dish_location_failures.store(0); }

namespace {
std::mutex g_ports_mu;
std::function<Ports()> g_ports_source;
}  // namespace

Reply reply_from_text(std::string text) {
  Reply r;
  // Parsing comes before the move below empties `text`. Text that does not parse leaves the tree
  // at its default but is still kept as text.
  if (auto parsed = json::parse(text)) r.tree = std::move(*parsed);
  // Copies of this closure share one string; each call hands out a fresh copy of it.
  r.text = [t = std::make_shared<const std::string>(std::move(text))] { return *t; };
  return r;
}

RouterReply router_reply(RouterAnswer answer) {
  RouterReply r;
  if (answer.answer) r.answer = reply_from_text(std::move(*answer.answer));
  r.error = std::move(answer.error);
  r.timed_out = answer.timed_out;
  return r;
}

void set_ports_source(std::function<Ports()> source) {
  std::lock_guard lock(g_ports_mu);
  g_ports_source = std::move(source);
}

std::optional<Ports> production_ports() {
  std::lock_guard lock(g_ports_mu);
  if (!g_ports_source) return std::nullopt;
  // The factory runs with the mutex held, so it must not call set_ports_source or
  // production_ports, which would lock it again.
  return g_ports_source();
}

}  // namespace talvo::collector
