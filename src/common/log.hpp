#pragma once
// Every log line goes to standard error, one line per message, prefixed with
// the bracketed area tag ("[Collector] ..."). Nothing is ever written to
// standard output by logging: the headless host owns stdout.
#include <string_view>

namespace talvo::log {

// Writes `tag` + " " + `msg` + "\n" under the process's stderr lock, so that
// lines of different threads never interleave. `msg` is written unchanged.
void line(std::string_view tag, std::string_view msg);

// Writes `text` + "\n" as is (for the few untagged lines).
void raw(std::string_view text);

}  // namespace talvo::log
