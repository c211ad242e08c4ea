#pragma once
// The shared worker pool that runs asynchronous commands. Commands here
// block (a gRPC call, a child process, an HTTP request), so the pool grows
// with demand instead of queueing a ping behind a ten-second traceroute.
#include <functional>

namespace talvo::common {

void spawn(std::function<void()> task);

// For work that holds a thread for long (the archive query, a port check's
// connect, the window capture). Same pool, kept apart in name only.
void spawn_blocking(std::function<void()> task);

}  // namespace talvo::common
