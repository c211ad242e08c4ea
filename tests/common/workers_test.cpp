#include "common/workers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace talvo::common {
namespace {

using namespace std::chrono_literals;

// A gate the first task holds until the second one ran (or the test gives up).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds for_at_most) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, for_at_most, [this] { return open; });
  }
};

// With exactly one worker idle, two tasks pushed back to back must both
// start: the second may not wait behind the first one's idle worker.
TEST(Workers, TwoTasksNeverShareOneIdleWorker) {
  for (int round = 0; round < 50; ++round) {
    std::promise<void> warmed;
    spawn([&] { warmed.set_value(); });
    warmed.get_future().wait();
    std::this_thread::sleep_for(2ms);  // the worker is back waiting

    Gate second_ran;
    std::promise<bool> first_saw_second;
    spawn([&] { first_saw_second.set_value(second_ran.wait(2s)); });
    spawn([&] { second_ran.release(); });
    ASSERT_TRUE(first_saw_second.get_future().get()) << "round " << round;
  }
}

TEST(Workers, ManyBlockingTasksRunAtOnce) {
  constexpr int kTasks = 20;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::promise<void> all_done;
  int done = 0;
  for (int i = 0; i < kTasks; ++i) {
    spawn_blocking([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      // Each task waits until every task started: only possible when none
      // of them queues behind another.
      bool all = cv.wait_for(lock, 5s, [&] { return started == kTasks; });
      EXPECT_TRUE(all);
      if (++done == kTasks) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace talvo::common
