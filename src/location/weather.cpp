/*
 * Turns a position or a place name into one GET request to the weather service and hands back the
 * raw body or a short message. The public functions look up the service address with env::url and
 * call their _from twins, which build the query and go through get_service, the one place where
 * transport failures and status codes become messages. Transport error text passes through
 * redact_api_key there, because the key is part of the requested address. No state is kept between
 * calls.
 */
#include "location/weather.hpp"

#include "common/env.hpp"
#include "common/http.hpp"
#include "location/weather_internal.hpp"

namespace talvo::location {
namespace {

constexpr std::string_view kWeatherPath = "/data/2.5/weather";
constexpr std::string_view kGeocodePath = "/geo/1.0/direct";
// Any fixed spot serves for a key test; central London is the usual one.
constexpr double kKeyTestLatitude = 51.5074;
constexpr double kKeyTestLongitude = -0.1278;

Result<std::string> get_service(const std::string& url, const std::string& api_key) {
  common::HttpResult r = common::http_get(url, common::HttpOptions{.timeout = kWeatherRequestTimeout});
  // The status is read after this switch because it means something only when the transport
  // reported no failure.
  switch (r.failure) {
    case common::HttpFailure::None:
      break;
    case common::HttpFailure::Build:
      return fail("Failed to build HTTP client: " + redact_api_key(r.error, api_key));
    case common::HttpFailure::Read:
      return fail("Failed to read response: " + redact_api_key(r.error, api_key));
    case common::HttpFailure::Timeout:
    case common::HttpFailure::Send:
      return fail("Request failed: " + redact_api_key(r.error, api_key));
  }
  // 401 is picked out before the range test, so a refused key reads "Invalid API key" while a 404
  // gives "API error: 404".
  if (r.status == 401) return fail("Invalid API key");
  if (r.status < 200 || r.status > 299) return fail("API error: " + std::to_string(r.status));
  return std::move(r.body);
}

}  // namespace

std::string redact_api_key(std::string text, const std::string& api_key) {
  // Transport errors may quote the address, whose query holds the key.
  static constexpr std::string_view kParam = "appid=";
  static constexpr std::string_view kMask = "[redacted]";
  // With the key "abcd1234", "/x?appid=abcd1234&units=metric" becomes
  // "/x?appid=[redacted]&units=metric".
  for (std::size_t pos = text.find(kParam); pos != std::string::npos; pos = text.find(kParam, pos)) {
    std::size_t start = pos + kParam.size();
    std::size_t end = text.find_first_of("& \t\r\n\"')", start);
    if (end == std::string::npos) end = text.size();
    text.replace(start, end - start, kMask);
    // The search resumes behind the mask; from the old position it would find the same "appid="
    // again and loop forever.
    pos = start + kMask.size();
  }
  // The key itself, wherever else it might be quoted (escaped or not). Very
  // short keys are left alone so ordinary words are not masked.
  if (api_key.size() >= 4) {
    // form_query with an empty name puts "=" before the encoded key, so dropping one character
    // leaves the escaped form.
    for (const std::string& form : {api_key, common::form_query({{"", api_key}}).substr(1)}) {
      for (std::size_t pos = text.find(form); pos != std::string::npos; pos = text.find(form, pos)) {
        text.replace(pos, form.size(), kMask);
        pos += kMask.size();
      }
    }
  }
  return text;
}

Result<std::string> fetch_current_weather_from(const std::string& base_url, double latitude, double longitude,
                                               const std::string& api_key) {
  const std::string query = common::form_query({{"lat", common::shortest_number(latitude)},
                                                {"lon", common::shortest_number(longitude)},
                                                {"appid", api_key},
                                                {"units", "metric"}});
  return get_service(common::service_url(base_url, kWeatherPath) + "?" + query, api_key);
}

Result<std::string> geocode_location_from(const std::string& base_url, const std::string& query,
                                          const std::string& api_key) {
  const std::string q = common::form_query({{"q", query}, {"limit", "1"}, {"appid", api_key}});
  return get_service(common::service_url(base_url, kGeocodePath) + "?" + q, api_key);
}

bool validate_weather_key_from(const std::string& base_url, const std::string& api_key) {
  // A time-out or a server error gives false just as a wrong key does, so false alone does not
  // prove that the key is bad.
  return fetch_current_weather_from(base_url, kKeyTestLatitude, kKeyTestLongitude, api_key).ok();
}

Result<std::string> fetch_current_weather(double latitude, double longitude, const std::string& api_key) {
  return fetch_current_weather_from(env::url(env::Service::WeatherService), latitude, longitude, api_key);
}

bool validate_weather_key(const std::string& api_key) {
  return validate_weather_key_from(env::url(env::Service::WeatherService), api_key);
}

Result<std::string> geocode_location(const std::string& query, const std::string& api_key) {
  return geocode_location_from(env::url(env::Service::GeocodingService), query, api_key);
}

}  // namespace talvo::location
