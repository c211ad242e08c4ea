#pragma once
// The browser bridge of the headless host: the embedded pages over HTTP and
// the page bridge over a WebSocket, on a loopback address only, guarded by
// a random token and an Origin check (protocol in host/bridge.hpp).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded.hpp"
#include "common/result.hpp"

namespace talvo::host::serve {

// The most one page call may carry before it is parsed, as a WebSocket
// message or as a line of the headless host's stdin.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// "127.0.0.1:0" -> address and port; refused outside 127.0.0.0/8 or when
// not an IPv4 address with a port.
struct BindAddress {
  std::string ip;
  int port = 0;
};
Result<BindAddress> parse_bind_address(std::string_view text);

// The value of --serve among the arguments ("--serve X" or "--serve=X").
std::optional<std::string> serve_argument(int argc, char** argv);

// WebSocket pieces.
std::string websocket_accept(std::string_view key);
std::string encode_text_frame(std::string_view payload);

// The client's side of a WebSocket after the upgrade, frame by frame:
// `read` fills exactly n bytes (false at the end), `send` writes one frame
// (opcode, payload), `on_text` takes each whole text message. Pings are
// answered, unmasked, oversized or unknown frames closed; returns at a close
// frame, a refusal or the end of input.
void read_websocket(const std::function<bool(char*, std::size_t)>& read,
                    const std::function<void(unsigned char, std::string_view)>& send,
                    const std::function<void(std::string)>& on_text);

// One page call carried by the WebSocket of window `window`; `reply` sends
// one text frame back to that socket and may be called from any thread.
using CallHandler =
    std::function<void(const std::string& window, std::string text, std::function<void(const std::string&)> reply)>;

class Server {
 public:
  virtual ~Server() = default;
  // The page's address with the token, for the one stderr line.
  virtual std::string url() const = 0;
  // Sends `text` to every WebSocket of `window`. Any thread.
  virtual void broadcast(std::string_view window, const std::string& text) = 0;
};

// Binds, listens and serves on its own threads until the process ends.
Result<std::unique_ptr<Server>> start(const BindAddress& address, const std::vector<embedded::File>* assets,
                                      CallHandler on_call);

}  // namespace talvo::host::serve
