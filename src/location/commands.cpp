/*
 * Binds the names of the weather, satellite and GPS commands to their functions. The table is
 * given each command's parameters, and each handler turns its function's result into an Answer.
 * Network lookups and source selection are registered as async, while quick queries answer
 * directly.
 */
#include "location/commands.hpp"

#include <thread>

#include "common/workers.hpp"
#include "location/gps.hpp"
#include "location/gps_serial.hpp"
#include "location/tle.hpp"
#include "location/weather.hpp"

namespace talvo::location {

void register_commands(common::CommandTable& table) {
  using common::Answer;
  using common::Args;

  table.add_async(
      "fetch_weather",
      common::params(common::req<double>("lat"), common::req<double>("lon"), common::req<std::string>("apiKey")),
      [](double lat, double lon, std::string key) { return Answer::from(fetch_current_weather(lat, lon, key)); });

  // The outcome of the check is the answer's value, not an error of the command.
  table.add_async("validate_weather_key", common::params(common::req<std::string>("apiKey")),
                  [](std::string key) { return Answer::success(validate_weather_key(key)); });

  table.add_async("geocode_location",
                  common::params(common::req<std::string>("query"), common::req<std::string>("apiKey")),
                  [](std::string query, std::string key) { return Answer::from(geocode_location(query, key)); });

  table.add_async("fetch_tle_data", common::params(), []() { return Answer::from(fetch_tle_data()); });

  table.add_async("gps_set_source", common::params(common::req<GpsSourceConfig>("config")),
                  [](GpsSourceConfig config) { return Answer::from(gps_set_source(config)); });

  // Stopping waits for the readers to wind down (up to ~4 s): off the main
  // thread, answering when they are gone.
  table.add_sync_deferred("gps_stop_source", common::params(), [](common::Responder respond) {
    // The responder moves into the worker, which answers only after the stop has returned.
    common::spawn_blocking([respond = std::move(respond)] {
      stop_gps_source();
      respond(Answer::success());
    });
  });

  // The ordered form keeps the members in the order gps_status_json writes them.
  table.add_sync("gps_get_status", common::params(),
                 []() { return Answer::success_ordered(gps_status_json(gps_get_status())); });

  table.add_sync("gps_list_serial_ports", common::params(), []() {
    auto ports = list_serial_ports();
    // A failed listing is answered as an empty list, not as an error.
    if (!ports) return Answer::success(Json::array());
    return Answer::success_ordered(serial_ports_json(*ports));
  });
}

}  // namespace talvo::location
