#pragma once
// TCP throughput against an iperf3 server that the user names, through the
// iperf3 client with its JSON report. A failed test still answers a
// summary, with `success` false and the reason in `error`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::nettools {

enum class IperfDirection { Download, Upload, Bidirectional };

// "download", "upload", "bidirectional"
std::string_view direction_name(IperfDirection d);
// "download" -> Download; "bidir"/"bidirectional" -> Bidirectional; any
// other word, the empty one included -> Upload. Case does not matter.
IperfDirection parse_direction(std::string_view text);

struct IperfResult {
  std::string server;
  std::uint16_t port = 0;
  std::uint32_t duration = 0;
  std::string direction;
  bool success = false;
  std::optional<std::string> error;
  double test_time_ms = 0;
  std::optional<std::uint64_t> sent_bytes;
  std::optional<double> sent_bps;
  std::optional<std::uint64_t> received_bytes;
  std::optional<double> received_bps;
  std::optional<double> sender_mbps;
  std::optional<double> receiver_mbps;
  std::optional<std::string> raw_output;
};

// The members of iperf3's report that are read.
struct IperfSum {
  std::optional<double> bits_per_second;
  std::optional<std::uint64_t> bytes;
};
struct IperfConnected {
  std::optional<std::string> local_host;
  std::optional<std::uint16_t> local_port;
  std::optional<std::string> remote_host;
  std::optional<std::uint16_t> remote_port;
};
struct IperfStart {
  std::optional<std::vector<IperfConnected>> connected;
};
struct IperfEnd {
  std::optional<IperfSum> sum;
  std::optional<IperfSum> sum_sent;
  std::optional<IperfSum> sum_received;
};
struct IperfJson {
  std::optional<IperfStart> start;
  std::optional<IperfEnd> end;
  std::optional<std::string> error;
};

// Strict: a listed member of the wrong type, a member given twice or text
// after the report makes it unreadable (the reader's message).
Result<IperfJson> parse_iperf_report(std::string_view text);

// The first existing of `candidates`, else the bare "iperf3".
std::string iperf3_path_from(const std::vector<std::string>& candidates);
// Worked out once per process from the fixed install places.
const std::string& iperf3_path();

IperfResult iperf_error_result(std::string_view server, std::uint16_t port, std::uint32_t duration,
                               IperfDirection direction, std::string message, double test_time_ms,
                               std::optional<std::string> raw_output);

// The whole test: validation, the run, the summary. Blocks for the test's
// duration. Never fails.
IperfResult run_iperf(std::string_view server, std::uint16_t port, std::uint32_t duration, std::string_view direction);
// The same with the program given, for callers that found it themselves.
IperfResult run_iperf_with(const std::string& program, std::string_view server, std::uint16_t port,
                           std::uint32_t duration, std::string_view direction);

OJson to_json(const IperfResult& r);

}  // namespace talvo::nettools
