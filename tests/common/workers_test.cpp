#include "common/workers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_support.hpp"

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

// Whether every thread but this one is asleep: a worker that has finished
// its task and is back waiting for the next.
bool other_threads_asleep() {
  const std::string self = std::to_string(::getpid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end_of_name = text.rfind(") ");
    if (end_of_name != std::string::npos && text.at(end_of_name + 2) != 'S') return false;
  }
  return true;
}

std::size_t threads_before_the_pools = 0;

// Run by exit() after the pools' own handlers, which were registered after
// it: every worker idle at exit has been joined (one that ends unjoined is
// a leak), and a task pushed now runs on its caller.
void exit_with_the_pools_count() {
  if (!test::threads_fall_to(threads_before_the_pools)) ::_exit(1);
  bool ran_here = false;
  spawn([&] { ran_here = true; });
  ::_exit(ran_here ? 0 : 2);
}

TEST(WorkersDeathTest, EveryIdleWorkerIsJoinedAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A sanitizer starts a thread of its own with the first thread.
        std::thread([] {}).join();
        threads_before_the_pools = test::settled_thread_count();
        std::atexit(exit_with_the_pools_count);
        for (auto* pool : {&spawn, &spawn_blocking}) {
          std::promise<void> ran;
          (*pool)([&] { ran.set_value(); });
          ran.get_future().wait();
        }
        for (int i = 0; i < 1000 && !other_threads_asleep(); ++i) std::this_thread::sleep_for(1ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvo::common
