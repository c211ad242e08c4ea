#pragma once
// What the GPS modules share among themselves: the per-reader sentence
// state, reader starters and endings, and the event seam tests listen on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "location/gps.hpp"
#include "location/nmea.hpp"

namespace talvo::location {

// Every event of the GPS part goes to every window through this.
using GpsEventSink = std::function<void(std::string_view event, const Json& payload)>;
// Tests listen here instead of the host; nullptr restores the host's.
void set_gps_event_sink(GpsEventSink sink);
void emit_gps_event(std::string_view event, const Json& payload);

// The page and the collector use a few fixes a second; a source may send
// thousands. A short burst passes at once, then one per kFixInterval.
inline constexpr auto kFixInterval = std::chrono::milliseconds{250};
inline constexpr int kFixBurst = 4;

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  // True when one more may go out at `now` (and counts it).
  bool take(Clock::time_point now);

 private:
  int tokens_ = kFixBurst;
  std::optional<Clock::time_point> refilled_;
};

// A reader's fixes on their way out: one that comes before its turn waits
// as the newest (an older waiting one is dropped), so the last position of
// a burst is never lost.
struct FixPacer {
  Pacer pacer;
  std::optional<GpsFix> waiting;
  std::uint64_t dropped = 0;
};
// Publishes `fix` now or keeps it waiting.
void offer_fix(FixPacer& pacer, GpsFix fix, Pacer::Clock::time_point now);
// Publishes the waiting fix once its turn has come; readers call it when a
// read times out, so a source that went quiet still has its last fix shown.
void flush_fix(FixPacer& pacer, Pacer::Clock::time_point now);

struct NmeaReaderState {
  std::string source_type;  // "nmea_tcp", "nmea_udp" or "serial"
  bool report_checksum_errors = true;
  std::optional<NmeaReading> last_rmc;
  std::optional<NmeaReading> last_gga;
  FixPacer fixes;
  Pacer checksum_reports;  // a stream of bad sentences is reported at the same pace, the rest dropped
};

// One candidate sentence (trimmed, starting with "$"), read at `now`.
void handle_nmea_sentence(NmeaReaderState& state, const std::string& sentence,
                          Pacer::Clock::time_point now = Pacer::Clock::now());

// Display forms of a starter's failure.
inline std::string serial_open_error(std::string_view t) { return "Failed to open serial port: " + std::string(t); }
inline std::string connect_error(std::string_view t) { return "Failed to connect: " + std::string(t); }
inline std::string udp_bind_error(std::string_view t) { return "Failed to bind UDP: " + std::string(t); }
inline std::string timeout_error(std::string_view t) { return "Failed to set timeout: " + std::string(t); }

Status start_tcp_reader(const std::string& host, std::uint16_t port);
Status start_udp_reader(std::uint16_t port);
Status start_serial_reader(const std::string& path, std::uint32_t baud_rate);
// The gpsd branch of gps_set_source: connect, WATCH, reader.
Status start_gpsd(const std::string& host, std::uint16_t port);

// A reader's last steps: close (done by the caller), deregister its own
// entry, and announce the loss when nobody asked it to stop.
void end_reader(ReaderRegistry& registry, const ActiveFlag& flag, const std::stop_token& stop,
                const std::string& source_type);

// Runs `body` on the registry's own thread (joining a predecessor that ended
// by itself first); its stop token is the stop request. False when the
// system refused a thread.
bool spawn_reader_thread(ReaderRegistry& registry, std::function<void(std::stop_token)> body);

}  // namespace talvo::location
