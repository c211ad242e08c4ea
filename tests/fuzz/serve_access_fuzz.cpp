// The browser bridge's check of a request's Host, Origin, cookie and query
// token, fed the header values a client could send: it never lets in a
// request that lacks the server's own Host, Origin or token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/serve_access.hpp"

namespace {

using talvo::host::serve::Verdict;

const talvo::host::serve::Access kAccess{"00112233445566778899aabbccddeeff", "127.0.0.1:8080", "http://127.0.0.1:8080",
                                         "talvo_bridge_8080"};

// The first byte says which of the four fields are present; the rest are
// the fields, separated by newlines.
std::vector<std::optional<std::string_view>> fields(std::string_view in) {
  std::vector<std::optional<std::string_view>> out(4);
  if (in.empty()) return out;
  const unsigned char present = static_cast<unsigned char>(in.front());
  in.remove_prefix(1);
  for (int i = 0; i < 4; ++i) {
    auto nl = in.find('\n');
    if (present & (1 << i)) out[i] = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  return out;
}

constexpr std::string_view kSpace = " \t\r\n\v\f";

// Whether one `;`-separated part of the header is exactly the server's cookie.
bool has_cookie(std::string_view header) {
  const std::string want = kAccess.cookie_name + "=" + kAccess.token;
  for (std::size_t at = 0; (at = header.find(want, at)) != std::string_view::npos; ++at) {
    const std::string_view before = header.substr(0, at);
    const auto last = before.find_last_not_of(kSpace);
    const bool starts = last == std::string_view::npos || before[last] == ';';
    const auto after = header.substr(at + want.size()).find_first_not_of(kSpace);
    const bool ends = after == std::string_view::npos || header[at + want.size() + after] == ';';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size));
  talvo::host::serve::Head head{f[0], f[1], f[2], f[3]};
  const Verdict v = talvo::host::serve::check(kAccess, head);
  if (v == Verdict::Refused) return 0;
  if (head.host != kAccess.authority) std::abort();
  if (head.origin && *head.origin != kAccess.origin) std::abort();
  if (v == Verdict::ByQuery && head.query_token != kAccess.token) std::abort();
  if (v == Verdict::ByCookie && !(head.cookie && has_cookie(*head.cookie))) std::abort();
  return 0;
}
