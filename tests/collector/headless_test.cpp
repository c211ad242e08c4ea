// The collector's commands through the real program.
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.hpp"

namespace talvo {
namespace {

using namespace std::chrono_literals;
using test::Headless;

TEST(CollectorHeadless, StartStatusAndStop) {
  Headless app;
  Json started = app.call("start_collector", {{"pollMs", 1000}, {"deviceId", "ut-term-a"}});
  EXPECT_EQ(started["ok"], true) << started;
  Json status = app.call("get_collector_status");
  ASSERT_EQ(status["ok"], true) << status;
  // The value is itself a string of JSON, compared character for character, so key order and the
  // explicit nulls are part of the check.
  EXPECT_EQ(status["value"].get<std::string>(),
            R"({"deviceId":"ut-term-a","pollIntervalMs":1000,"running":true,"sessionId":null,"targetCount":0,)"
            R"("writeFailure":null})");
  EXPECT_EQ(app.call("stop_collector")["ok"], true);
  // The thread's last line can come after the answer to the stop command, so stderr is polled for
  // up to 5 s. A timeout shows up below as a missing line.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (app.stderr_text().find("[Collector] Thread exited") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::string err = app.stderr_text();
  EXPECT_NE(err.find("[Collector] Started — poll 1000ms\n"), std::string::npos) << err;
  // Both positions are checked against npos before they are compared: npos is the largest size_t,
  // so a missing exit line would pass the comparison.
  const auto stop = err.find("[Collector] Stop requested\n");
  const auto exited = err.find("[Collector] Thread exited\n");
  ASSERT_NE(stop, std::string::npos) << err;
  ASSERT_NE(exited, std::string::npos) << err;
  EXPECT_LT(stop, exited);
  status = app.call("get_collector_status");
  EXPECT_NE(status["value"].get<std::string>().find(R"("running":false)"), std::string::npos);
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo

namespace talvo {
namespace {

TEST(CollectorHeadless, QuitWaitsForTheFinalFlush) {
  Headless app;
  EXPECT_EQ(app.call("start_collector", {{"pollMs", 1000}, {"deviceId", "ut-term-a"}})["ok"], true);
  // The collector is still running here, as no stop_collector was sent: its exit line must come
  // from the shutdown itself.
  app.send({{"host", "tray-menu"}, {"id", "quit"}});
  EXPECT_EQ(app.wait_exit(5s), 0);
  EXPECT_NE(app.stderr_text().find("[Collector] Thread exited"), std::string::npos) << app.stderr_text();
}

}  // namespace
}  // namespace talvo
