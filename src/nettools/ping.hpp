#pragma once
// Round-trip times through the system's ping programs: one request for the
// collector's sweep and the `native_ping` command, several for the Tools
// view's `native_ping_multi`. A failed ping never fails the call: it travels
// inside the result.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "nettools/utils.hpp"

namespace talvo::nettools {

struct PingResult {
  std::optional<double> latency_ms;   // present exactly when success
  std::string address;                // the caller's text, untouched
  std::optional<std::string> error;   // why there is no latency, when known
  std::optional<std::string> output;  // the program's stdout, trimmed
  bool success = false;
};

struct PingMultiResult {
  std::optional<double> min;
  std::optional<double> avg;
  std::optional<double> max;
  std::string address;
  std::optional<std::string> error;
  std::optional<std::string> output;  // stdout as it came
  double packet_loss = 100.0;         // per cent
  std::uint32_t sent = 0;             // requests asked for, after clamping
  std::uint32_t received = 0;
  bool success = false;
};

// "ping" for IPv4 literals and host names (with a two-second reply wait),
// "ping6" for IPv6 literals.
common::ProgramCall build_ping_command(std::string_view target, TargetKind kind, std::uint32_t count);

// One echo request. Blocks until the program ends (ping's own reply wait
// bounds it); any number may run at once. Never fails.
PingResult run_ping(std::string_view address);
// The same within `time_limit` for both attempts together: a program that
// hangs past it is killed with what it started, and the result is a failure.
PingResult run_ping(std::string_view address, std::chrono::milliseconds time_limit);

// `count` requests, clamped to 1..100. Never fails.
PingMultiResult run_ping_multi(std::string_view address, std::uint32_t count);

PingResult parse_ping_output(std::string_view address, const common::CommandOutput& output);
PingMultiResult ping_multi_error_result(std::string_view address, std::uint32_t count, std::string message);
PingMultiResult parse_ping_multi_output(std::string_view address, std::uint32_t count,
                                        const common::CommandOutput& output);

// The commands' answers, keys in their fixed order, absent values null.
OJson to_json(const PingResult& r);
OJson to_json(const PingMultiResult& r);

}  // namespace talvo::nettools
