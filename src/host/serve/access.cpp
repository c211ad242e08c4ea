/*
 * Settles who may use the bridge, by plain comparisons of text. A bind address is reduced to a
 * canonical loopback ip and port, make_access turns these into a fresh token and the exact
 * authority, origin and cookie name, and check holds a request head against those strings. The
 * port goes into all three strings, so make_access needs the one the socket really got, not a
 * requested 0.
 */
#include "host/serve/access.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "common/text.hpp"

namespace talvo::host::serve {
namespace {

// Compares without leaking the position of the first difference.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so the loop gathers all 16, which
  // make 32 hex digits.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: never serve with a guessable token
    got += static_cast<std::size_t>(n);
  }
  return common::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), if present.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  // For "a=1; b=2" and name b, the first pass cuts at the semicolon; the second trims " b=2" and
  // returns a view of the 2 inside the header.
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = common::trim_ascii_space(header.substr(0, semi));
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<BindAddress> parse_bind_address(std::string_view text) {
  auto refuse = [&] {
    return fail("--serve needs an address in 127.0.0.0/8 with a port, got `" + std::string(text) + "`");
  };
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return refuse();
  std::string ip(text.substr(0, colon));
  std::string port_text(text.substr(colon + 1));
  in_addr a{};
  if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return refuse();
  if ((ntohl(a.s_addr) >> 24) != 127) return refuse();
  // Five digits at most keep std::stoi within int: 99999 converts and is then refused as above
  // 65535.
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return refuse();
  int port = std::stoi(port_text);
  if (port > 65535) return refuse();
  char canonical[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, canonical, sizeof canonical);
  return BindAddress{canonical, port};
}

std::optional<std::string> serve_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // A last --serve without a value gives an empty string, which parse_bind_address refuses for
    // want of a colon.
    if (a == "--serve") return i + 1 < argc ? std::string(argv[i + 1]) : std::string();
    if (a.rfind("--serve=", 0) == 0) return std::string(a.substr(8));
  }
  return std::nullopt;
}

Access make_access(const BindAddress& bound) {
  Access a;
  a.token = random_token();
  a.authority = bound.ip + ":" + std::to_string(bound.port);
  a.origin = "http://" + a.authority;
  // Browsers share cookies between the ports of one host, so the port in the name keeps two
  // servers apart.
  a.cookie_name = "talvo_bridge_" + std::to_string(bound.port);
  return a;
}

Verdict check(const Access& access, const Head& head) {
  if (!head.host || *head.host != access.authority) return Verdict::Refused;
  // An absent Origin passes, since browsers leave it out of plain navigations; an absent Host does
  // not.
  if (head.origin && *head.origin != access.origin) return Verdict::Refused;
  // A wrong query token is not final: the cookie may still admit the request.
  if (head.query_token && same_secret(*head.query_token, access.token)) return Verdict::ByQuery;
  if (!head.cookie) return Verdict::Refused;
  auto cookie = cookie_value(*head.cookie, access.cookie_name);
  return cookie && same_secret(*cookie, access.token) ? Verdict::ByCookie : Verdict::Refused;
}

}  // namespace talvo::host::serve
