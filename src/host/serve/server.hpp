#pragma once
// The browser bridge of the headless host: the embedded pages over HTTP and
// the page bridge over a WebSocket, on a loopback address only, guarded by
// a random token and an Origin check (protocol in host/bridge.hpp). It runs
// on a GLib main loop of its own thread, so the host's own loop stays as it is.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded.hpp"
#include "common/result.hpp"
#include "host/serve/access.hpp"

namespace talvo::host::serve {

// The most one page call may carry before it is parsed, as a WebSocket
// message or as a line of the headless host's stdin.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// One page call carried by the WebSocket of window `window`; `reply` sends
// one text message back to that socket and may be called from any thread.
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

// Binds, listens and serves on its own thread until the server is destroyed.
Result<std::unique_ptr<Server>> start(const BindAddress& address, const std::vector<embedded::File>* assets,
                                      CallHandler on_call);

}  // namespace talvo::host::serve
