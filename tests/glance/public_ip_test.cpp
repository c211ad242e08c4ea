// When the popover asks for the public address, and what a lookup leaves.
#include <gtest/gtest.h>

#include "nettools/public_ip.hpp"

#include "fakes/fake_http.hpp"
#include "glance_fixture.hpp"

namespace talvo::test {
namespace {

using namespace std::chrono_literals;

class PublicIpTest : public GlanceTest {
 protected:
  void SetUp() override {
    GlanceTest::SetUp();
    glance::set_public_ip_lookup([this]() -> Result<std::string> {
      ++lookups;
      if (answer.empty()) return fail("Request failed: connection refused");
      return answer;
    });
    (void)host.create_window(glance::glance_window_spec());
  }
  // One successful poll's test; answers whether a refresh started (and runs it).
  bool poll() {
    bool started = false;
    glance::maybe_refresh_public_ip([&](std::function<void()> task) {
      started = true;
      task();
    });
    return started;
  }
  std::string answer = "203.0.113.9";
  int lookups = 0;
};

TEST_F(PublicIpTest, RefreshEvery900sAndAtOnceAfterComingOnline) {
  glance::set_online(true);  // the first successful poll after start
  EXPECT_TRUE(poll());
  EXPECT_EQ(glance::state().public_ip.get(), "203.0.113.9");
  struct Step {
    std::chrono::seconds advance;
    bool refreshes;
  };
  for (const Step& s : {Step{1s, false}, Step{898s, false}, Step{1s, true}, Step{899s, false}, Step{1s, true}}) {
    clock.advance(s.advance);
    EXPECT_EQ(poll(), s.refreshes) << s.advance.count();
  }
  clock.advance(10s);
  glance::set_online(false);
  glance::set_online(true);
  EXPECT_TRUE(poll());
  EXPECT_FALSE(poll());
  EXPECT_EQ(lookups, 4);
}

TEST_F(PublicIpTest, FailureRetriesAfter60sAndKeepsTheOldAddress) {
  glance::set_online(true);
  ASSERT_TRUE(poll());
  answer.clear();
  clock.advance(900s);
  ASSERT_TRUE(poll());  // fails
  EXPECT_EQ(glance::state().public_ip.get(), "203.0.113.9");
  EXPECT_FALSE(glance::state().public_ip_in_flight.load());
  clock.advance(59s);
  EXPECT_FALSE(poll());
  clock.advance(1s);
  answer = "198.51.100.20";
  EXPECT_TRUE(poll());
  EXPECT_EQ(glance::state().public_ip.get(), "198.51.100.20");
}

// The monotonic clock starts at the machine's boot, when the program is often
// started at login: a failure there waits its 60 s like any other, polled
// once a second as the collector does.
TEST_F(PublicIpTest, FailureSoonAfterBootWaits60sToo) {
  for (const auto after_boot : {0s, 120s, 839s, 3600s}) {
    SCOPED_TRACE(after_boot.count());
    glance::reset_state();
    clock.t = std::chrono::steady_clock::time_point{after_boot};
    answer.clear();
    lookups = 0;
    glance::set_online(true);
    ASSERT_TRUE(poll());  // fails
    for (int s = 1; s < 60; ++s) {
      clock.advance(1s);
      EXPECT_FALSE(poll()) << "retried " << s << " s after the failure";
    }
    clock.advance(1s);
    EXPECT_TRUE(poll());
    EXPECT_EQ(lookups, 2);
  }
}

TEST_F(PublicIpTest, NothingStartsWhileALookupIsInFlight) {
  glance::set_online(true);
  std::function<void()> pending;
  glance::maybe_refresh_public_ip([&](std::function<void()> task) { pending = std::move(task); });
  ASSERT_TRUE(pending);
  clock.advance(1000s);
  EXPECT_FALSE(poll());
  pending();
  EXPECT_TRUE(poll());
}

TEST_F(PublicIpTest, EventOnlyWithEventsOn) {
  glance::set_online(true);
  poll();
  EXPECT_TRUE(host.events_named("glance:public-ip").empty());
  glance::state().events_enabled.store(true);
  clock.advance(900s);
  poll();
  EXPECT_EQ(host.events_named("glance:public-ip"), (std::vector<std::string>{"\"203.0.113.9\""}));
}

// The network tools' lookup against a loopback service: a failing service
// keeps the old address and is asked again 60 s later.
TEST_F(GlanceTest, LookupThroughTheServiceOnLoopback) {
  FakeHttpServer service;
  ASSERT_TRUE(service.start()) << service.last_error();
  service.on_sequence("GET", "/json",
                      {HttpResponse::json(R"({"ip":"192.0.2.44","country":"NZ","city":"Nelson","org":"AS0 Test"})"),
                       HttpResponse::text("down", 503)});
  glance::set_public_ip_lookup([&]() -> Result<std::string> {
    auto info = nettools::lookup_public_ip(service.base_url());
    if (!info.ok()) return fail(info.error());
    return info.value().ip;
  });
  glance::set_online(true);
  glance::maybe_refresh_public_ip([](std::function<void()> task) { task(); });
  EXPECT_EQ(glance::state().public_ip.get(), "192.0.2.44");
  clock.advance(900s);
  glance::maybe_refresh_public_ip([](std::function<void()> task) { task(); });
  EXPECT_EQ(glance::state().public_ip.get(), "192.0.2.44");
  clock.advance(60s);
  glance::maybe_refresh_public_ip([](std::function<void()> task) { task(); });
  EXPECT_GE(service.request_count(), 3u);
}

}  // namespace
}  // namespace talvo::test
