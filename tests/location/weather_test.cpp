/*
 * Checks the weather and geocoding calls from both ends: the request as a local HTTP server
 * receives it, and the text or error the caller gets. The base address is an argument, so the same
 * calls can be aimed at the fake server, a closed port or a malformed address. The key travels in
 * the query string, where an error that quotes the URL would reveal it; the last two tests cover
 * this, first through real failures and then on redact_api_key alone.
 */
#include "location/weather.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/http.hpp"
#include "fakes/fake_http.hpp"
#include "location/weather_internal.hpp"

namespace talvo::location {
namespace {

using test::FakeHttpServer;
using test::HttpResponse;

// A key whose text could not occur in an error message by accident.
const std::string kWeatherKey = "k3y+Secret/42=ab";

// Starts a server to obtain a port and stops it again, so that a connection to the returned
// address is refused.
std::string closed_port_url() {
  FakeHttpServer s;
  EXPECT_TRUE(s.start());
  std::string url = s.base_url();
  s.stop();
  return url;
}

class WeatherTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()) << server.last_error(); }
  FakeHttpServer server;
};

// Compares the raw target, which pins parameter order and number format. Coordinates keep every
// digit needed to read the same double back: 0.1 + 0.2 goes out as 0.30000000000000004, while 0
// stays a bare 0.
TEST_F(WeatherTest, SendsPositionKeyAndUnitsInOrder) {
  server.on("GET", "/data/2.5/weather", HttpResponse::json("{}"));
  struct Case {
    double lat, lon;
    std::string query;
  };
  const Case cases[] = {
      {0, 0, "lat=0&lon=0"},
      {51.5074, -0.1278, "lat=51.5074&lon=-0.1278"},
      {0.1 + 0.2, -180, "lat=0.30000000000000004&lon=-180"},
      {-33.85205, 151.2, "lat=-33.85205&lon=151.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    server.clear_requests();
    ASSERT_TRUE(fetch_current_weather_from(server.base_url(), c.lat, c.lon, "abc").ok());
    auto seen = server.requests();
    // With the list cleared for each case, this also shows that one fetch makes exactly one
    // request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/data/2.5/weather?" + c.query + "&appid=abc&units=metric");
  }
  // The key is sent as given, encoded only as a query value must be.
  server.clear_requests();
  ASSERT_TRUE(fetch_current_weather_from(server.base_url(), 1, 2, kWeatherKey).ok());
  // query_param gives the decoded value. A plus sign sent bare would come back as a space, so
  // equality shows it was escaped.
  EXPECT_EQ(server.requests().at(0).query_param("appid"), kWeatherKey);
}

TEST_F(WeatherTest, MapsStatusesAndPassesTheBodyThroughUnchanged) {
  // Odd spacing, trailing blanks and 1.50 would not survive parsing and writing the JSON again.
  const std::string body = "{ \"name\" : \"Zürich\",\n  \"main\":{\"temp\":1.50} }  ";
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string expected;  // body or message
  };
  // 204 counts as success with an empty body. 401 has its own message, other errors show only the
  // number, and the service's error text is not passed on.
  const Case cases[] = {
      {200, body, true, body},
      {204, "", true, ""},
      {401, R"({"cod":401,"message":"Invalid API key. Please see..."})", false, "Invalid API key"},
      {404, "nope", false, "API error: 404"},
      {429, "slow down", false, "API error: 429"},
      {500, "oops", false, "API error: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.on("GET", "/data/2.5/weather", HttpResponse::json(c.body, c.status));
    server.on("GET", "/geo/1.0/direct", HttpResponse::json(c.body, c.status));
    auto weather = fetch_current_weather_from(server.base_url(), 1, 2, kWeatherKey);
    auto place = geocode_location_from(server.base_url(), "Paris", kWeatherKey);
    for (const auto* r : {&weather, &place}) {
      ASSERT_EQ(r->ok(), c.ok);
      EXPECT_EQ(r->ok() ? r->value() : r->error(), c.expected);
    }
    // The key check is true just where the fetches succeed, so 429 and 500 give false as well as
    // 401.
    EXPECT_EQ(validate_weather_key_from(server.base_url(), kWeatherKey), c.ok);
  }
}

TEST_F(WeatherTest, KeyTestUsesTheFixedPosition) {
  server.on("GET", "/data/2.5/weather", HttpResponse::json("{}"));
  EXPECT_TRUE(validate_weather_key_from(server.base_url(), "abc"));
  EXPECT_EQ(server.requests().at(0).target, "/data/2.5/weather?lat=51.5074&lon=-0.1278&appid=abc&units=metric");
}

TEST_F(WeatherTest, GeocodingSendsThePlaceTextEncoded) {
  server.on("GET", "/geo/1.0/direct", HttpResponse::json(R"([{"name":"London"}])"));
  // The slash added to the base must not double up in the path. In the place text the ampersand
  // has to be escaped, or it would end the q parameter.
  auto r = geocode_location_from(server.base_url() + "/", "London, UK & Co", "abc");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), R"([{"name":"London"}])");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/geo/1.0/direct?q=London%2C+UK+%26+Co&limit=1&appid=abc");
  EXPECT_EQ(seen.query_param("q"), "London, UK & Co");
  EXPECT_FALSE(seen.header("Authorization").has_value());
}

TEST_F(WeatherTest, TransportFailuresNeverQuoteTheKey) {
  HttpResponse dropped;
  dropped.drop_connection = true;
  server.on("", "/data/2.5/weather", dropped);
  struct Case {
    std::string name, base;
    std::string prefix;
  };
  const Case cases[] = {
      {"refused", closed_port_url(), "Request failed: "},
      {"dropped", server.base_url(), "Request failed: "},
      {"malformed address", "http://127.0.0.1:99999", "Request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fetch_current_weather_from(c.base, 1, 2, kWeatherKey);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_EQ(r.error().find(kWeatherKey), std::string::npos) << r.error();
    // form_query yields "k=" and the encoded key; cutting two characters leaves the encoded form,
    // which must not appear either.
    EXPECT_EQ(r.error().find(common::form_query({{"k", kWeatherKey}}).substr(2)), std::string::npos) << r.error();
    EXPECT_FALSE(validate_weather_key_from(c.base, kWeatherKey));
  }
}

// The value after appid= is masked even when it is not the given key, and the key is masked
// elsewhere too, plain or percent-encoded. A one-letter key is not searched for, since that would
// mask ordinary letters, and an empty key changes nothing.
TEST(RedactApiKey, MasksEveryFormOfTheKey) {
  struct Case {
    std::string text, key, expected;
  };
  const Case cases[] = {
      {"GET /x?lat=1&appid=abcdef123&units=metric", "abcdef123", "GET /x?lat=1&appid=[redacted]&units=metric"},
      {"url http://h/x?appid=zzzz", "other-key", "url http://h/x?appid=[redacted]"},
      {"key abcdef123 quoted", "abcdef123", "key [redacted] quoted"},
      {"escaped a%2Fb%2Bcdef", "a/b+cdef", "escaped [redacted]"},
      {"short keys stay: a b c", "a", "short keys stay: a b c"},
      {"no key here", "", "no key here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_api_key(c.text, c.key), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace talvo::location
