/*
 * Parses the notification settings, keeps them beside the alert state, and turns each sample into
 * the notifications it calls for. evaluate_alerts works on a copy of the settings, moves the
 * connection and metric states on under state_mu, and gathers what fired in a list. The texts are
 * filled in and passed to `show` only once both mutexes are released, so a slow notification holds
 * up neither settings nor state. The two mutexes are never held together, so they need no locking
 * order.
 */
#include "collector/alerts.hpp"

#include <cmath>

#include "common/dispatcher.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace talvo::collector {
namespace {

using Obj = OJson;

// Like the readers below, returns nullopt both on success and for a missing key, which leaves
// `out` at its default; a value is the error text.
std::optional<std::string> read_bool(const Obj& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (!it->is_boolean()) return common::type_message(json::to_sorted(*it), "a boolean");
  out = it->get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_f64(const Obj& o, const char* key, double& out) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (!it->is_number()) return common::type_message(json::to_sorted(*it), "f64");
  out = it->get<double>();
  return std::nullopt;
}

std::optional<std::string> read_u64(const Obj& o, const char* key, std::uint64_t& out) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    out = it->get<std::uint64_t>();
    return std::nullopt;
  }
  // A negative whole number gets its own message: -5 gives "invalid value: integer `-5`, expected
  // u64". A fraction, even 5.0, falls through to the type message.
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v >= 0) {
      out = static_cast<std::uint64_t>(v);
      return std::nullopt;
    }
    return "invalid value: integer `" + std::to_string(v) + "`, expected u64";
  }
  return common::type_message(json::to_sorted(*it), "u64");
}

// A missing title or body keeps its default. A wrong body is found after the title was stored; the
// caller drops the whole configuration on an error.
std::optional<std::string> read_strings(const Obj& o, const char* key, NotifyStrings& out) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (!it->is_object()) return common::type_message(json::to_sorted(*it), "struct NotifyStrings");
  for (auto [name, field] : {std::pair{"title", &out.title}, std::pair{"body", &out.body}}) {
    auto f = it->find(name);
    if (f == it->end()) continue;
    if (!f->is_string()) return common::type_message(json::to_sorted(*f), "a string");
    *field = f->get<std::string>();
  }
  return std::nullopt;
}

// Halves away from zero, as the alert texts show them.
std::string rounded_text(double v) {
  // std::round takes 2.5 to 3, where "%.0f" alone would give the even 2.
  double r = std::round(v);
  if (r == 0) r = 0;  // no "-0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", r);
  return buf;
}

// An alert that fired, held until state_mu is released; `value` is empty for the connection
// alerts.
struct Pending {
  NotifyStrings strings;
  std::string value;
};

// A value the dish has not measured is not above the threshold: it ends a
// sustained run as a low value does, and never starts one.
void track(MetricTracker& t, bool watch, std::optional<double> value, double threshold, std::uint64_t sustain_s,
           std::uint64_t cooldown_min, std::int64_t now, bool suppressed, const NotifyStrings& texts,
           const std::optional<double>& shown, std::string_view unit, std::vector<Pending>& pending) {
  if (!watch) return;
  if (value && *value >= threshold) {  // a NaN never is
    // The first high sample only starts the run, so even a sustain time of 0 needs a second one.
    // With 10 s and high samples at 0, 5 and 10 s, the third one fires.
    if (!t.since) {
      t.since = now;
      t.fired = false;
      return;
    }
    const bool sustained = now - *t.since >= static_cast<std::int64_t>(sustain_s) * 1000;
    // A sustained run that is still cooling down leaves `fired` false, so it can fire later in the
    // same run. With a 5-minute cooldown and the last alert at 12:00, a run sustained at 12:03
    // fires at its first high sample from 12:05 on.
    const bool cooled =
        cooldown_min == 0 || !t.last_sent || now - *t.last_sent >= static_cast<std::int64_t>(cooldown_min) * 60'000;
    if (sustained && !t.fired && cooled) {
      // Both are set even when suppressed: the alert counts as spent for this run and starts the
      // cooldown, and is not shown later when the window goes inactive.
      t.fired = true;
      t.last_sent = now;
      if (!suppressed) pending.push_back({texts, rounded_text(shown.value_or(0)) + std::string(unit)});
    }
  } else {
    // `last_sent` stays, so a value that dips and rises again still waits out the cooldown.
    t.since.reset();
    t.fired = false;
  }
}

}  // namespace

Result<NotifyConfig> parse_notify_config(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return fail(parsed.error());
  const OJson& o = *parsed;
  if (!o.is_object()) return fail(common::type_message(json::to_sorted(o), "struct NotifyConfig"));
  NotifyConfig c;
  std::optional<std::string> m;
  // Each reader runs only if those before it found no error, so the message names the first bad
  // member in this order, not in the order of the text.
  if ((m = read_bool(o, "enabled", c.enabled)) || (m = read_bool(o, "onlyWhenInactive", c.only_when_inactive)) ||
      (m = read_bool(o, "windowActive", c.window_active)) ||
      (m = read_bool(o, "connectivityOffline", c.connectivity_offline)) ||
      (m = read_bool(o, "connectivityOnline", c.connectivity_online)) ||
      (m = read_bool(o, "obstructionHigh", c.obstruction_high)) || (m = read_bool(o, "latencyHigh", c.latency_high)) ||
      (m = read_f64(o, "obstructionPercent", c.obstruction_percent)) ||
      (m = read_u64(o, "obstructionSustainSeconds", c.obstruction_sustain_seconds)) ||
      (m = read_f64(o, "latencyMs", c.latency_ms)) ||
      (m = read_u64(o, "latencySustainSeconds", c.latency_sustain_seconds)) ||
      (m = read_u64(o, "obstructionCooldownMinutes", c.obstruction_cooldown_minutes)) ||
      (m = read_u64(o, "latencyCooldownMinutes", c.latency_cooldown_minutes)) ||
      (m = read_u64(o, "onlineConfirmSeconds", c.online_confirm_seconds)) ||
      (m = read_strings(o, "offlineText", c.offline_text)) || (m = read_strings(o, "onlineText", c.online_text)) ||
      (m = read_strings(o, "obstructionText", c.obstruction_text)) ||
      (m = read_strings(o, "latencyText", c.latency_text)))
    return fail(*m);
  return c;
}

Alerts& alerts() {
  static Alerts a;
  return a;
}

void store_notify_config(Alerts& a, NotifyConfig config) {
  bool changed;
  {
    std::lock_guard lock(a.config_mu);
    changed = a.config.enabled != config.enabled;
  }
  // Logged with config_mu released and before the move below, while `config` is still whole.
  if (changed)
    log::line("[Notify]", std::string("Threshold notifications ") + (config.enabled ? "enabled" : "disabled"));
  std::lock_guard lock(a.config_mu);
  a.config = std::move(config);
}

NotifyStrings format_alert_message(const NotifyStrings& strings, std::string_view value) {
  NotifyStrings out{strings.title, {}};
  constexpr std::string_view kPlaceholder = "{value}";
  std::string_view body = strings.body;
  // The search goes on behind each placeholder and never looks at inserted text, so a value that
  // itself held "{value}" would not be expanded again. "{value} ms" with "120" becomes "120 ms".
  for (std::size_t pos; (pos = body.find(kPlaceholder)) != std::string_view::npos;) {
    out.body.append(body.substr(0, pos));
    out.body.append(value);
    body.remove_prefix(pos + kPlaceholder.size());
  }
  out.body.append(body);
  return out;
}

void evaluate_alerts(Alerts& a, const AlertSample& sample, std::int64_t now,
                     const std::function<void(const std::string&, const std::string&)>& show) {
  NotifyConfig c;
  {
    std::lock_guard lock(a.config_mu);
    c = a.config;
  }
  if (!c.enabled) return;
  const bool suppressed = c.only_when_inactive && c.window_active;
  std::vector<Pending> pending;
  {
    std::lock_guard lock(a.state_mu);
    AlertState& s = a.state;
    // The first sample only records where the connection stands; a start, online or offline, is
    // not a change to report.
    if (std::holds_alternative<ConnUnknown>(s.connection)) {
      s.connection = sample.online ? Connection{ConnOnline{}} : Connection{ConnOffline{}};
    } else if (sample.online) {
      if (std::holds_alternative<ConnOffline>(s.connection)) {
        // Back online is not announced yet. With 30 s to confirm and a return at 100 s, the first
        // online sample at or after 130 s announces it; even with 0 s that takes one more sample.
        s.connection = ConnConfirming{now + static_cast<std::int64_t>(c.online_confirm_seconds) * 1000};
      } else if (auto* confirming = std::get_if<ConnConfirming>(&s.connection)) {
        if (now >= confirming->deadline_ms) {
          s.connection = ConnOnline{};
          if (!suppressed && c.connectivity_online) pending.push_back({c.online_text, ""});
        }
      }
    } else if (!std::holds_alternative<ConnOffline>(s.connection)) {
      // A drop while confirming lands here too and cancels the wait; the next online sample sets a
      // new deadline.
      s.connection = ConnOffline{};
      if (!suppressed && c.connectivity_offline) pending.push_back({c.offline_text, ""});
    }

    if (!sample.online) {
      // Time offline does not count towards a sustain time, so both runs start afresh; the
      // cooldowns carry on across the outage.
      s.obstruction.since.reset();
      s.obstruction.fired = false;
      s.latency.since.reset();
      s.latency.fired = false;
    } else {
      track(s.obstruction, c.obstruction_high, sample.obstruction, c.obstruction_percent, c.obstruction_sustain_seconds,
            c.obstruction_cooldown_minutes, now, suppressed, c.obstruction_text, sample.obstruction, "%", pending);
      track(s.latency, c.latency_high, sample.latency, c.latency_ms, c.latency_sustain_seconds,
            c.latency_cooldown_minutes, now, suppressed, c.latency_text, sample.latency, "", pending);
    }
  }
  for (const auto& p : pending) {
    NotifyStrings msg = format_alert_message(p.strings, p.value);
    if (show) show(msg.title, msg.body);
    log::line("[Notify]", "Sent: " + msg.title + " — " + msg.body);
  }
}

void reset_metric_trackers(Alerts& a) {
  std::lock_guard lock(a.state_mu);
  // A whole new tracker also clears `last_sent`, so no cooldown from the old terminal delays the
  // new one's first alert.
  a.state.obstruction = MetricTracker{};
  a.state.latency = MetricTracker{};
}

}  // namespace talvo::collector
