// The network tools' commands as the pages call them, through the headless
// application.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_http.hpp"
#include "support/test_support.hpp"

namespace talvo::nettools {
namespace {

using talvo::test::Headless;
using talvo::test::read_file;
using talvo::test::write_file;

// Commands answer with ok and value, and here value is itself JSON held in a string, so it is
// parsed a second time. Anything but a string gives null, which makes the caller's comparisons
// fail.
Json parsed_value(const Json& answer) {
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  if (!answer["value"].is_string()) return Json();
  return Json::parse(answer["value"].get<std::string>());
}

TEST(PingTargetFile, LoadBeforeSaveThenExactRoundTrip) {
  Headless app;
  Json first = app.call("load_ping_targets");
  EXPECT_EQ(first["ok"], false);
  EXPECT_EQ(first["value"], "Ping targets cache not found");

  // The folder does not exist yet: the save creates it.
  ASSERT_FALSE(std::filesystem::exists(app.data_dir() / "ping-targets.json"));
  // The data is kept as plain text, not as JSON: blanks, a final newline, an empty string and
  // non-ASCII letters must all come back unchanged.
  for (std::string data : {std::string("{\"timestamp\":1,\"targets\":[]}\n"), std::string("  not json at all \t"),
                           std::string(""), std::string("ünïcödé ✓")}) {
    Json saved = app.call("save_ping_targets", {{"data", data}});
    EXPECT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_TRUE(saved["value"].is_null());
    // Read straight from disk as well, so that a change made on saving and undone on loading would
    // still show.
    EXPECT_EQ(read_file(app.data_dir() / "ping-targets.json"), data);
    Json loaded = app.call("load_ping_targets");
    EXPECT_EQ(loaded["ok"], true);
    EXPECT_EQ(loaded["value"], data);
  }
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "ping-targets.tmp"));

  // The bytes FF and FE never occur in valid UTF-8, so the load must fail with a message instead
  // of returning them.
  write_file(app.data_dir() / "ping-targets.json", "{\"a\":\"\xff\xfe\"}");
  Json bad = app.call("load_ping_targets");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["value"].get<std::string>().rfind("Failed to read cache file: ", 0), 0u) << bad.dump();

  Json wrong = app.call("save_ping_targets", {{"data", 5}});
  EXPECT_EQ(wrong["ok"], false);
}

// Uses loopback or arguments that are refused, so no outside network is needed.
TEST(NetworkCommands, AnswerJsonTextInTheirOrder) {
  Headless app;
  Json ping = parsed_value(app.call("native_ping", {{"address", "127.0.0.1"}}));
  EXPECT_EQ(ping["success"], true) << ping.dump();
  EXPECT_TRUE(ping["latencyMs"].is_number());

  // The refusal is reported inside the value, with nothing sent and a loss of 100.0. Comparing the
  // whole text pins the member order and the null fields.
  Json invalid = app.call("native_ping_multi", {{"address", "-f"}, {"count", 3}});
  EXPECT_EQ(invalid["value"],
            R"({"address":"-f","sent":0,"received":0,"packetLoss":100.0,"min":null,"avg":null,"max":null,)"
            R"("success":false,"error":"Invalid address","output":null})");
  // A negative count is refused by the argument decoding.
  EXPECT_EQ(app.call("native_ping_multi", {{"address", "127.0.0.1"}, {"count", -1}})["ok"], false);

  // Here a bad address fails the command itself: ok is false and value is a plain message, so
  // parsed_value does not fit.
  Json trace = app.call("traceroute_host", {{"address", "a b"}});
  EXPECT_EQ(trace["ok"], false);
  EXPECT_EQ(trace["value"], "Invalid target address");

  Json route = parsed_value(app.call("check_route", {{"address", "127.0.0.1"}}));
  EXPECT_EQ(route["isLoopback"], true);
  EXPECT_EQ(route["interfaceName"], "lo");

  // A refused connection is a valid result, with ok true and open false. The test expects nothing
  // to listen on port 9 of this machine.
  Json port = parsed_value(app.call("check_port", {{"host", "127.0.0.1"}, {"port", 9}, {"timeoutMs", 5000}}));
  EXPECT_EQ(port["open"], false);
  EXPECT_EQ(port["error"], "Connection refused");
  // 70000 is above 65535, the highest port, and fails the call itself instead of giving a result.
  EXPECT_EQ(app.call("check_port", {{"host", "127.0.0.1"}, {"port", 70000}, {"timeoutMs", 1}})["ok"], false);

  // A duration of 0 is below the minimum of 1. The direction comes back as it was given even
  // though the run is refused.
  Json iperf = parsed_value(
      app.call("run_iperf", {{"server", "127.0.0.1"}, {"port", 5201}, {"duration", 0}, {"direction", "Up"}}));
  EXPECT_EQ(iperf["error"], "Duration must be between 1 and 600 seconds");
  EXPECT_EQ(iperf["direction"], "Up");

  Json dns = parsed_value(app.call("dns_lookup", {{"hostname", "x"}, {"recordType", "ANY"}, {"server", ""}}));
  EXPECT_EQ(dns["error"], "Invalid record type. Valid types: A, AAAA, MX, TXT, CNAME, NS, SOA, PTR");

  // Interfaces differ between machines, so only the array form is checked.
  Json ifaces = app.call("list_network_interfaces");
  ASSERT_EQ(ifaces["ok"], true);
  EXPECT_TRUE(Json::parse(ifaces["value"].get<std::string>()).is_array());
}

TEST(NetworkCommands, PublicIpFromTheConfiguredService) {
  talvo::test::FakeHttpServer server;
  ASSERT_TRUE(server.start());
  server.on("GET", "/json",
            talvo::test::HttpResponse::json(R"({"ip":"203.0.113.7","country":"NO","city":"Oslo","org":"AS1 X"})"));
  Headless::Options o;
  // Set before the application is built from these options, so that it finds the address in its
  // environment.
  o.env["TALVO_PUBLIC_IP_SERVICE_URL"] = server.base_url();
  Headless app(o);
  Json ok = app.call("fetch_public_ip");
  EXPECT_EQ(ok["value"], R"({"ip":"203.0.113.7","country":"NO","city":"Oslo","org":"AS1 X"})");

  // The sandbox's default points at a closed loopback port.
  Headless offline;
  Json down = offline.call("fetch_public_ip");
  EXPECT_EQ(down["ok"], false);
  EXPECT_EQ(down["value"].get<std::string>().rfind("Request failed: ", 0), 0u) << down.dump();
}

}  // namespace
}  // namespace talvo::nettools
