#pragma once
// The headless host's stdout: NDJSON lines in order, written by a thread of
// their own so that a reader of stdout that is slow or gone holds up no
// other work. Answers and host lines are never dropped; events give way to
// a reader that falls behind (counted in one line
// {"host":"events-dropped","count":N} once it caught up).
#include <chrono>
#include <stop_token>
#include <string>

#include "common/json.hpp"

namespace talvo::host::headless {

// Answers and host lines (host/headless/headless.hpp's headless_write).
void write_line(const OJson& line);
void write_event(const OJson& line);
// An event already in JSON text, without its line break.
void write_event_text(std::string line);
// Until everything queued is written, stdout fails, or it took no byte for
// `stall`.
void drain_output(std::chrono::steady_clock::duration stall);
// The stdin reader's wait while too much output is queued.
void wait_for_output_room(std::stop_token stop);

}  // namespace talvo::host::headless
