/*
 * Resolves each service's address from the environment or a built-in default. The first url() call
 * fills a static array with every value, and later calls only index it.
 */
#include "common/env.hpp"

#include <array>
#include <cstdlib>

namespace talvo::env {
namespace {

// Rows must stay in Service order, because url() indexes by the enum's value: TleService is 6 and
// picks the seventh row.
constexpr std::array<Override, 9> kEntries = {{
    {"TALVO_DISH_ADDRESS", "http://192.168.100.1:9200", "the dish"},
    {"TALVO_ROUTER_ADDRESS", "http://192.168.1.1:9000", "the Wi-Fi router"},
    {"TALVO_ACCOUNT_SERVICE_URL", "https://api.talvoapp.pro", "the account service (uploads, diagnostics)"},
    {"TALVO_PUBLIC_IP_SERVICE_URL", "https://ipinfo.io", "the public-IP service"},
    {"TALVO_WEATHER_SERVICE_URL", "https://api.openweathermap.org", "the weather service"},
    {"TALVO_GEOCODING_SERVICE_URL", "https://api.openweathermap.org", "the place-search service"},
    {"TALVO_TLE_SERVICE_URL", "https://api.talvoapp.pro", "the satellites' orbital elements"},
    {"TALVO_UPDATE_SERVICE_URL", "https://download.talvoapp.pro", "the release manifest of the update check"},
    {"TALVO_TILE_SERVICE_URL", "https://tiles.talvo.app", "the page's map tiles"},
}};

std::array<std::string, kEntries.size()> load() {
  std::array<std::string, kEntries.size()> out;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    const char* v = std::getenv(kEntries[i].variable);
    // Copied into a string, since a later change to the environment may invalidate getenv's
    // pointer.
    out[i] = (v && *v) ? v : kEntries[i].builtin;
  }
  return out;
}

}  // namespace

std::span<const Override> overrides() { return kEntries; }

const std::string& url(Service s) {
  static const auto values = load();
  return values[static_cast<std::size_t>(s)];
}

}  // namespace talvo::env
