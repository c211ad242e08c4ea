#pragma once
// Who may reach the browser bridge: the address it may bind, and the token,
// Host and Origin a request must carry. Plain rules on text, apart from the
// HTTP library, so that they can be read (and fuzzed) on their own.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvo::host::serve {

// "127.0.0.1:0" -> address and port; refused outside 127.0.0.0/8 or when
// not an IPv4 address with a port.
struct BindAddress {
  std::string ip;
  int port = 0;
};
Result<BindAddress> parse_bind_address(std::string_view text);

// The value of --serve among the arguments ("--serve X" or "--serve=X").
std::optional<std::string> serve_argument(int argc, char** argv);

// What one running server accepts: its token, and the authority, origin and
// cookie name of the address it listens on.
struct Access {
  std::string token, authority, origin, cookie_name;
};
// A fresh random token for the bound address.
Access make_access(const BindAddress& bound);

// The parts of a request head the check reads; a header that is absent is
// nullopt.
struct Head {
  std::optional<std::string_view> host, origin, cookie, query_token;
};

enum class Verdict { Refused, ByCookie, ByQuery };

// The Host must be the bound address, an Origin (when sent) its own, and the
// token come in the query or in the cookie.
Verdict check(const Access& access, const Head& head);

}  // namespace talvo::host::serve
