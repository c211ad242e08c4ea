#pragma once
// Threshold alerts: the user's settings, a small state machine per alert,
// and the system notifications they raise.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace talvo::collector {

struct NotifyStrings {
  std::string title;
  std::string body;  // "{value}" is replaced when the alert fires
};

struct NotifyConfig {
  bool enabled = false;
  bool only_when_inactive = false;
  bool window_active = false;
  bool connectivity_offline = false;
  bool connectivity_online = false;
  bool obstruction_high = false;
  bool latency_high = false;
  double obstruction_percent = 0;
  std::uint64_t obstruction_sustain_seconds = 0;
  double latency_ms = 0;
  std::uint64_t latency_sustain_seconds = 0;
  std::uint64_t obstruction_cooldown_minutes = 0;
  std::uint64_t latency_cooldown_minutes = 0;
  std::uint64_t online_confirm_seconds = 0;
  NotifyStrings offline_text, online_text, obstruction_text, latency_text;
};

// Every member optional (its default when missing); a present member must
// have its type (null refused); unknown members ignored; a duplicate member
// or trailing text refuses the whole text.
Result<NotifyConfig> parse_notify_config(std::string_view text);

struct ConnUnknown {};
struct ConnOnline {};
struct ConnOffline {};
struct ConnConfirming {
  std::int64_t deadline_ms = 0;
};
using Connection = std::variant<ConnUnknown, ConnOnline, ConnOffline, ConnConfirming>;

struct MetricTracker {
  std::optional<std::int64_t> since;
  bool fired = false;
  std::optional<std::int64_t> last_sent;
};

struct AlertState {
  Connection connection = ConnUnknown{};
  MetricTracker obstruction;
  MetricTracker latency;
};

struct AlertSample {
  std::optional<double> obstruction;  // per cent; absent while the dish has not measured it
  std::optional<double> latency;      // ms; absent while the dish has not measured it
  bool online = true;
};

// The two process-wide values, each behind its own mutex.
struct Alerts {
  std::mutex config_mu;
  NotifyConfig config;
  std::mutex state_mu;
  AlertState state;
};
Alerts& alerts();

// Replaces the stored configuration; prints the enabled/disabled line when
// `enabled` changes.
void store_notify_config(Alerts& a, NotifyConfig config);

// Title unchanged; every "{value}" of the body replaced.
NotifyStrings format_alert_message(const NotifyStrings& strings, std::string_view value);

// Runs the state machines for one sample at `now_ms` and shows what fired
// through `show`, connection first, then obstruction, then latency.
void evaluate_alerts(Alerts& a, const AlertSample& sample, std::int64_t now_ms,
                     const std::function<void(const std::string& title, const std::string& body)>& show);

// A terminal change sends both metrics back to idle and forgets their last
// alerts; the connection state stays.
void reset_metric_trackers(Alerts& a);

}  // namespace talvo::collector
