// The browser bridge's readers of what a client sends. The check of a
// request's Host, Origin, cookie and query token, fed the header values a
// client could send: it never lets in a request that lacks the server's own
// Host, Origin or token. And the bound on WebSocket messages, fed frames in
// pieces of any size: however a message is fragmented, and whatever control
// frames come between its pieces, it stops at the header of the frame that
// takes the message past the bound, exactly where a reading of the whole
// stream at once does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/serve/access.hpp"
#include "host/serve/limits.hpp"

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

constexpr std::uint64_t kFrameLimit = 1000;

// Where a reading of the whole stream finds the header that takes a data
// message past the limit: its start and its size; nullopt when none does.
struct Stop {
  std::size_t at, header;
};
std::optional<Stop> whole_stream_stop(const std::uint8_t* d, std::size_t n) {
  std::uint64_t message = 0;
  bool open = false;
  std::size_t at = 0;
  while (at + 2 <= n) {
    const std::size_t start = at;
    const unsigned length7 = d[at + 1] & 0x7F;
    const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    const std::size_t header = 2 + extended + ((d[at + 1] & 0x80) ? 4 : 0);
    if (at + header > n) return std::nullopt;
    std::uint64_t payload = length7;
    if (extended) {
      payload = 0;
      for (std::size_t i = 0; i < extended; ++i) payload = (payload << 8) | d[at + 2 + i];
    }
    const unsigned opcode = d[at] & 0x0F;
    if (opcode < 8) {
      if (opcode == 0 && open)
        message = payload > UINT64_MAX - message ? UINT64_MAX : message + payload;
      else
        message = payload;
      open = (d[at] & 0x80) == 0;
      if (message > kFrameLimit) return Stop{start, header};
    }
    if (payload > n - (at + header)) return std::nullopt;
    at += header + static_cast<std::size_t>(payload);
  }
  return std::nullopt;
}

// The first byte says how large the pieces are; the rest is the stream.
void fuzz_frames(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t piece = 1 + data[0] % 97;
  const std::uint8_t* stream = data + 1;
  const std::size_t n = size - 1;
  talvo::host::serve::FrameBound bound(kFrameLimit);
  std::size_t passed = 0;
  for (std::size_t at = 0; at < n; at += piece) {
    const std::size_t len = std::min(piece, n - at);
    const std::size_t ok = bound.take(stream + at, len);
    if (ok > len) std::abort();
    passed += ok;
    if (ok < len) {
      if (!bound.over()) std::abort();
      break;
    }
  }
  if (bound.over() && bound.take(stream, n) != 0) std::abort();  // nothing more once over
  // Bytes of the header that began in an earlier piece have gone on, but
  // never the whole of it.
  const auto stop = whole_stream_stop(stream, n);
  if (stop.has_value() != bound.over()) std::abort();
  if (!stop && passed != n) std::abort();
  if (stop && (passed < stop->at || passed >= stop->at + stop->header)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The top bit of the first byte picks the frames.
  if (size > 0 && (data[0] & 0x80)) {
    fuzz_frames(data + 1, size - 1);
    return 0;
  }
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
