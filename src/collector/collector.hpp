#pragma once
// The collector thread: started by `start_collector`, ended by
// `stop_collector` through the running flag that its loop reads on every
// pass. At most one loop runs at a time: a start that comes while an ending
// loop has not yet left waits for it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "collector/ports.hpp"
#include "collector/state.hpp"
#include "common/result.hpp"

namespace talvo::collector {

// Owns the thread of one collector (the process has one; tests make theirs).
struct Runner {
  std::mutex mu;
  std::condition_variable cv;
  std::thread thread;            // the newest run's thread
  std::uint64_t generation = 0;  // bumped by every start; an older loop leaves
  bool loop_active = false;      // a loop body is between its start and its end
  // Makes the OS thread; replaceable so that tests can refuse it.
  std::function<std::thread(std::function<void()>)> make_thread;
};

Runner& runner();

struct StartArgs {
  std::uint64_t poll_ms = kPollIntervalDefaultMs;
  std::string device_id;
  std::optional<bool> router_absent;
  std::optional<bool> auto_session;
};

// The command's steps: flags, running, interval, terminal id, then a new
// thread unless one is running. A thread that cannot be made leaves
// `running` false and answers the error.
Status start_collector(Runner& runner, CollectorState& st, Ports ports, const StartArgs& args);
// `running` := false and the line; nothing is joined.
void stop_collector(CollectorState& st);
// Stops the collector and waits up to `wait` for its loop to finish its
// final flush, then joins its thread. True when no loop is left running.
bool shutdown_collector(Runner& runner, CollectorState& st, std::chrono::milliseconds wait);

// The thread body for one run (generation `gen`).
void collector_thread_main(Runner& runner, CollectorState& st, Ports ports, std::uint64_t gen);

// Process-wide conveniences over runner() and state() for the quit paths.
bool shutdown_collector(std::chrono::milliseconds wait);

}  // namespace talvo::collector
