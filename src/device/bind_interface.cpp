#include "device/bind_interface.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <grpc/support/sync.h>

#include "common/paths.hpp"

// gRPC keeps the mutator's layout internal. These declarations follow the
// layout of the gRPC release we build against (1.51); the device tests bind
// to "lo" and to a missing interface so that an upgrade that changes it
// fails loudly instead of silently ignoring the setting.
enum grpc_fd_usage {
  GRPC_FD_CLIENT_CONNECTION_USAGE,
  GRPC_FD_SERVER_LISTENER_USAGE,
  GRPC_FD_SERVER_CONNECTION_USAGE,
};

struct grpc_mutate_socket_info {
  int fd;
  grpc_fd_usage usage;
};

struct grpc_socket_mutator_vtable {
  bool (*mutate_fd)(int fd, grpc_socket_mutator* mutator);
  int (*compare)(grpc_socket_mutator* a, grpc_socket_mutator* b);
  void (*destroy)(grpc_socket_mutator* mutator);
  bool (*mutate_fd_2)(const grpc_mutate_socket_info* info, grpc_socket_mutator* mutator);
};

struct grpc_socket_mutator {
  const grpc_socket_mutator_vtable* vtable;
  gpr_refcount refcount;
};

// Exported by libgrpc with C++ linkage.
void grpc_socket_mutator_init(grpc_socket_mutator* mutator, const grpc_socket_mutator_vtable* vtable);

namespace talvo::device {
namespace {

struct DeviceMutator {
  grpc_socket_mutator base;  // first member: gRPC hands back this address
  std::optional<std::string> interface_name;
};

DeviceMutator* self(grpc_socket_mutator* m) { return reinterpret_cast<DeviceMutator*>(m); }

bool apply(int fd, DeviceMutator* m) {
  if (m->interface_name) {
    const std::string& name = *m->interface_name;
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) == 0;
  }
  int on = 1;
  int idle = kTcpKeepAliveIdleSecs;
  // Keep-alive is best effort: a socket that refuses it still connects.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  return true;
}

bool mutate_fd(int fd, grpc_socket_mutator* m) { return apply(fd, self(m)); }

bool mutate_fd_2(const grpc_mutate_socket_info* info, grpc_socket_mutator* m) {
  if (info->usage != GRPC_FD_CLIENT_CONNECTION_USAGE) return true;
  return apply(info->fd, self(m));
}

// gRPC shares subchannels between channels whose mutators compare equal.
int compare(grpc_socket_mutator* a, grpc_socket_mutator* b) {
  const auto& x = self(a)->interface_name;
  const auto& y = self(b)->interface_name;
  if (x == y) return 0;
  return x < y ? -1 : 1;
}

void destroy(grpc_socket_mutator* m) { delete self(m); }

constexpr grpc_socket_mutator_vtable kVtable = {mutate_fd, compare, destroy, mutate_fd_2};

}  // namespace

grpc_socket_mutator* make_device_socket_mutator(const std::optional<std::string>& interface_name) {
  auto* m = new DeviceMutator{};
  m->interface_name = interface_name;
  grpc_socket_mutator_init(&m->base, &kVtable);
  return &m->base;
}

Status check_bound_connection(const std::string& host, const std::string& interface_name) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) != 1) {
    in6_addr v6{};
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return fail(common::os_error_text(EAFNOSUPPORT));
    return fail("invalid socket address syntax");
  }
  if (interface_name.find('\0') != std::string::npos) return fail("Invalid interface name");
  if (if_nametoindex(interface_name.c_str()) == 0) return fail("Interface '" + interface_name + "' not found");
  return {};
}

}  // namespace talvo::device
