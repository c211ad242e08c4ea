#include "location/commands.hpp"

#include <thread>

#include "location/gps.hpp"
#include "location/gps_serial.hpp"
#include "location/tle.hpp"
#include "location/weather.hpp"
#include "common/workers.hpp"

namespace talvo::location {

void register_commands(common::CommandTable& table) {
  using common::Answer;
  using common::Args;

  table.add_async("fetch_weather", {"lat", "lon", "apiKey"}, [](const Args& a) {
    double lat = 0, lon = 0;
    std::string key;
    if (auto bad = a.req("lat", lat)) return *bad;
    if (auto bad = a.req("lon", lon)) return *bad;
    if (auto bad = a.req("apiKey", key)) return *bad;
    return Answer::from(fetch_current_weather(lat, lon, key));
  });

  table.add_async("validate_weather_key", {"apiKey"}, [](const Args& a) {
    std::string key;
    if (auto bad = a.req("apiKey", key)) return *bad;
    return Answer::success(validate_weather_key(key));
  });

  table.add_async("geocode_location", {"query", "apiKey"}, [](const Args& a) {
    std::string query, key;
    if (auto bad = a.req("query", query)) return *bad;
    if (auto bad = a.req("apiKey", key)) return *bad;
    return Answer::from(geocode_location(query, key));
  });

  table.add_async("fetch_tle_data", {}, [](const Args&) { return Answer::from(fetch_tle_data()); });

  table.add_async("gps_set_source", {"config"}, [](const Args& a) {
    GpsSourceConfig config;
    if (auto bad = a.req("config", config)) return *bad;
    return Answer::from(gps_set_source(config));
  });

  // Stopping waits for the readers to wind down (up to ~4 s): off the main
  // thread, answering when they are gone.
  table.add_sync_deferred("gps_stop_source", {}, [](const Args&, common::Responder respond) {
    common::spawn_blocking([respond = std::move(respond)] {
      stop_gps_source();
      respond(Answer::success());
    });
  });

  table.add_sync("gps_get_status", {}, [](const Args&) {
    return Answer::success_ordered(gps_status_json(gps_get_status()));
  });

  table.add_sync("gps_list_serial_ports", {}, [](const Args&) {
    auto ports = list_serial_ports();
    if (!ports) return Answer::success(Json::array());
    return Answer::success_ordered(serial_ports_json(*ports));
  });
}

}  // namespace talvo::location
