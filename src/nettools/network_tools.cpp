/*
 * Answers questions about DNS records, ports, routes and local interfaces, and stores the
 * ping-target list. DNS lookups run dig and sort its output lines, while the port and route checks
 * share resolve and then work on sockets directly. Lookups and checks fill a result step by step
 * and return early with what is known so far, whereas the file functions return an error. Sockets
 * and system lists sit in owning wrappers, so the early returns release them. Nothing is kept in
 * memory between calls.
 */
#include "nettools/network_tools.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>

#include "common/fd.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "nettools/text.hpp"
#include "nettools/utils.hpp"

namespace talvo::nettools {
namespace {

constexpr std::array<std::string_view, 8> kRecordTypes{"A", "AAAA", "MX", "TXT", "CNAME", "NS", "SOA", "PTR"};
constexpr std::uint32_t kPortTimeoutMinMs = 100;
constexpr std::uint32_t kPortTimeoutMaxMs = 30'000;
constexpr const char* kRouteProbePort = "80";
constexpr const char* kPingTargetsFile = "ping-targets.json";

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

using common::ascii_upper;

// Lets a unique_ptr own the whole linked list, so the nodes stay valid as long as the AddrList
// lives. unique_ptr does not run the deleter for a null pointer.
struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// "host:port" split at its last colon; a bracketed IPv6 host loses its
// brackets, so "[::1]:80" and "::1:80" both name ::1 port 80.
std::pair<std::string, std::string> split_host_port(std::string_view target) {
  // Without a colon rfind gives npos, so the whole text becomes the host and the port stays empty.
  auto colon = target.rfind(':');
  std::string_view host = target.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? std::string_view{} : target.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

Result<AddrList> resolve(std::string_view target, int socktype) {
  auto [host, port] = split_host_port(target);
  addrinfo hints{};
  // Asks for IPv4 and IPv6 alike. The socket type set below keeps one address from being listed
  // again for other types.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means that the real reason is in errno; the other codes have their text in
    // gai_strerror.
    if (rc == EAI_SYSTEM) return fail(common::os_error_text(errno));
    return fail(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
  }
  return AddrList(found);
}

std::string connect_error_text(int err) {
  switch (err) {
    case ECONNREFUSED:
      return "Connection refused";
    case EADDRNOTAVAIL:
      return "Address not available";
    case ETIMEDOUT:
      return "Connection timed out";
    default:
      return common::os_error_text(err);
  }
}

// 0 on success, else the errno of the failed attempt (ETIMEDOUT for our own
// time-out).
int connect_within(const addrinfo& a, std::chrono::milliseconds timeout) {
  // Non-blocking, so that connect returns at once and poll does the waiting. A blocking connect
  // would wait for the system's own time-out instead of ours.
  common::Fd s(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (s.get() < 0) return errno;
  if (::connect(s.get(), a.ai_addr, a.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Worked out anew on each round, so an interrupted wait does not start over: with 250 ms
    // allowed and a signal after 100 ms, the next poll gets about 150 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{s.get(), POLLOUT, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    // Poll also reports the socket as writable when the connect has failed, so the outcome has to
    // be fetched from SO_ERROR; 0 there means connected.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

// The buffer has room for the longest IPv6 text, so it fits both families. An address of another
// family gives an empty text.
std::string address_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

// Ports are left out of the comparison: a connected socket has a local port, while the interface
// list carries bare addresses.
bool same_address(const sockaddr* a, const sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
  if (a->sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  if (sa->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  return false;
}

struct IfAddrsDeleter {
  void operator()(ifaddrs* a) const { ::freeifaddrs(a); }
};
using IfList = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

// Keeps a failed call (nullopt) apart from a list that was read but is empty, which is a null
// pointer inside the optional.
std::optional<IfList> interface_list() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  return IfList(list);
}

}  // namespace

// ---- DNS ----

DnsLookupResult dns_lookup(std::string_view hostname, std::string_view record_type, std::string_view server) {
  DnsLookupResult r;
  r.hostname = std::string(hostname);
  r.record_type = std::string(record_type);
  if (!server.empty()) r.server = std::string(server);

  if (!is_valid_target(hostname)) {
    r.error = "Invalid hostname";
    return r;
  }
  if (!server.empty() && !is_valid_target(server)) {
    r.error = "Invalid DNS server address";
    return r;
  }
  std::string type = ascii_upper(record_type);
  bool known = false;
  std::string list;
  // Runs to the end even after a match, because the same loop builds the list of types for the
  // error message.
  for (auto t : kRecordTypes) {
    if (t == type) known = true;
    if (!list.empty()) list += ", ";
    list += t;
  }
  if (!known) {
    r.error = "Invalid record type. Valid types: " + list;
    return r;
  }
  // From here on the result carries the upper-case type, so "mx" comes back as "MX". The refusals
  // above return the caller's spelling.
  r.record_type = type;

  std::vector<std::string> args;
  if (!server.empty()) args.push_back("@" + std::string(server));
  args.emplace_back(hostname);
  args.push_back(type);
  // "+short" prints just the record data, one record to a line, which the loop below depends on.
  // "+time=5" limits the wait of a single attempt to five seconds; dig may make several.
  args.emplace_back("+short");
  args.emplace_back("+time=5");

  auto t0 = std::chrono::steady_clock::now();
  auto run = common::run_external_command("dig", args);
  r.query_time_ms = ms_since(t0);
  if (!run) {
    r.error = run.error();
    return r;
  }
  std::string_view out = run->stdout_text;
  // dig says why it got no answer in a comment line (";; connection timed
  // out; no servers could be reached"): that, not "No records found", is
  // what a user with no reachable resolver must read.
  std::string comment;
  std::size_t from = 0;
  // The comparison includes the size itself, so text that ends in a newline leads to one last
  // empty piece, which is skipped. Output without a final newline still has its last line read.
  while (from <= out.size()) {
    auto nl = out.find('\n', from);
    std::string_view line = trim_unicode(out.substr(from, nl == std::string_view::npos ? out.npos : nl - from));
    if (!line.empty() && line.front() != ';') r.records.emplace_back(line);
    // Keeps the first comment line that has text behind its semicolons; later ones are passed over
    // once comment is filled.
    if (!line.empty() && line.front() == ';' && comment.empty()) {
      while (!line.empty() && line.front() == ';') line.remove_prefix(1);
      comment = std::string(trim_unicode(line));
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  // Success is judged by the records found, not by dig's exit code. Without records the error
  // stream is preferred as the reason, then dig's comment line, then the fixed text.
  r.success = !r.records.empty();
  if (!r.success) {
    if (!run->stderr_text.empty())
      r.error = std::string(trim_unicode(run->stderr_text));
    else if (!comment.empty())
      r.error = comment;
    else
      r.error = "No records found";
  }
  r.raw_output = run->stdout_text;
  return r;
}

OJson to_json(const DnsLookupResult& r) {
  OJson o = OJson::object();
  o["hostname"] = r.hostname;
  o["recordType"] = r.record_type;
  o["server"] = json::opt<OJson>(r.server);
  o["records"] = r.records;
  o["queryTimeMs"] = json::num_or_null<OJson>(r.query_time_ms);
  o["success"] = r.success;
  o["error"] = json::opt<OJson>(r.error);
  o["rawOutput"] = json::opt<OJson>(r.raw_output);
  return o;
}

// ---- Port check ----

ConnectProbe tcp_connect_probe(std::string_view target, std::chrono::milliseconds timeout) {
  ConnectProbe p;
  // The clock starts before the name lookup, so elapsed_ms covers both the lookup and the connect,
  // while the time-out applies to the connect.
  auto t0 = std::chrono::steady_clock::now();
  auto addrs = resolve(target, SOCK_STREAM);
  if (!addrs) {
    p.error = "DNS resolution failed: " + addrs.error();
  } else if (!*addrs) {
    p.error = "No addresses found for hostname";
  } else {
    // Only the first address: the check answers for what a client would
    // try first, and keeps within one time-out.
    int err = connect_within(**addrs, timeout);
    p.open = err == 0;
    if (!p.open) p.error = connect_error_text(err);
  }
  p.elapsed_ms = ms_since(t0);
  return p;
}

PortCheckResult check_port(std::string_view host, std::uint16_t port, std::uint32_t timeout_ms) {
  PortCheckResult r;
  r.host = std::string(host);
  r.port = port;
  if (!is_valid_target(host)) {
    r.error = "Invalid hostname";
    return r;
  }
  if (port == 0) {
    r.error = "Invalid port number";
    return r;
  }
  // Values out of range are pulled to the nearest limit instead of being refused: 0 becomes 100,
  // 5000 stays and 60000 becomes 30000.
  std::uint32_t clamped = timeout_ms < kPortTimeoutMinMs   ? kPortTimeoutMinMs
                          : timeout_ms > kPortTimeoutMaxMs ? kPortTimeoutMaxMs
                                                           : timeout_ms;
  // An IPv6 host needs no brackets, as the split happens at the last colon: "::1" and port 80 make
  // "::1:80".
  std::string target = std::string(host) + ":" + std::to_string(port);

  // Runs on the caller's thread: waiting here on a task of a pool the caller
  // may itself be part of is how a burst of checks once wedged every worker.
  ConnectProbe p = tcp_connect_probe(target, std::chrono::milliseconds(clamped));
  r.open = p.open;
  // Set for a failed attempt too, so a refused port shows how long the refusal took.
  r.connect_time_ms = p.elapsed_ms;
  r.error = p.error;
  return r;
}

OJson to_json(const PortCheckResult& r) {
  OJson o = OJson::object();
  o["host"] = r.host;
  o["port"] = r.port;
  o["open"] = r.open;
  o["connectTimeMs"] = json::num_or_null<OJson>(r.connect_time_ms);
  o["error"] = json::opt<OJson>(r.error);
  return o;
}

// ---- Route check ----

RouteCheckResult check_route(std::string_view address) {
  RouteCheckResult r;
  r.address = std::string(address);
  if (!is_valid_target(address)) return r;

  // Connecting a datagram socket sends no packet; it makes the system choose a route and with it
  // the local address. That address is what the check is after.
  common::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return r;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return r;

  auto addrs = resolve(std::string(address) + ":" + kRouteProbePort, SOCK_DGRAM);
  if (!addrs) return r;
  bool connected = false;
  // The socket is IPv4, so an IPv6 entry fails to connect and the loop moves on to the next
  // address. It stops at the first one that has a route.
  for (const addrinfo* a = addrs->get(); a && !connected; a = a->ai_next) {
    int rc;
    do {
      rc = ::connect(s.get(), a->ai_addr, a->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    connected = rc == 0;
  }
  if (!connected) return r;

  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // Before the connect this would have returned the wildcard address from the bind.
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return r;
  const auto* la = reinterpret_cast<const sockaddr*>(&local);
  r.local_addr = address_text(la);
  r.is_loopback = is_loopback(la);

  // The interface is found by looking for the owner of the chosen local address. If the list
  // cannot be read or has no match, the name stays empty and the other fields still hold.
  if (auto list = interface_list()) {
    for (const ifaddrs* i = list->get(); i; i = i->ifa_next) {
      if (i->ifa_addr && same_address(i->ifa_addr, la)) {
        r.interface_name = i->ifa_name;
        break;
      }
    }
  }
  return r;
}

OJson to_json(const RouteCheckResult& r) {
  OJson o = OJson::object();
  o["address"] = r.address;
  o["localAddr"] = r.local_addr;
  o["interfaceName"] = json::opt<OJson>(r.interface_name);
  o["isLoopback"] = r.is_loopback;
  return o;
}

// ---- Interfaces ----

std::vector<InterfaceEntry> list_network_interfaces() {
  std::vector<InterfaceEntry> out;
  auto list = interface_list();
  if (!list) return out;
  std::set<std::string> seen;
  for (const ifaddrs* i = list->get(); i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    std::string addr = address_text(i->ifa_addr);
    if (addr.rfind("127", 0) == 0) continue;
    if (!seen.insert(i->ifa_name).second) continue;
    out.push_back({i->ifa_name, addr});
  }
  return out;
}

OJson to_json(const std::vector<InterfaceEntry>& list) {
  OJson a = OJson::array();
  for (const auto& e : list) {
    OJson o = OJson::object();
    o["address"] = e.address;
    o["name"] = e.name;
    a.push_back(std::move(o));
  }
  return a;
}

// ---- Ping-target file ----

Status save_ping_targets(std::string_view data) {
  auto dir = common::app_data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  // A folder that already exists is not an error here. It has to be in place before the file can
  // be written into it.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("Failed to create app data dir: " + common::os_error_text(ec.value()));
  return common::write_file_atomic(*dir / kPingTargetsFile, data);
}

Result<std::string> load_ping_targets() {
  auto dir = common::app_data_dir();
  if (!dir) return fail(dir.error());
  auto path = *dir / kPingTargetsFile;
  struct stat st {};
  // Tested ahead of the open so that a list that was not saved yet gets its own message, apart
  // from a file that exists but cannot be opened.
  if (::stat(path.c_str(), &st) != 0) return fail("Ping targets cache not found");
  const common::Fd file = common::open_fd(path.c_str(), O_RDONLY);
  if (file.get() < 0) return fail("Failed to open cache file: " + common::os_error_text(errno));
  std::string text;
  std::array<char, 16 * 1024> buf{};
  while (true) {
    ssize_t got = ::read(file.get(), buf.data(), buf.size());
    // An interrupted read has delivered nothing, so it is simply repeated; text keeps what earlier
    // rounds appended.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("Failed to read cache file: " + common::os_error_text(errno));
    if (got == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(got));
  }
  // Checked on the complete text, since a character of several bytes may be split between two
  // reads of 16 KiB.
  if (!common::utf8_valid(text)) return fail("Failed to read cache file: stream did not contain valid UTF-8");
  return text;
}

}  // namespace talvo::nettools
