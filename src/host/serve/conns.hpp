#pragma once
// The connections of the browser bridge on the server's GLib loop: each one
// accepted here and handed to the HTTP library behind a metered stream,
// within the strangers' budget; and the page's WebSockets, each within its
// backlog. Loop thread only.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/fd.hpp"
#include "common/result.hpp"
#include "host/gobject.hpp"
#include "host/serve/access.hpp"
#include "host/serve/limits.hpp"

namespace talvo::host::serve {

// A listening socket on `address`, and the port it got.
Result<std::pair<common::Fd, int>> listen_on(const BindAddress& address);

// Runs `task` on the loop of `context`, from any thread.
void post(GMainContext* context, std::function<void()> task);

class Listener {
 public:
  Listener(common::Fd listening, SoupServer* server);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // The socket of the connection `msg` came on, or null. The library does
  // not tell it for a stream it was handed, so it is found by the peer's
  // address, one of a live connection's.
  GSocket* socket(SoupServerMessage* msg) const;
  // The connection's head passed the check: no longer a stranger.
  void trust(GSocket* socket) { strangers_.leave(reinterpret_cast<Strangers::Key>(socket)); }
  // The metered stream of a connection of this listener, or null.
  GOutputStream* meter(GSocket* socket) const;
  // The guarded input of a connection of this listener, or null.
  GInputStream* guard(GSocket* socket) const;

 private:
  struct Conn {
    GOutputStream* meter;
    GInputStream* guard;
    std::uint64_t peer;
  };
  void watch();
  bool accept_some();
  void take(int fd);
  void schedule_expiry();
  static void gone(gpointer self, GObject* socket);

  common::Fd fd_;
  SoupServer* server_;
  GSourcePtr source_;
  GSourcePtr pause_;
  GSourcePtr expiry_;
  std::chrono::milliseconds backoff_;
  Strangers strangers_;
  std::unordered_map<GSocket*, Conn> conns_;  // live connections (weak references)
  std::unordered_map<std::uint64_t, GSocket*> by_peer_;
};

// One page's WebSocket: its messages go out through the library, and a
// client that falls too far behind, or stops reading, is closed with a
// reason and dropped.
class BridgeSocket {
 public:
  // `on_text` takes each text message, `on_closed` the end (and may
  // destroy this socket).
  BridgeSocket(SoupWebsocketConnection* connection, GSocket* socket, GOutputStream* meter, std::string window,
               std::function<void(std::string)> on_text, std::function<void()> on_closed);
  ~BridgeSocket();
  BridgeSocket(const BridgeSocket&) = delete;
  BridgeSocket& operator=(const BridgeSocket&) = delete;
  const std::string& window() const { return window_; }
  SoupWebsocketConnection* connection() const { return connection_.get(); }
  void send(const std::string& text);
  // A message of the client passed the bound: closed with 1009, and its
  // calls no longer run.
  void close_too_big();

 private:
  void drop(const std::string& reason, bool at_once = false, gushort code = SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION);
  void watch();
  void check();
  Clock::duration stall_limit() const;
  std::uint64_t written() const;

  GObjectPtr<SoupWebsocketConnection> connection_;
  GObjectPtr<GSocket> socket_;
  GObjectPtr<GOutputStream> meter_;
  std::string window_;
  Backlog backlog_;
  std::function<void(std::string)> on_text_;
  std::function<void()> on_closed_;
  bool dropped_ = false;
  std::uint64_t close_at_ = 0;  // once dropped: where the close frame begins
  GSourcePtr timer_;
};

}  // namespace talvo::host::serve
