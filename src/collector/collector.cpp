#include "collector/collector.hpp"

#include <pthread.h>

#include <system_error>

#include "collector/log_tag.hpp"
#include "collector/loop.hpp"
#include "common/log.hpp"

namespace talvo::collector {
namespace {

// Linux has no counterpart of the "do not nap this process" activity a
// desktop monitor holds elsewhere: the scheduler never throttles a
// background thread that sleeps between passes, and idle system sleep
// stays allowed. So there is nothing to hold, and nothing to log about it.

}  // namespace

Runner& runner() {
  static Runner r;
  return r;
}

Status start_collector(Runner& runner, CollectorState& st, Ports ports, const StartArgs& args) {
  if (args.router_absent) st.router_absent.store(*args.router_absent);
  if (args.auto_session) st.auto_session.store(*args.auto_session);
  bool expected = false;
  const bool was_running = !st.running.compare_exchange_strong(expected, true);
  st.poll_interval_ms.store(clamp_poll_interval(args.poll_ms));
  st.device_id.set(args.device_id);
  if (was_running) {
    wake_collector(st);  // the new interval counts from now, not after the old pause
    return {};
  }

  st.app_handle.store(true);
  std::unique_lock lock(runner.mu);
  // A loop told to stop may not have reached its next check yet: let it
  // leave (it sees the new generation) and finish its final flush, so that
  // two loops never run at once.
  const std::uint64_t gen = ++runner.generation;
  runner.cv.wait(lock, [&] { return !runner.loop_active; });
  if (runner.thread.joinable()) runner.thread.join();
  runner.loop_active = true;
  try {
    auto body = [&runner, &st, ports = std::move(ports), gen]() mutable {
      collector_thread_main(runner, st, std::move(ports), gen);
    };
    runner.thread = runner.make_thread ? runner.make_thread(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error& e) {
    runner.loop_active = false;
    st.running.store(false);
    return fail(std::string("Failed to start the collector thread: ") + e.what());
  }
  log::line(kTag, "Started — poll " + std::to_string(st.poll_interval_ms.load()) + "ms");
  return {};
}

void stop_collector(CollectorState& st) {
  // Said before the loop is woken: a woken loop can end and say "Thread
  // exited" before this thread gets to write its own line.
  log::line(kTag, "Stop requested");
  st.running.store(false);
  wake_collector(st);
}

bool shutdown_collector(Runner& runner, CollectorState& st, std::chrono::milliseconds wait) {
  st.running.store(false);
  wake_collector(st);
  std::thread left;
  {
    std::unique_lock lock(runner.mu);
    if (!runner.cv.wait_for(lock, wait, [&] { return !runner.loop_active; })) return false;
    left = std::move(runner.thread);
  }
  // The loop has taken its last step: the join is immediate, and no thread
  // is left unjoined when the process leaves.
  if (left.joinable()) left.join();
  return true;
}

bool shutdown_collector(std::chrono::milliseconds wait) {
  bool idle = false;
  if (!state().running.load()) {
    std::unique_lock lock(runner().mu);
    idle = !runner().loop_active;
  }
  if (!idle) log::line(kTag, "Stop requested");
  return shutdown_collector(runner(), state(), wait);
}

void collector_thread_main(Runner& runner, CollectorState& st, Ports ports, std::uint64_t gen) {
  // Named, so that a per-thread reading of the process's CPU (top -H,
  // /proc/<pid>/task, perf) tells the loop from the pool and the toolkit.
  pthread_setname_np(pthread_self(), "collector");
  {
    Loop loop(st, ports);
    auto keep_running = [&] {
      if (!st.running.load()) return false;
      std::lock_guard lock(runner.mu);
      return runner.generation == gen;
    };
    start_loop(loop);
    while (keep_running()) {
      ports.sleep(pass_pause(loop));
      run_pass(loop);
    }
    finish_loop(loop);
    log::line(kTag, "Thread exited");
  }
  std::lock_guard lock(runner.mu);
  runner.loop_active = false;
  runner.cv.notify_all();
}

}  // namespace talvo::collector
