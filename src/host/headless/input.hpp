#pragma once
// The headless host's stdin: NDJSON lines, each byte looked at once. A stop
// request wakes the wait through a pipe of its own, so an idle reader never
// wakes on a timer; a line past serve::kMaxMessageBytes is refused as it
// passes the limit and skipped to its end without being kept.
#include <functional>
#include <stop_token>
#include <string>

namespace talvo::host::headless {

struct InputLines {
  std::function<void(std::string line)> line;            // a whole line
  std::function<void(const std::string& head)> refused;  // a line too long: its first bytes
};

// Reads stdin until its end (true) or a stop request (false). While too
// much output waits, stdin is not read.
bool read_input(std::stop_token stop, const InputLines& to);

}  // namespace talvo::host::headless
