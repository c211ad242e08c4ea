#pragma once
// The collector's process-wide shared record. The front end's commands and
// the GPS part write it; the collector thread reads it on every pass. Each
// field is an atomic or sits behind its own read-write lock, and no code
// holds two of those locks at once, so there is no lock order to keep.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::collector {

inline constexpr std::uint64_t kPollIntervalMinMs = 500;
inline constexpr std::uint64_t kPollIntervalMaxMs = 5000;
inline constexpr std::uint64_t kPollIntervalDefaultMs = 1000;

// A value behind its own read-write lock: readers copy it out, writers
// replace it whole, so a reader never sees half an update.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : value_(std::move(v)) {}
  T get() const {
    std::shared_lock lock(mu_);
    return value_;
  }
  void set(T v) {
    std::unique_lock lock(mu_);
    value_ = std::move(v);
  }
  // Replaces the value and hands back the old one.
  T exchange(T v) {
    std::unique_lock lock(mu_);
    std::swap(value_, v);
    return v;
  }
  // Runs `fn` on the value under the write lock, for an update that reads
  // the value it replaces. `fn` takes no other of these locks.
  template <class Fn>
  auto with(Fn&& fn) {
    std::unique_lock lock(mu_);
    return fn(value_);
  }

 private:
  mutable std::shared_mutex mu_;
  T value_{};
};

struct PingTarget {
  std::string key;
  std::string address;
  std::optional<std::string> location;
  std::optional<std::string> service;
};

struct Position {
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> alt;
};

struct ManualPosition {
  std::optional<double> lat;
  std::optional<double> lon;
};

// Only the collector thread reads and writes it (a member of its loop), so
// a capture may read the shared fields without holding a lock of its own.
struct SpeedTestTracker {
  bool running = false;
  std::optional<std::int64_t> test_id;
  std::optional<std::int64_t> started_at;   // ms since the epoch
  std::optional<std::int64_t> recorded_id;  // last finished test dealt with
};

// Cuts the loop's pause short: a stop, a flush or a ping asked for now, a
// new interval. The loop sleeps until its next due job, which may be a
// second or more away.
struct Wake {
  std::mutex mu;
  std::condition_variable cv;
  bool pending = false;
};

struct CollectorState {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> poll_interval_ms{kPollIntervalDefaultMs};
  Locked<std::string> device_id;
  Locked<std::optional<std::string>> session_id;
  // The desktop host has no handle object of its own: "present" means a
  // start has happened, after which events and alerts may reach the host.
  std::atomic<bool> app_handle{false};
  Locked<std::vector<PingTarget>> ping_targets;
  Locked<std::optional<std::string>> last_firmware;
  Locked<std::optional<std::string>> weather_key;
  Locked<Position> position;
  Locked<ManualPosition> manual_position;
  Locked<std::optional<double>> last_obstruction;  // fraction 0..1
  std::atomic<std::uint32_t> dish_location_failures{0};
  std::atomic<bool> dish_location_off{false};
  std::atomic<bool> router_absent{false};
  std::atomic<bool> auto_session{false};
  std::atomic<bool> ui_events{true};
  std::atomic<bool> flush_now{false};
  std::atomic<bool> ping_now{false};
  std::atomic<bool> weather_announced{false};
  // While the loop's writes fail: what it told the pages of it.
  Locked<std::optional<Json>> write_failure;
  Wake wake;
};

// Ends the loop's current pause (or the next one, when it is not pausing).
void wake_collector(CollectorState& s);
// Pauses the calling thread for `d` or until woken, whichever comes first.
void pause_collector(CollectorState& s, std::chrono::milliseconds d);

// The process's record, created with its defaults on first use.
CollectorState& state();

// Values below 500 become 500, above 5,000 become 5,000.
std::uint64_t clamp_poll_interval(std::uint64_t ms);

// `CollectorStatus`: members in ascending byte order.
Json collector_status(const CollectorState& s);

// A JSON array of PingTarget objects; unknown members are ignored, a missing
// `key` or `address`, a wrong type or trailing text refuse the whole text.
Result<std::vector<PingTarget>> parse_ping_targets(std::string_view text);

// For the GPS part: a new fix becomes the shared position (latitude and
// longitude present), and the dish's location polling is switched off while
// an external or manual source is selected and on again otherwise.
void set_position(const Position& position);
// For the GPS part: the receiver has lost its fix, so the samples carry no
// position until the next one.
void clear_position();
void set_dish_location_off(bool off);
void reset_dish_location_failures();

}  // namespace talvo::collector
