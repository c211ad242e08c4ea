// The location commands as the pages call them, through `talvo --headless`
// with every web service pointed at a loopback fake.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_http.hpp"
#include "support/test_support.hpp"

namespace talvo::location {
namespace {

using test::FakeHttpServer;
using test::Headless;
using test::HttpResponse;

// A text distinctive enough to search for: the first test looks for it in an error answer, on
// stderr and in the output lines.
const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(LocationCommands, WeatherCommandsAnswerAndNeverShowTheKey) {
  FakeHttpServer weather;
  ASSERT_TRUE(weather.start());
  // The space after the comma is useful: parsing and dumping the body again would drop it, so the
  // comparison below shows that the command hands the text on unchanged.
  const std::string body = R"({"weather":[{"main":"Rain"}], "main":{"temp":7.25}})";
  weather.on("GET", "/data/2.5/weather", HttpResponse::json(body));
  weather.on("GET", "/geo/1.0/direct", HttpResponse::json(R"([{"name":"Oslo"}])"));
  // The key "rejected" gets a 401 whichever path is asked for. With nullopt the routes registered
  // above answer, as the calls with kKey show.
  weather.set_handler([](const test::HttpRequest& r) -> std::optional<HttpResponse> {
    if (r.query_param("appid") == "rejected") return HttpResponse::json(R"({"cod":401})", 401);
    return std::nullopt;
  });

  Headless::Options o;
  // Both services point at one fake, so its request list holds weather and geocoding calls in the
  // order they were made.
  o.env["TALVO_WEATHER_SERVICE_URL"] = weather.base_url();
  o.env["TALVO_GEOCODING_SERVICE_URL"] = weather.base_url();
  Headless h(o);

  // Zero is a real coordinate, so it must reach the query as "lat=0&lon=0" and not be taken for a
  // missing argument.
  Json a = h.call("fetch_weather", {{"lat", 0}, {"lon", 0}, {"apiKey", kKey}});
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["value"], body);
  EXPECT_EQ(weather.requests().back().target, "/data/2.5/weather?lat=0&lon=0&appid=" + kKey + "&units=metric");

  a = h.call("fetch_weather", {{"lat", 1.5}, {"lon", 2}, {"apiKey", "rejected"}});
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Invalid API key");

  EXPECT_EQ(h.call("validate_weather_key", {{"apiKey", kKey}})["value"], true);
  // A refused key is a plain false here, whereas fetch_weather turns the same 401 into an error
  // text.
  EXPECT_EQ(h.call("validate_weather_key", {{"apiKey", "rejected"}})["value"], false);

  a = h.call("geocode_location", {{"query", "Oslo, NO"}, {"apiKey", kKey}});
  EXPECT_EQ(a["value"], R"([{"name":"Oslo"}])");
  // The query is form-encoded: in "Oslo, NO" the comma becomes %2C and the space becomes a plus
  // sign.
  EXPECT_EQ(weather.requests().back().target, "/geo/1.0/direct?q=Oslo%2C+NO&limit=1&appid=" + kKey);

  // A latitude given as a string is refused, not converted to a number.
  a = h.call("fetch_weather", {{"lat", "1"}, {"lon", 2}, {"apiKey", kKey}});
  EXPECT_EQ(a["ok"], false);

  // Service gone: a transport failure, still without the key anywhere.
  weather.stop();
  a = h.call("fetch_weather", {{"lat", 1}, {"lon", 2}, {"apiKey", kKey}});
  EXPECT_EQ(a["ok"], false);
  // rfind with position 0 matches only at the start, so this tests a prefix; what follows it
  // depends on the transport error.
  EXPECT_EQ(a["value"].get<std::string>().rfind("Request failed: ", 0), 0u) << a["value"];
  EXPECT_EQ(a["value"].get<std::string>().find(kKey), std::string::npos);
  EXPECT_EQ(h.call("validate_weather_key", {{"apiKey", kKey}})["value"], false);

  EXPECT_EQ(h.finish(), 0);
  // Searched after finish, so that what the program writes while ending is covered too.
  EXPECT_EQ(h.stderr_text().find(kKey), std::string::npos) << h.stderr_text();
  for (const auto& line : h.lines()) EXPECT_EQ(line.dump().find(kKey), std::string::npos);
}

TEST(LocationCommands, TleDataIsCachedInTheDataFolder) {
  FakeHttpServer tle;
  ASSERT_TRUE(tle.start());
  Json records = Json::array();
  for (int i = 0; i < 1000; ++i) records.push_back({{"OBJECT_NAME", "S" + std::to_string(i)}});
  tle.on("GET", "/starlink/metadata.json", HttpResponse::json(R"({"newest_epoch":"E9","record_count":1000})"));
  tle.on("GET", "/starlink/current.json", HttpResponse::json(records.dump()));

  Headless::Options o;
  o.env["TALVO_TLE_SERVICE_URL"] = tle.base_url();
  Headless h(o);
  Json a = h.call("fetch_tle_data");
  ASSERT_EQ(a["ok"], true) << a;
  // The command's value is itself JSON text inside a string, hence the second parse.
  Json result = Json::parse(a["value"].get<std::string>());
  EXPECT_EQ(result["freshness"], "fresh");
  EXPECT_EQ(result["newestEpoch"], "E9");
  EXPECT_TRUE(std::filesystem::exists(h.data_dir() / "tle-cache.json"));

  // The service still reports epoch E9, which the first call has stored, so the answer changes
  // from "fresh" to "current". The stderr line checked below gives the reason.
  a = h.call("fetch_tle_data");
  EXPECT_EQ(Json::parse(a["value"].get<std::string>())["freshness"], "current");
  EXPECT_EQ(h.finish(), 0);
  EXPECT_NE(h.stderr_text().find("[TLE] Epoch unchanged (E9), data is current"), std::string::npos);
}

TEST(LocationCommands, GpsCommandsThroughThePage) {
  Headless h;
  Json a = h.call("gps_set_source", {{"config", {{"source_type", "manual"}, {"lat", 0}, {"lon", 0}}}});
  EXPECT_EQ(a["ok"], true) << a;
  EXPECT_TRUE(a["value"].is_null());
  // A manual source is remembered as the chosen one but does not count as connected.
  EXPECT_EQ(h.call("gps_get_status")["value"], (Json{{"connected", false}, {"source_type", "manual"}}));

  a = h.call("gps_set_source", {{"config", {{"host", "127.0.0.1"}}}});
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "invalid args `config` for command `gps_set_source`: missing field `source_type`");

  // This config has its source_type and so gets past the argument check above; the command itself
  // then refuses it for want of a port.
  a = h.call("gps_set_source", {{"config", {{"source_type", "nmea_tcp"}, {"host", "127.0.0.1"}}}});
  EXPECT_EQ(a["value"], "Port is required for TCP NMEA");

  a = h.call("gps_stop_source");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_EQ(h.call("gps_get_status")["value"], (Json{{"connected", false}, {"source_type", nullptr}}));
  // Only the type is checked, since the number of serial ports depends on the machine and may be
  // zero.
  EXPECT_TRUE(h.call("gps_list_serial_ports")["value"].is_array());
  EXPECT_EQ(h.finish(), 0);
}

// A position typed in reaches the program through two commands (the source
// choice and the collector's own); both hold it to the same rule and say
// why they refuse it, instead of answering ok and dropping it.
TEST(LocationCommands, ManualPositionsAreCheckedAlikeByBothCommands) {
  Headless h;
  struct Case {
    // Kept as Json so that whole numbers such as -90 and fractions such as 48.5 are sent as they
    // are written in the table.
    Json lat, lon;
    std::optional<std::string> error;
  };
  // An empty error means both commands must accept. The limits themselves are allowed (-90, -180)
  // and -90.0001 is already outside. With 91 and 181 both values are wrong, and the latitude is
  // the one reported.
  const Case cases[] = {
      {48.5, 11.25, {}},
      {-90, -180, {}},
      {91, 181, "Latitude must be between -90 and 90"},
      {1e308, 0, "Latitude must be between -90 and 90"},
      {-90.0001, 0, "Latitude must be between -90 and 90"},
      {0, 180.5, "Longitude must be between -180 and 180"},
      {0, -1e308, "Longitude must be between -180 and 180"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lat.dump() + ", " + c.lon.dump());
    Json chosen = h.call("gps_set_source", {{"config", {{"source_type", "manual"}, {"lat", c.lat}, {"lon", c.lon}}}});
    Json collector = h.call("set_collector_manual_gps", {{"lat", c.lat}, {"lon", c.lon}});
    for (const Json& a : {chosen, collector}) {
      EXPECT_EQ(a["ok"], !c.error) << a;
      if (c.error) {
        EXPECT_EQ(a["value"], *c.error);
      }
    }
  }
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace talvo::location
