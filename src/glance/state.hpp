#pragma once
// The popover's process-wide record: the ring of recent samples, the texts
// the pages send, the status-item inputs, and the instants and flags of the
// popover window's life. Each group has its own short lock; flags are
// atomics. Nothing here touches a window.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "glance/glance.hpp"

namespace talvo::glance {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::size_t kRingCapacity = 300;
inline constexpr double kLatencyGoodMs = 60.0;
inline constexpr double kLatencyPoorMs = 150.0;

// The monotonic clock every timing rule of the popover reads. Tests replace
// it; nullptr restores the system's.
Instant now();
void set_clock(std::function<Instant()> clock);

// An optional instant under its own lock.
class InstantCell {
 public:
  std::optional<Instant> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(std::optional<Instant> v) {
    std::lock_guard lock(mu_);
    value_ = v;
  }
  // Set and younger than `window` at `at`.
  bool within(std::chrono::milliseconds window, Instant at) const {
    std::lock_guard lock(mu_);
    return value_ && at - *value_ < window;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Instant> value_;
};

template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mu_);
    return f(value_);
  }
  std::mutex& mutex() const { return mu_; }
  const T& unlocked() const { return value_; }  // only while mutex() is held

 private:
  mutable std::mutex mu_;
  T value_{};
};

struct StatusTexts {
  std::optional<std::string> title;
  std::optional<std::string> description;
};

struct GlanceState {
  Guarded<std::optional<std::string>> state;
  Guarded<std::optional<std::string>> terminal_name;
  Guarded<std::optional<std::string>> session_name;
  Guarded<std::optional<std::string>> public_ip;
  // While the collector's writes fail: what it says of them (Json null otherwise).
  Guarded<Json> recording;
  Guarded<std::map<std::string, std::string>> strings;
  Guarded<std::deque<GlanceSample>> samples;
  Guarded<StatusTexts> status_texts;
  Guarded<StatusItemValues> status_values;

  InstantCell last_public_ip_fetch;
  // When a failed lookup is tried again. Kept apart from the last fetch:
  // backdating that fetch cannot go before the monotonic clock's origin,
  // which is the machine's boot.
  InstantCell public_ip_retry_at;
  InstantCell last_hide;
  InstantCell last_focus_loss_hide;
  InstantCell last_show;
  InstantCell last_click;
  InstantCell build_started;

  std::atomic<bool> online{false};
  std::atomic<bool> collecting{false};
  std::atomic<bool> tray_title_enabled{false};
  std::atomic<bool> events_enabled{false};
  std::atomic<bool> menu_bar_dark{false};
  std::atomic<bool> force_redraw{false};
  std::atomic<bool> public_ip_in_flight{false};
  std::atomic<bool> just_came_online{false};
  std::atomic<bool> first_show_pending{false};
  std::atomic<bool> click_target_installed{false};
};

// The one instance, created at first use and never freed.
GlanceState& state();

// Puts every member back to its initial value (tests).
void reset_state();

// A value counts as absent when null or only white space; kept untrimmed.
std::optional<std::string> present_or_none(const std::optional<std::string>& text);

// The first-paint object of the popover page, `dark` as given (the window's
// theme, nullopt when the window does not exist or cannot tell).
OJson glance_snapshot(std::optional<bool> dark);

// Sets `online`; raises `just_came_online` when it turns from false to true.
void set_online(bool online);

// The public-IP test of every successful poll; `start` runs the refresh
// (the default runs it on the worker pool).
void maybe_refresh_public_ip(const std::function<void(std::function<void()>)>& start = {});
// The refresh task itself: lookup, store, event, and the retry schedule.
void refresh_glance_public_ip();

}  // namespace talvo::glance
