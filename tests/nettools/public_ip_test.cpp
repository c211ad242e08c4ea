/*
 * Runs lookup_public_ip against a local fake HTTP server that the fixture starts before each test.
 * A test installs a canned reply for GET /json, hands the server's base URL to the lookup, and
 * then compares either the JSON form of the record or the start of the error text. Two error
 * prefixes are told apart: one for a body that cannot be parsed, the other for an exchange that
 * did not complete.
 */
#include "nettools/public_ip.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_http.hpp"

namespace talvo::nettools {
namespace {

using talvo::test::FakeHttpServer;
using talvo::test::HttpResponse;

class PublicIp : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server_.start()) << server_.last_error(); }
  FakeHttpServer server_;
};

TEST_F(PublicIp, AnswersAndFallbacks) {
  struct Case {
    std::string name;
    HttpResponse response;
    std::string json;  // the command's JSON text
  };
  // A member that is absent or not a string falls back to a default: a dash for ip, an empty
  // string for the other three. With ip 7, country null and city ["x"], org is the one value that
  // survives.
  const std::vector<Case> cases{
      {"full",
       HttpResponse::json(R"({"ip":"203.0.113.7","city":"Tromsø","region":"Troms","country":"NO",)"
                          R"("org":"AS64500 Example Net","timezone":"Europe/Oslo"})"),
       R"({"ip":"203.0.113.7","country":"NO","city":"Tromsø","org":"AS64500 Example Net"})"},
      {"missing city", HttpResponse::json(R"({"ip":"203.0.113.7","country":"NO","org":"AS1 X"})"),
       R"({"ip":"203.0.113.7","country":"NO","city":"","org":"AS1 X"})"},
      {"missing ip", HttpResponse::json(R"({"country":"NO","city":"Oslo","org":"AS1 X"})"),
       R"({"ip":"—","country":"NO","city":"Oslo","org":"AS1 X"})"},
      // The rate-limit notice: an error status with a JSON body is still an answer.
      {"rate limited", HttpResponse::json(R"({"error":{"title":"Rate limit exceeded"}})", 429),
       R"({"ip":"—","country":"","city":"","org":""})"},
      {"members of the wrong type", HttpResponse::json(R"({"ip":7,"country":null,"city":["x"],"org":"AS1"})"),
       R"({"ip":"—","country":"","city":"","org":"AS1"})"},
      {"not an object", HttpResponse::json(R"(["203.0.113.7"])"), R"({"ip":"—","country":"","city":"","org":""})"},
  };
  for (const auto& c : cases) {
    server_.clear_routes();
    server_.on("GET", "/json", c.response);
    auto r = lookup_public_ip(server_.base_url());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    // The comparison is on text, so member order counts too: the full reply has city before
    // country, the record has country first.
    EXPECT_EQ(json::dump(to_json(*r)), c.json) << c.name;
  }
  auto sent = server_.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().method, "GET");
  EXPECT_EQ(sent.back().path, "/json");
}

TEST_F(PublicIp, FailureTexts) {
  server_.on("GET", "/json", HttpResponse::text("<html><body>Bad gateway</body></html>", 502));
  auto html = lookup_public_ip(server_.base_url());
  ASSERT_FALSE(html.ok());
  // rfind with position 0 can match just at the start, so this is a prefix test. The size check
  // then demands some detail after the prefix.
  EXPECT_EQ(html.error().rfind("Failed to parse response: ", 0), 0u) << html.error();
  EXPECT_GT(html.error().size(), std::string("Failed to parse response: ").size());

  server_.clear_routes();
  server_.on("GET", "/json", HttpResponse::text(""));
  auto empty = lookup_public_ip(server_.base_url());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().rfind("Failed to parse response: ", 0), 0u) << empty.error();

  server_.clear_routes();
  HttpResponse dropped;
  dropped.drop_connection = true;
  server_.on("GET", "/json", dropped);
  auto cut = lookup_public_ip(server_.base_url());
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().rfind("Request failed: ", 0), 0u) << cut.error();

  // The URL is taken before the server stops, so the lookup goes to an address where this server
  // no longer listens.
  std::string closed = server_.base_url();
  server_.stop();
  auto t0 = std::chrono::steady_clock::now();
  auto refused = lookup_public_ip(closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Request failed: ", 0), 0u) << refused.error();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(PublicIp, GivesUpAfterTenSeconds) {
  HttpResponse slow = HttpResponse::json(R"({"ip":"203.0.113.7"})");
  // The reply comes well after the limit, so the lookup cannot succeed by waiting a little longer.
  slow.delay = std::chrono::seconds(15);
  server_.on("GET", "/json", slow);
  auto t0 = std::chrono::steady_clock::now();
  auto r = lookup_public_ip(server_.base_url());
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Request failed: ", 0), 0u) << r.error();
  // The lower bound allows half a second of slack under ten seconds. The upper bound shows that
  // the lookup returned before the reply was due at fifteen.
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(13));
}

}  // namespace
}  // namespace talvo::nettools
