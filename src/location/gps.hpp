#pragma once
// The selected GPS source and the current external fix. The position that
// samples and weather requests use lives in the collector's shared state;
// this module hands every external or manual fix, and whether the dish's own
// location is in use, to the position listener the start-up step installs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "location/nmea.hpp"

namespace talvo::location {

// The argument of gps_set_source (snake_case members).
struct GpsSourceConfig {
  std::string source_type;  // "serial", "manual", "nmea_tcp", "nmea_udp", "starlink", "gpsd"
  std::optional<std::string> port;
  std::optional<std::uint32_t> baud_rate;
  std::optional<std::string> host;
  std::optional<std::uint16_t> tcp_port;
  std::optional<std::uint16_t> udp_port;
  std::optional<double> lat;
  std::optional<double> lon;
};

// Refuses a non-object, a missing source_type, a wrong type or a member given twice.
std::optional<std::string> decode_value(const Json& v, GpsSourceConfig& out);

struct GpsStatus {
  bool connected = false;                  // an NMEA reader (TCP, UDP, serial) is running
  std::optional<std::string> source_type;  // the selected source
};
OJson gps_status_json(const GpsStatus& status);

// The last fix an external reader published (nullopt before the first one
// and while the receiver has none).
// Manual positions and the dish's own location are not fixes: read the
// collector's shared position for "where are we".
std::optional<GpsFix> current_fix();

// Where fixes go. `position` receives every fix and `position_lost` the
// news that the receiver has none, or that its reader ended by itself (the
// last position is then not where we are); `dish_location_off` is told
// whether an external source replaces the dish's own location (the
// collector then stops asking the dish), and `reset_dish_location_failures`
// when a new external source starts. Installed once by the start-up step;
// before that (and in tests that do not install one) fixes go nowhere.
struct PositionListener {
  std::function<void(double latitude, double longitude, std::optional<double> altitude)> position;
  std::function<void()> position_lost;
  std::function<void(bool off)> dish_location_off;
  std::function<void()> reset_dish_location_failures;
};
void set_position_listener(PositionListener listener);

// Where the GPS part's events go: to every window of the host. Installed
// once by the start-up step; before that they go nowhere. `emit_ordered`
// takes the fix records, whose members keep their order.
struct GpsEvents {
  std::function<void(std::string_view event, const Json& payload)> emit;
  std::function<void(std::string_view event, const OJson& payload)> emit_ordered;
};
void set_gps_events(GpsEvents events);

// Makes (lat, lon, alt) the shared position; a manual source and every fix use it.
void store_gps_fix(double latitude, double longitude, std::optional<double> altitude);
// store_gps_fix (or, for a fix without a position, the loss of it),
// remembers the fix as current, then sends "gps:external".
void publish_gps_fix(const GpsFix& fix);
void report_checksum_error(const std::string& sentence);
void report_gps_disconnect(const std::string& source_type);

// Stops the selected source, then starts the chosen one. Overlapping calls
// are serialised. The message is the one the page shows.
Status gps_set_source(const GpsSourceConfig& config);
// Stops whatever source is selected, waiting up to ~2 s per reader.
void stop_gps_source();
GpsStatus gps_get_status();

// At quit: stops the selected source and joins every reader thread, also
// those that ended by themselves.
void stop_gps_readers();

// One reader registry: at most one running reader on a thread it owns,
// stopped through its stop token and joined.
struct ReaderRegistry;
ReaderRegistry& nmea_registry();
ReaderRegistry& gpsd_registry();
using ActiveFlag = std::shared_ptr<std::atomic<bool>>;
// Stops the registered reader and joins its thread.
void stop_registry_reader(ReaderRegistry& registry);
// Registers a new flag (set) under "active" and hands it back.
ActiveFlag register_reader(ReaderRegistry& registry);
// A reader's ending: removes the entry only while it is still its own flag.
void unregister_reader(ReaderRegistry& registry, const ActiveFlag& flag);
bool registry_active(ReaderRegistry& registry);

}  // namespace talvo::location
