#pragma once
// The worker pools. Commands here block (a gRPC call, a child process, an
// HTTP request), so a pool grows with demand instead of queueing a ping
// behind a ten-second traceroute.
#include <functional>

namespace talvo::common {

// Runs asynchronous commands.
void spawn(std::function<void()> task);

// For work that holds a thread for long (the archive query, a port check's
// connect, the window capture). A pool of its own: a command that waits for
// such a task never takes the thread that task needs, however many commands
// wait at once.
void spawn_blocking(std::function<void()> task);

// Joins every idle worker of both pools and leaves a busy one running: for a
// process that leaves without its exit handlers (which do the same). Tasks
// pushed afterwards run on their caller.
void stop_workers();

}  // namespace talvo::common
