#pragma once
// The weather client against an explicit service address (tests point it at
// a loopback fake), and the masking of the API key in texts.
#include <string>

#include "common/result.hpp"

namespace talvo::location {

Result<std::string> fetch_current_weather_from(const std::string& base_url, double latitude, double longitude,
                                               const std::string& api_key);
bool validate_weather_key_from(const std::string& base_url, const std::string& api_key);
Result<std::string> geocode_location_from(const std::string& base_url, const std::string& query,
                                          const std::string& api_key);

// `text` with every "appid=" value and every quote of the key masked.
std::string redact_api_key(std::string text, const std::string& api_key);

}  // namespace talvo::location
