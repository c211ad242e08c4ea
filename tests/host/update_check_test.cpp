// The update check against a release manifest on a loopback update service:
// which versions count as newer, what the page is offered, and what is
// refused.
#include <gtest/gtest.h>

#include "common/version.hpp"
#include "fakes/fake_http.hpp"
#include "host/plugins/update_check.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

using host::plugin::compare_versions;
using host::plugin::read_update_manifest;

// Checks how versions are ordered, how an HTTP answer with a release manifest becomes an offer,
// and how the updater commands behave in a running program. The middle tests hand made-up answers
// straight to read_update_manifest, and the last one goes through a loopback server and a headless
// app. A result is either ok with the offer, ok with null when nothing newer exists, or not ok
// with the message for the user in value.
TEST(UpdateCheck, ComparesVersionsPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    // The order of a relative to b: 1 for newer, -1 for older, 0 for equal. It is empty if a
    // version cannot be read.
    std::optional<int> order;
  };
  // Parts compare as numbers, so 9 is below 14, and missing parts count as zero, so v1.1 equals
  // 1.1.0. The numbers decide first: 1.1.0-beta is above 1.0.14 yet below 1.1.0 itself. Build data
  // after "+" has no influence. Empty parts, letters in a part and an empty suffix make a version
  // unreadable.
  const Case cases[] = {
      {"1.0.15", "1.0.14", 1},       {"1.0.9", "1.0.14", -1},       {"1.0.14", "1.0.14", 0},
      {"v1.1", "1.1.0", 0},          {"2.0.0", "10.0.0", -1},       {"1.1.0-beta.2", "1.1.0", -1},
      {"1.1.0", "1.1.0-rc.1", 1},    {"1.1.0+build.7", "1.1.0", 0}, {"1.1.0-beta", "1.0.14", 1},
      {"", "1.0.0", std::nullopt},   {"1.x", "1.0", std::nullopt},  {"1..2", "1.0", std::nullopt},
      {"1.0-", "1.0", std::nullopt}, {"-1.0", "1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// Leaves the failure field at its default, so the result stands for an answer that did arrive,
// whatever its status.
common::HttpResult reply(std::string body, long status = 200) {
  common::HttpResult r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(UpdateCheck, OffersANewerReleaseWithItsDownloadPage) {
  const std::string manifest = R"({"version":"1.2.0","notes":"### New\n- Faster","pub_date":"2026-12-01T10:00:00Z",
    "url":"https://example.test/download",
    "platforms":{"linux-x86_64":{"url":"https://example.test/download/linux","signature":"c2ln"},
                 "darwin-aarch64":{"url":"https://example.test/download/mac"}}})";
  // The processor name selects the "linux-x86_64" entry, whose page takes precedence over the
  // general url.
  auto a = read_update_manifest(reply(manifest), "1.0.14", "x86_64");
  ASSERT_TRUE(a.ok) << a.value;
  // Comparing the whole object also catches extra fields. The notes become body and pub_date
  // becomes date, and the signature in the entry does not make the release installable.
  EXPECT_EQ(a.value, (Json{{"version", "1.2.0"},
                           {"body", "### New\n- Faster"},
                           {"date", "2026-12-01T10:00:00Z"},
                           {"installable", false},
                           {"downloadPage", "https://example.test/download/linux"}}));
  // Another processor has no entry of its own: the manifest's general page.
  EXPECT_EQ(read_update_manifest(reply(manifest), "1.0.14", "aarch64").value["downloadPage"],
            "https://example.test/download");
  // The same or an older release offers nothing.
  for (const char* current : {"1.2.0", "1.3.0", "v1.2"}) {
    auto none = read_update_manifest(reply(manifest), current, "x86_64");
    // Being up to date is a success with a null value, which the page can tell apart from a failed
    // check. "v1.2" counts as equal to 1.2.0.
    EXPECT_TRUE(none.ok && none.value.is_null()) << current << " -> " << none.value;
  }
}

TEST(UpdateCheck, RefusesWhatCannotBeOfferedAndSaysWhy) {
  // The request never got an answer, so the message has to carry the transport's reason in place
  // of an HTTP status.
  common::HttpResult down;
  down.failure = common::HttpFailure::Send;
  down.reason = "Connection refused";
  struct Case {
    common::HttpResult reply;
    const char* message;
  };
  // The array case is valid JSON but still no object. The raw string with the delimiter j is
  // needed because its text contains a parenthesis followed by a quote, which would end a plain
  // one.
  const Case cases[] = {
      {down, "Update check failed: Connection refused"},
      {reply("gone", 404), "Update check failed: the update service answered HTTP 404"},
      {reply("<html>"), "Update check failed: the release manifest is not a JSON object"},
      {reply(R"(["1.2.0"])"), "Update check failed: the release manifest is not a JSON object"},
      {reply(R"({"notes":"x","url":"https://example.test/"})"),
       "Update check failed: the release manifest has no valid version"},
      {reply(R"({"version":"soon","url":"https://example.test/"})"),
       "Update check failed: the release manifest has no valid version"},
      // The page is opened in the browser: nothing but a web address.
      {reply(R"({"version":"9.0.0","url":"file:///etc/passwd"})"),
       "Update check failed: the release manifest names no download page for this system"},
      {reply(R"j({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"javascript:alert(1)"}}})j"),
       "Update check failed: the release manifest names no download page for this system"},
      {reply(R"({"version":"9.0.0"})"),
       "Update check failed: the release manifest names no download page for this system"},
  };
  for (const auto& c : cases) {
    // 9.0.0 is newer than 1.0.14, so those cases are refused for their address and not for their
    // version.
    auto a = read_update_manifest(c.reply, "1.0.14", "x86_64");
    EXPECT_FALSE(a.ok) << c.reply.body;
    EXPECT_EQ(a.value, c.message) << c.reply.body;
  }
}

// The page's call through the running program: the manifest is read from
// the service the environment names, and nothing is installed in place.
TEST(UpdateCheck, ThePageAsksTheConfiguredServiceThroughTheUpdater) {
  test::FakeHttpServer service;
  ASSERT_TRUE(service.start()) << service.last_error();
  // The port is known only after start, so the manifest's url is put together at run time.
  service.on(
      "GET", "/pro/latest.json",
      test::HttpResponse::json(R"({"version":"99.0.0","notes":"Big","url":")" + service.base_url() + R"(/get"})"));
  // The address reaches the program through its environment, so the service must be running before
  // the program is created.
  test::Headless app({.args = {}, .env = {{"TALVO_UPDATE_SERVICE_URL", service.base_url()}}});
  Json a = app.call("plugin:updater|check");
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["value"]["version"], "99.0.0");
  EXPECT_EQ(a["value"]["installable"], false);
  EXPECT_EQ(a["value"]["downloadPage"], service.base_url() + "/get");
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/pro/latest.json");

  Json install = app.call("plugin:updater|download_and_install", {{"rid", nullptr}});
  EXPECT_EQ(install["ok"], false);
  EXPECT_EQ(install["value"],
            "Updates are not installed in place on Linux: download the new version from its download page");

  // Our own version is never offered as an update.
  service.on(
      "GET", "/pro/latest.json",
      test::HttpResponse::json(R"({"version":")" + common::app_version() + R"(","url":"https://example.test/"})"));
  // Registering the same method and path again replaces the earlier answer, and an equal version
  // gives null.
  EXPECT_EQ(app.call("plugin:updater|check")["value"], nullptr);
  service.stop();
  Json unreachable = app.call("plugin:updater|check");
  EXPECT_EQ(unreachable["ok"], false);
  // Only the prefix is compared, since the rest depends on how the connection fails.
  EXPECT_NE(unreachable["value"].get<std::string>().find("Update check failed: "), std::string::npos) << unreachable;
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo
