#include "common/env.hpp"

#include <array>
#include <cstdlib>

namespace talvo::env {
namespace {

struct Entry {
  const char* variable;
  const char* builtin;
};

constexpr std::array<Entry, 9> kEntries = {{
    {"TALVO_DISH_ADDRESS", "http://192.168.100.1:9200"},
    {"TALVO_ROUTER_ADDRESS", "http://192.168.1.1:9000"},
    {"TALVO_ACCOUNT_SERVICE_URL", "https://api.talvoapp.pro"},
    {"TALVO_PUBLIC_IP_SERVICE_URL", "https://ipinfo.io"},
    {"TALVO_WEATHER_SERVICE_URL", "https://api.openweathermap.org"},
    {"TALVO_GEOCODING_SERVICE_URL", "https://api.openweathermap.org"},
    {"TALVO_TLE_SERVICE_URL", "https://api.talvoapp.pro"},
    {"TALVO_UPDATE_SERVICE_URL", "https://download.talvoapp.pro"},
    {"TALVO_TILE_SERVICE_URL", "https://tiles.talvo.app"},
}};

std::array<std::string, kEntries.size()> load() {
  std::array<std::string, kEntries.size()> out;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    const char* v = std::getenv(kEntries[i].variable);
    out[i] = (v && *v) ? v : kEntries[i].builtin;
  }
  return out;
}

}  // namespace

const std::string& url(Service s) {
  static const auto values = load();
  return values[static_cast<std::size_t>(s)];
}

}  // namespace talvo::env
