#pragma once
// The Tools and debug views' small probes: DNS lookups through dig, TCP
// port checks, the route the system would take to an address, the list of
// interfaces, and the saved copy of the ping-target list. Each measurement
// reports its problems inside its answer rather than failing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::nettools {

struct DnsLookupResult {
  std::string hostname;
  std::string record_type;
  std::optional<std::string> server;  // absent: the system's resolver
  std::vector<std::string> records;
  double query_time_ms = 0;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> raw_output;  // absent when dig did not run
};

// `server` empty means the system's resolver. Blocks while dig runs.
DnsLookupResult dns_lookup(std::string_view hostname, std::string_view record_type, std::string_view server);
OJson to_json(const DnsLookupResult& r);

struct ConnectProbe {
  bool open = false;
  double elapsed_ms = 0;
  std::optional<std::string> error;
};

struct PortCheckResult {
  std::string host;
  std::uint16_t port = 0;
  bool open = false;
  std::optional<double> connect_time_ms;  // absent when nothing was tried
  std::optional<std::string> error;
};

// Resolves "host:port" and tries a TCP connection to the first address,
// waiting at most `timeout`. Blocking.
ConnectProbe tcp_connect_probe(std::string_view target, std::chrono::milliseconds timeout);
// Validation, clamping of the time-out to 100..30,000 ms, then the probe on
// the blocking pool.
PortCheckResult check_port(std::string_view host, std::uint16_t port, std::uint32_t timeout_ms);
OJson to_json(const PortCheckResult& r);

struct RouteCheckResult {
  std::string address;
  std::string local_addr;  // empty when no route was found
  std::optional<std::string> interface_name;
  bool is_loopback = false;
};

// The local address and interface the system picks for `address` (a UDP
// connect, which sends nothing).
RouteCheckResult check_route(std::string_view address);
OJson to_json(const RouteCheckResult& r);

struct InterfaceEntry {
  std::string name;
  std::string address;  // IPv4, dotted decimal
};

// Each interface once, with its first IPv4 address that is not loopback.
std::vector<InterfaceEntry> list_network_interfaces();
OJson to_json(const std::vector<InterfaceEntry>& list);

// The front end's copy of the ping targets, an opaque text kept in
// "ping-targets.json" in the application-data folder.
Status save_ping_targets(std::string_view data);
Result<std::string> load_ping_targets();

}  // namespace talvo::nettools
