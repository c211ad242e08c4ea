// The collector thread: starting, re-targeting, stopping and handing over.
#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "collector/collector.hpp"
#include "sim.hpp"
#include "support/test_support.hpp"

namespace talvo::collector {
namespace {

using namespace std::chrono_literals;
using testing::Sim;
using testing::stderr_of;

// Simulated passes go by at about one per real millisecond.
void pace(Sim& sim) {
  // Runs at each simulated sleep and spends a real millisecond, leaving the test's own thread time
  // to act between passes.
  sim.on_sleep = [] { std::this_thread::sleep_for(1ms); };
}

using test::eventually;

// The clamped interval must be both what is stored and what the start line prints, so a request
// for 0 reads as 500ms. The checks come after the shutdown has joined the thread, when the loop
// can no longer write.
TEST(CollectorThread, StartClampsTheIntervalAndPrintsIt) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 500}, {100000, 5000}, {500, 500}, {5000, 5000}};
  for (auto [in, stored] : cases) {
    Sim sim;
    pace(sim);
    Runner runner;
    std::string err = stderr_of([&] {
      ASSERT_TRUE(start_collector(runner, sim.st, sim.ports, {in, "ut-term-a"}).ok());
      EXPECT_TRUE(shutdown_collector(runner, sim.st, 2s));
    });
    EXPECT_EQ(sim.st.poll_interval_ms.load(), stored);
    EXPECT_NE(err.find("[Collector] Started — poll " + std::to_string(stored) + "ms\n"), std::string::npos) << err;
    EXPECT_FALSE(runner.thread.joinable()) << "the shutdown joins the thread";
  }
}

// A start while the loop is running creates no second thread: it swaps the device id and the
// interval in the shared record and leaves `router_absent` as it was.
TEST(CollectorThread, SecondStartRetargetsTheRunningLoop) {
  Sim sim;
  pace(sim);
  Runner runner;
  int threads = 0;
  runner.make_thread = [&threads](std::function<void()> body) {
    ++threads;
    return std::thread(std::move(body));
  };
  sim.st.router_absent.store(true);
  std::string err = stderr_of([&] {
    ASSERT_TRUE(start_collector(runner, sim.st, sim.ports, {1000, "ut-term-a"}).ok());
    ASSERT_TRUE(start_collector(runner, sim.st, sim.ports, {2000, "ut-term-b", std::nullopt, std::nullopt}).ok());
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(sim.st.device_id.get(), "ut-term-b");
    EXPECT_EQ(sim.st.poll_interval_ms.load(), 2000u);
    EXPECT_TRUE(sim.st.router_absent.load());
    EXPECT_TRUE(shutdown_collector(runner, sim.st, 2s));
  });
  // The first and last positions are equal only if the word isn't printed twice, so re-targeting
  // must not log another start.
  EXPECT_EQ(err.find("Started"), err.rfind("Started")) << err;
  EXPECT_FALSE(runner.thread.joinable());
}

// A stop is only a request, so the old loop may still be running when the next start arrives. That
// start has to end with a working loop without the two ever overlapping.
TEST(CollectorThread, StopThenQuickStartNeverRunsTwoLoops) {
  Sim sim;
  pace(sim);
  Runner runner;
  // Atomic because the collector threads update them while the test's thread is running.
  std::atomic<int> active{0}, most{0};
  sim.on_sleep = [&] {
    std::this_thread::sleep_for(1ms);
    // Sampled from inside the loop's own sleeps, so a pass made while another loop is alive would
    // record 2.
    most = std::max(most.load(), active.load());
  };
  runner.make_thread = [&](std::function<void()> body) {
    return std::thread([&active, body = std::move(body)] {
      ++active;
      body();
      --active;
    });
  };
  std::string err = stderr_of([&] {
    ASSERT_TRUE(start_collector(runner, sim.st, sim.ports, {1000, "ut-term-a"}).ok());
    // Lets the first loop make some passes, so that the stop reaches a running loop and not one
    // still starting up.
    ASSERT_TRUE(eventually([&] { return sim.sleeps.load() > 3; }));
    stop_collector(sim.st);
    ASSERT_TRUE(start_collector(runner, sim.st, sim.ports, {1000, "ut-term-a"}).ok());
    const int sleeps = sim.sleeps.load();
    EXPECT_TRUE(eventually([&] { return sim.sleeps.load() > sleeps + 3; }));
    EXPECT_TRUE(shutdown_collector(runner, sim.st, 2s));
  });
  EXPECT_FALSE(runner.thread.joinable());
  EXPECT_EQ(most.load(), 1);
  std::size_t exits = 0;
  // Counts the exit lines, stepping one character past each match. Two exits show that the second
  // start got a loop of its own instead of reviving the stopped one.
  for (std::size_t p = 0; (p = err.find("[Collector] Thread exited", p)) != std::string::npos; ++p) ++exits;
  EXPECT_EQ(exits, 2u);
}

// A failed thread creation comes back as an error and not as an exception. `running` must be false
// again, or the next start would take the collector for a running one and only re-target it.
// Clearing `make_thread` returns to the default way of creating threads.
TEST(CollectorThread, AThreadThatCannotStartLeavesTheCollectorStopped) {
  Sim sim;
  Runner runner;
  runner.make_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto s = start_collector(runner, sim.st, sim.ports, {1000, "ut-term-a"});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("Failed to start the collector thread"), std::string::npos);
  EXPECT_FALSE(sim.st.running.load());
  // A later start works.
  runner.make_thread = nullptr;
  pace(sim);
  stderr_of([&] {
    EXPECT_TRUE(start_collector(runner, sim.st, sim.ports, {1000, "ut-term-a"}).ok());
    EXPECT_TRUE(shutdown_collector(runner, sim.st, 2s));
  });
  EXPECT_FALSE(runner.thread.joinable());
}

TEST(CollectorThread, StopEndsAfterAFinalFlushWithTheExitLines) {
  Sim sim;
  pace(sim);
  Runner runner;
  std::string err = stderr_of([&] {
    ASSERT_TRUE(start_collector(runner, sim.st, sim.ports, {1000, "ut-term-a"}).ok());
    // Two dish events mean that at least two samples have been taken, which is what the row count
    // below relies on.
    ASSERT_TRUE(eventually([&] { return sim.count("collector:dish") >= 2; }));
    stop_collector(sim.st);
    EXPECT_TRUE(shutdown_collector(runner, sim.st, 2s));
  });
  EXPECT_FALSE(runner.thread.joinable());
  // Read after the join: samples still buffered at the stop must have reached the database before
  // the thread ended.
  EXPECT_GE(sim.scalar("SELECT COUNT(*) FROM telemetry_samples"), 2);
  const auto stop = err.find("[Collector] Stop requested\n");
  const auto exited = err.find("[Collector] Thread exited\n");
  EXPECT_EQ(err.find("[Nap]"), std::string::npos) << "no App Nap on this system: " << err;
  ASSERT_NE(stop, std::string::npos) << err;
  ASSERT_NE(exited, std::string::npos) << err;
  EXPECT_LT(stop, exited);
}

}  // namespace
}  // namespace talvo::collector
