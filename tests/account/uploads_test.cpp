/*
 * Checks the uploads of analytics, diagnostics and firmware snapshots at three levels: the payload
 * check alone, the send functions against a fake server in this process, and the commands of the
 * headless program with no server to reach. The send functions answer JSON text for success and
 * failure alike, so the cases compare whole replies. The fixture's cases share one server, whose
 * routes and requests are cleared before each.
 */
#include "account/uploads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/json.hpp"
#include "fakes/fake_http.hpp"
#include "support/test_support.hpp"

namespace talvo::account {
namespace {

using test::FakeHttpServer;
using test::HttpResponse;

// The account service's address is read once per process, so one fake
// serves every case here. It is stopped at exit, which joins its
// connection threads.
FakeHttpServer& service() {
  // Both statics are set up by the first call, which the fixture's SetUp makes, so the address is
  // in the environment before a case sends. Later calls only return the running server.
  static FakeHttpServer server;
  static const bool started = [] {
    if (!server.start()) std::abort();
    setenv("TALVO_ACCOUNT_SERVICE_URL", server.base_url().c_str(), 1);
    return true;
  }();
  (void)started;
  return server;
}

class Uploads : public ::testing::Test {
 protected:
  // Counts and positions in the request list below hold only because each case starts from an
  // empty one.
  void SetUp() override {
    service().clear_routes();
    service().clear_requests();
  }
};

// No message means accepted. Three spaces are not "empty" but bad JSON, a bare number or null
// passes as well as an object would, and 10 bytes pass at limit 10 while 11 do not.
TEST(UploadPayload, ChecksInOrderWithInclusiveLimits) {
  struct Case {
    std::string payload;
    std::size_t limit;
    std::optional<std::string> message;
  } cases[] = {
      {"", 10, "Payload is empty"},
      {"   ", 10, "Payload is not valid JSON"},
      {"[1,2", 10, "Payload is not valid JSON"},
      {"{} x", 10, "Payload is not valid JSON"},
      {"12345678901", 10, "Payload too large (11 bytes, max 10)"},
      {"1234567890", 10, std::nullopt},
      {" null ", 10, std::nullopt},
      {"42", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(check_upload_payload(c.payload, c.limit), c.message);
  }
}

TEST_F(Uploads, LimitPassesAndLimitPlusOneIsRefused) {
  service().on("POST", "/analytics/ingest", HttpResponse::json("{}"));
  // The two quotes count, so limit - 2 letters make exactly 65536 bytes and limit - 1 letters make
  // 65537.
  std::string at_limit = "\"" + std::string(kAnalyticsLimitBytes - 2, 'a') + "\"";
  EXPECT_EQ(submit_analytics(at_limit), R"j({"success":true,"error":null})j");
  std::string over = "\"" + std::string(kAnalyticsLimitBytes - 1, 'a') + "\"";
  EXPECT_EQ(submit_analytics(over), R"j({"success":false,"error":"Payload too large (65537 bytes, max 65536)"})j");
  // One request for two sends: the oversized payload was refused before anything went out.
  EXPECT_EQ(service().request_count(), 1u);

  service().on("POST", "/diagnostics/submit", HttpResponse::json(R"j({"bundleId":"B-1"})j"));
  std::string big = "\"" + std::string(kDiagnosticsLimitBytes - 2, 'b') + "\"";
  EXPECT_EQ(submit_diagnostics(big), R"j({"success":true,"bundleId":"B-1","error":null})j");
  // The added space keeps the text valid JSON, so size alone refuses it; white space counts as
  // payload.
  EXPECT_EQ(submit_diagnostics(big + " "),
            R"j({"success":false,"bundleId":null,"error":"Payload too large (5242881 bytes, max 5242880)"})j");
  EXPECT_EQ(submit_diagnostics(""), R"j({"success":false,"bundleId":null,"error":"Payload is empty"})j");
}

// A 200 or 201 is a success whatever its body; the bundle id is null unless the body is JSON with
// a string there, so 7 gives null. 413 and 429, and 400 for firmware, have their own texts, while
// 500 and 503 put the number in the message.
TEST_F(Uploads, StatusesBecomeTheirMessages) {
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string (*send)(const std::string&);
    std::string expected;
  } cases[] = {
      {"/diagnostics/submit", 200, "", submit_diagnostics, R"j({"success":true,"bundleId":null,"error":null})j"},
      {"/diagnostics/submit", 201, "not json", submit_diagnostics,
       R"j({"success":true,"bundleId":null,"error":null})j"},
      {"/diagnostics/submit", 200, R"j({"bundleId":7})j", submit_diagnostics,
       R"j({"success":true,"bundleId":null,"error":null})j"},
      {"/diagnostics/submit", 413, "", submit_diagnostics,
       R"j({"success":false,"bundleId":null,"error":"Diagnostics bundle is too large to submit."})j"},
      {"/diagnostics/submit", 429, "", submit_diagnostics,
       R"j({"success":false,"bundleId":null,"error":"Too many submissions. Please wait a few minutes and try again."})j"},
      {"/diagnostics/submit", 503, "", submit_diagnostics,
       R"j({"success":false,"bundleId":null,"error":"Server returned an error (503). Please try again later."})j"},
      {"/analytics/ingest", 413, "", submit_analytics,
       R"j({"success":false,"error":"Analytics payload is too large."})j"},
      {"/analytics/ingest", 429, "", submit_analytics,
       R"j({"success":false,"error":"Too many submissions. Please wait and try again."})j"},
      {"/analytics/ingest", 503, "", submit_analytics,
       R"j({"success":false,"error":"Server returned an error (503)."})j"},
      {"/firmware/snapshot", 400, "", submit_firmware_snapshot,
       R"j({"success":false,"error":"Invalid firmware snapshot payload."})j"},
      {"/firmware/snapshot", 500, "", submit_firmware_snapshot,
       R"j({"success":false,"error":"Server returned an error (500)."})j"},
      {"/firmware/snapshot", 413, "", submit_firmware_snapshot,
       R"j({"success":false,"error":"Firmware snapshot payload is too large."})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
    // Paths repeat from row to row, so the old route goes before the new answer is set.
    service().clear_routes();
    service().on("POST", c.path, HttpResponse::json(c.body, c.status));
    EXPECT_EQ(c.send("{\"a\":1}"), c.expected);
  }
}

TEST_F(Uploads, DeviceIdOnlyOnDiagnosticsAndBodyUnchanged) {
  service().on("", "/diagnostics/submit", HttpResponse::json("{}"));
  service().on("", "/analytics/ingest", HttpResponse::json("{}"));
  service().on("", "/firmware/snapshot", HttpResponse::json("{}"));
  // The odd spacing would be lost if the payload were parsed and written out again.
  const std::string payload = " {\"k\": [1, 2]} ";
  (void)submit_diagnostics(payload);
  (void)submit_analytics(payload);
  (void)submit_firmware_snapshot(payload);
  auto requests = service().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, payload);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Device-Id").has_value(), r.path == "/diagnostics/submit");
  }
  // The sends ran one after another, so the first request is the diagnostics one.
  EXPECT_EQ(requests[0].header("X-Device-Id")->rfind("TAL-", 0), 0u);
}

TEST(UploadsOffline, ClosedPortAnswersUnreachable) {
  test::Headless talvo;  // every service points at a closed loopback port
  struct Case {
    const char* command;
    const char* prefix;
  } cases[] = {
      {"submit_analytics", "Could not reach the server. ("},
      {"submit_diagnostics", "Could not reach the server. Check your internet connection and try again. ("},
      {"submit_firmware_snapshot", "Could not reach the server. ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Json answer = talvo.call(c.command, {{"payload", "{}"}});
    // The command succeeds even though the upload fails; the failure is inside its value, which is
    // JSON text and needs a second parse.
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    Json reply = json::parse(answer["value"].get<std::string>()).value();
    EXPECT_EQ(reply["success"], false);
    const std::string error = reply["error"].get<std::string>();
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');
  }
}

}  // namespace
}  // namespace talvo::account
