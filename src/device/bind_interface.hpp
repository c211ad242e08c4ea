#pragma once
// Socket options applied to every device connection through gRPC's socket
// mutator hook: binding to a network interface (SO_BINDTODEVICE, Linux's
// counterpart of binding by interface index), or TCP keep-alive when no
// interface is bound.
#include <optional>
#include <string>

#include "common/result.hpp"

struct grpc_socket_mutator;

namespace talvo::device {

inline constexpr int kTcpKeepAliveIdleSecs = 30;

// A new mutator (one reference, handed to grpc::ChannelArguments). With an
// interface name it binds each client connection to it and fails the
// connection when that is refused; without one it turns on TCP keep-alive.
grpc_socket_mutator* make_device_socket_mutator(const std::optional<std::string>& interface_name);

// The checks the connector makes before connecting through a bound
// interface: a numeric IPv4 address and an interface that exists. The
// message names the cause ("Interface 'en9' not found").
Status check_bound_connection(const std::string& host, const std::string& interface_name);

}  // namespace talvo::device
