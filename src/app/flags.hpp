#pragma once
// The program's command line: one table of options that the parser, the
// usage text and the manual page (packaging/talvo.1, checked against it by
// a test) all follow.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/run_host.hpp"

namespace talvo::app {

struct Flag {
  const char* name;   // "--hidden"
  const char* value;  // the value's placeholder ("ADDRESS"), or nullptr for none
  const char* help;   // the usage text's lines for it
};

std::span<const Flag> flags();

// What the parser made of the arguments: either a request (help, version)
// or a refusal with its reason; nothing else is decided here, the hosts
// read the arguments they own themselves.
struct CommandLine {
  bool help = false;
  bool version = false;
  std::optional<std::string> error;  // "unknown option `--x`"
};
CommandLine parse_command_line(const std::vector<std::string>& args);

// The usage text: options, environment overrides, where the data lives and
// the exit statuses.
std::string usage_text();

// The statuses the program ends with besides 0.
inline constexpr int kUsageStatus = 2;
inline constexpr int kStartFailureStatus = host::kExitStartFailed;

// Answers --help, --version and a refused command line without starting
// anything (no window, no display, no database): the status to exit with,
// or nullopt when the program should start.
std::optional<int> handle_command_line(int argc, char** argv);

}  // namespace talvo::app
