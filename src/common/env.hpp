#pragma once
// Built-in addresses of the devices and outside services. Each can be
// overridden by the environment, read once at first use, so that tests and
// the simulator point Talvo at loopback fakes.
#include <span>
#include <string>

namespace talvo::env {

enum class Service {
  DishAddress,       // TALVO_DISH_ADDRESS
  RouterAddress,     // TALVO_ROUTER_ADDRESS
  AccountService,    // TALVO_ACCOUNT_SERVICE_URL
  PublicIpService,   // TALVO_PUBLIC_IP_SERVICE_URL
  WeatherService,    // TALVO_WEATHER_SERVICE_URL
  GeocodingService,  // TALVO_GEOCODING_SERVICE_URL
  TleService,        // TALVO_TLE_SERVICE_URL
  UpdateService,     // TALVO_UPDATE_SERVICE_URL
  TileService,       // TALVO_TILE_SERVICE_URL (the page's vector map tiles)
};

// The environment's value when set and not empty, else the built-in default.
const std::string& url(Service s);

// Every override in Service order: its variable, the built-in value and what
// it points at, for the program's usage text and its manual.
struct Override {
  const char* variable;
  const char* builtin;
  const char* what;
};
std::span<const Override> overrides();

}  // namespace talvo::env
