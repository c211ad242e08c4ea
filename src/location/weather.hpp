#pragma once
// Thin client of the weather service: current weather at a position and
// direct geocoding of a place name. Answers are the service's own JSON text,
// passed through unchanged. The API key travels in the query string, so no
// message built here ever contains it.
#include <chrono>
#include <string>

#include "common/result.hpp"

namespace talvo::location {

inline constexpr auto kWeatherRequestTimeout = std::chrono::seconds{10};

// The body of "/data/2.5/weather" at (lat, lon) in metric units, or one of
// "Invalid API key", "API error: {}", "Request failed: {}",
// "Failed to read response: {}", "Failed to build HTTP client: {}".
// Blocks up to 10 s; safe from any thread.
Result<std::string> fetch_current_weather(double latitude, double longitude, const std::string& api_key);

// True when a current-weather request with this key succeeds.
bool validate_weather_key(const std::string& api_key);

// The body of "/geo/1.0/direct" for `query` (limit 1), same messages.
Result<std::string> geocode_location(const std::string& query, const std::string& api_key);

}  // namespace talvo::location
