/*
 * Accepts TCP connections, hands them to libsoup through wrapped streams, and drops clients that
 * stay strangers too long or stop reading. Listener enters a socket in its tables and in the
 * strangers' budget before the library sees it, and clears it again through a weak reference when
 * the socket is disposed. BridgeSocket then sends text on an upgraded connection, comparing what
 * it queued with what the meter says was written, and a timer ends the connection when that
 * stalls. Neither class takes a lock, so both belong on the thread that runs their main context;
 * post carries a task there from elsewhere.
 */
#include "host/serve/conns.hpp"

#include <arpa/inet.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "common/log.hpp"
#include "host/serve/stream.hpp"

namespace talvo::host::serve {
namespace {

// Out of descriptors or memory, accept fails until a connection ends:
// retry after a pause that doubles up to the maximum instead of spinning.
constexpr auto kAcceptBackoffMin = std::chrono::milliseconds{50};
// Repeated failures wait 50, 100, 200, 400, 800 and then 1000 ms each time.
constexpr auto kAcceptBackoffMax = std::chrono::milliseconds{1000};
// Accepted in one turn of the loop, so that the heads of those accepted are
// read before newer strangers can push them out of the budget.
constexpr int kAcceptBatch = 16;
constexpr int kListenBacklog = 64;

// The cast to milliseconds rounds down, so one is added: 10.7 ms becomes 11 and the timer does not
// fire before its deadline. A deadline already past gives 1 ms. Delays over a minute are cut to 60
// seconds, so a callback must look at the clock and arm again if it came early.
template <typename F>
GSourcePtr after(Clock::duration delay, F* self, gboolean (*fn)(F*)) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  GSourcePtr source(g_timeout_source_new(static_cast<guint>(std::clamp<long long>(ms + 1, 1, 60'000))));
  g_source_set_callback(source.get(), G_SOURCE_FUNC(fn), self, nullptr);
  g_source_attach(source.get(), g_main_context_get_thread_default());
  return source;
}

// The budget keeps each stranger as its socket's address in a number.
void shut(Strangers::Key key) {
  // Only the traffic ends here; the descriptor stays with the GSocket, and the table entry goes
  // later, in gone.
  g_socket_shutdown(reinterpret_cast<GSocket*>(key), TRUE, TRUE, nullptr);  // NOLINT(performance-no-int-to-ptr)
}

std::uint64_t peer_key(GSocketAddress* address) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return 0;
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  GInetAddress* ip = g_inet_socket_address_get_address(inet);
  std::uint64_t key = 0;
  const auto* bytes = g_inet_address_to_bytes(ip);
  for (gsize i = 0; i < g_inet_address_get_native_size(ip) && i < 6; ++i) key = (key << 8) | bytes[i];
  return (key << 16) | g_inet_socket_address_get_port(inet);
}

// The header grows with the length: 125 bytes take 127 on the wire, 126 take 130, and 65536 take
// 65546.
std::uint64_t frame_bytes(std::size_t payload) {
  return payload + (payload < 126 ? 2 : payload <= 0xFFFF ? 4 : 10);  // a server's frames are not masked
}

}  // namespace

// Returns the port really bound along with the socket, since a requested port 0 lets the kernel
// choose. The ip must be one that parse_bind_address returned, as its conversion is not checked
// again.
Result<std::pair<common::Fd, int>> listen_on(const BindAddress& address) {
  // Non-blocking, because accept_some ends its batch on EAGAIN and would otherwise hang the loop.
  common::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(std::string("socket: ") + g_strerror(errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(address.port));
  ::inet_pton(AF_INET, address.ip.c_str(), &sa.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return fail("cannot listen on " + address.ip + ":" + std::to_string(address.port) + ": " + g_strerror(errno));
  if (::listen(fd.get(), kListenBacklog) != 0) return fail(std::string("listen: ") + g_strerror(errno));
  socklen_t len = sizeof sa;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  return std::pair<common::Fd, int>{std::move(fd), ntohs(sa.sin_port)};
}

void post(GMainContext* context, std::function<void()> task) {
  using Task = std::function<void()>;
  // Once attached the context holds the source: ours is let go at once.
  GLibPtr<GSource, g_source_unref> idle(g_idle_source_new());
  // The task lives on the heap and is freed by the source's destroy notify, so it is released even
  // when the context goes away before running it. G_SOURCE_REMOVE makes it run once.
  g_source_set_callback(
      idle.get(), [](gpointer t) -> gboolean { return (*static_cast<Task*>(t))(), G_SOURCE_REMOVE; },
      new Task(std::move(task)), [](gpointer t) { delete static_cast<Task*>(t); });
  g_source_attach(idle.get(), context);
}

Listener::Listener(common::Fd listening, SoupServer* server)
    : fd_(std::move(listening)), server_(server), backoff_(kAcceptBackoffMin) {
  watch();
}

Listener::~Listener() {
  source_.reset();
  pause_.reset();
  expiry_.reset();
  // Sockets may outlive the listener; without this, gone would later be called with a dangling
  // pointer.
  for (const auto& [socket, _] : conns_) g_object_weak_unref(G_OBJECT(socket), gone, this);
}

void Listener::watch() {
  source_.reset(g_unix_fd_source_new(fd_.get(), G_IO_IN));
  auto ready = +[](gint, GIOCondition, gpointer self) -> gboolean {
    return static_cast<Listener*>(self)->accept_some() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  g_source_set_callback(source_.get(), G_SOURCE_FUNC(ready), this, nullptr);
  g_source_attach(source_.get(), g_main_context_get_thread_default());
}

// False once accepting stops for a while (a pause) or for good.
bool Listener::accept_some() {
  // Interrupted and aborted accepts also use up a turn. After a full batch the source stays
  // attached, and as the descriptor is still readable the loop comes back for the rest.
  for (int i = 0; i < kAcceptBatch; ++i) {
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      backoff_ = kAcceptBackoffMin;
      take(fd);
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return true;
    // The waiting connection keeps the descriptor readable, so a source left in place would fire
    // again at once. watch installs a new one after the pause.
    source_.reset();
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      // Only the first failure of a run finds the minimum here, so a long shortage is logged once;
      // a successful accept sets it back.
      if (backoff_ == kAcceptBackoffMin)
        log::line("[Bridge]", std::string("accept failed, retrying with back-off: ") + g_strerror(error));
      pause_ = after(
          backoff_, this, +[](Listener* self) -> gboolean {
            self->pause_.reset();
            self->watch();
            return G_SOURCE_REMOVE;
          });
      backoff_ = std::min(backoff_ * 2, kAcceptBackoffMax);
      return false;
    }
    log::line("[Bridge]", std::string("accept failed: ") + g_strerror(error));
    return false;
  }
  return true;
}

// Each connection writes through a metered stream; closing the stream the
// library holds closes the socket.
void Listener::take(int fd) {
  // Holds the descriptor until the GSocket exists: when that fails, the early return closes it.
  common::Fd owned(fd);
  GObjectPtr<GSocket> socket(g_socket_new_from_fd(fd, nullptr));
  if (!socket) return;
  (void)owned.release();  // the socket closes it now
  // The stream keeps the connection it wraps: its data holds our reference.
  GSocketConnection* base = g_socket_connection_factory_create_connection(socket.get());
  GObjectPtr<GOutputStream> meter(metered_output_new(g_io_stream_get_output_stream(G_IO_STREAM(base))));
  GObjectPtr<GInputStream> guard(guarded_input_new(g_io_stream_get_input_stream(G_IO_STREAM(base))));
  GObjectPtr<GIOStream> pair(g_simple_io_stream_new(guard.get(), meter.get()));
  GObjectPtr<GSocketConnection> stream(g_tcp_wrapper_connection_new(pair.get(), socket.get()));
  g_object_set_data_full(G_OBJECT(stream.get()), "talvo-base", base, g_object_unref);
  GObjectPtr<GSocketAddress> local(g_socket_get_local_address(socket.get(), nullptr));
  GObjectPtr<GSocketAddress> remote(g_socket_get_remote_address(socket.get(), nullptr));
  const std::uint64_t peer = peer_key(remote.get());
  // The tables hold plain pointers, so they do not keep a connection alive.
  conns_[socket.get()] = Conn{meter.get(), guard.get(), peer};
  by_peer_[peer] = socket.get();
  g_object_weak_ref(G_OBJECT(socket.get()), gone, this);
  // An arrival may push out an older stranger. Its key still points to a live socket, because gone
  // takes each socket out of the budget when it is disposed.
  if (auto evicted = strangers_.arrive(reinterpret_cast<Strangers::Key>(socket.get()), Clock::now())) shut(*evicted);
  schedule_expiry();
  // Handed over last, so that a request already finds its socket in the tables.
  soup_server_accept_iostream(server_, G_IO_STREAM(stream.get()), local.get(), remote.get(), nullptr);
}

void Listener::schedule_expiry() {
  // One timer serves all strangers. If the one it was set for has left, it may expire nobody and
  // is simply set for the next deadline.
  if (expiry_) return;
  auto deadline = strangers_.next_deadline();
  if (!deadline) return;
  expiry_ = after(
      *deadline - Clock::now(), this, +[](Listener* self) -> gboolean {
        self->expiry_.reset();
        for (auto key : self->strangers_.expire(Clock::now())) shut(key);
        self->schedule_expiry();
        return G_SOURCE_REMOVE;
      });
}

void Listener::gone(gpointer self, GObject* object) {
  auto* listener = static_cast<Listener*>(self);
  auto* socket = reinterpret_cast<GSocket*>(object);
  if (auto it = listener->conns_.find(socket); it != listener->conns_.end()) {
    // A client port can be reused before the old socket is disposed; the entry then belongs to the
    // newer socket and must stay.
    if (auto p = listener->by_peer_.find(it->second.peer); p != listener->by_peer_.end() && p->second == socket)
      listener->by_peer_.erase(p);
    listener->conns_.erase(it);
  }
  listener->strangers_.leave(reinterpret_cast<Strangers::Key>(socket));
}

// Finds the message's connection by its remote address, the same key take stored. Null once the
// socket has gone.
GSocket* Listener::socket(SoupServerMessage* msg) const {
  auto it = by_peer_.find(peer_key(soup_server_message_get_remote_address(msg)));
  return it == by_peer_.end() ? nullptr : it->second;
}

GOutputStream* Listener::meter(GSocket* socket) const {
  auto it = conns_.find(socket);
  return it == conns_.end() ? nullptr : it->second.meter;
}

GInputStream* Listener::guard(GSocket* socket) const {
  auto it = conns_.find(socket);
  return it == conns_.end() ? nullptr : it->second.guard;
}

// Takes its own references to all three objects, none of which may be null. The backlog starts
// from the meter's present count, so bytes written before this point, such as the upgrade
// response, are not taken for message bytes.
BridgeSocket::BridgeSocket(SoupWebsocketConnection* connection, GSocket* socket, GOutputStream* meter,
                           std::string window, std::function<void(std::string)> on_text,
                           std::function<void()> on_closed)
    : connection_(SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection))),
      socket_(G_SOCKET(g_object_ref(socket))),
      meter_(G_OUTPUT_STREAM(g_object_ref(meter))),
      window_(std::move(window)),
      backlog_(metered_output_written(meter), Clock::now()),
      on_text_(std::move(on_text)),
      on_closed_(std::move(on_closed)) {
  auto message = +[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer self) {
    auto* socket = static_cast<BridgeSocket*>(self);
    // A dropped client's calls are not run: nothing it asks for reaches it.
    if (type != SOUP_WEBSOCKET_DATA_TEXT || socket->dropped_) return;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    socket->on_text_(std::string(data ? data : "", size));
  };
  auto closed = +[](SoupWebsocketConnection*, gpointer self) {
    auto done = static_cast<BridgeSocket*>(self)->on_closed_;  // a copy: it may destroy this socket
    done();
  };
  g_signal_connect(connection_.get(), "message", G_CALLBACK(message), this);
  g_signal_connect(connection_.get(), "closed", G_CALLBACK(closed), this);
}

BridgeSocket::~BridgeSocket() {
  timer_.reset();
  // Both handlers were connected with this as data, so one match removes them; the connection may
  // live on.
  g_signal_handlers_disconnect_matched(connection_.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
}

std::uint64_t BridgeSocket::written() const { return metered_output_written(meter_.get()); }

void BridgeSocket::send(const std::string& text) {
  if (dropped_ || soup_websocket_connection_get_state(connection_.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    log::line("[Bridge]", "a message that is not UTF-8 was not sent to window " + window_);
    return;
  }
  // Charged before sending, header included: 1000 bytes of text count as 1004. A reason in return
  // means this message is not sent and the client is dropped.
  if (auto reason = backlog_.add(frame_bytes(text.size()), written(), Clock::now())) {
    drop(*reason);
    return;
  }
  watch();
  // Last: a failed write may end the connection, and this socket with it.
  GLibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(text.data(), text.size()));
  soup_websocket_connection_send_message(connection_.get(), SOUP_WEBSOCKET_DATA_TEXT, bytes.get());
}

// The close goes out after the message being written, at a frame's edge;
// the messages behind it never do.
void BridgeSocket::close_too_big() {
  if (!dropped_) drop("message too big", false, SOUP_WEBSOCKET_CLOSE_TOO_BIG);
}

void BridgeSocket::drop(const std::string& reason, bool at_once, gushort code) {
  // Set first: from here send and the message handler do nothing, and watch below works with the
  // limits of a dropped client.
  dropped_ = true;
  close_at_ = backlog_.writing_until();
  log::line("[Bridge]", "dropped a WebSocket of window " + window_ + ": " + reason);
  backlog_.restart(Clock::now());
  // watch leaves an armed timer alone, so the old one must go for the new deadline to count.
  timer_.reset();
  watch();
  if (at_once) g_socket_shutdown(socket_.get(), TRUE, TRUE, nullptr);
  // Last, as above; a close frame carries at most 123 bytes of reason.
  soup_websocket_connection_close(connection_.get(), code, reason.substr(0, 123).c_str());
}

// Arms the timer if none is running. The call to waiting is made for its effect, bringing the
// backlog up to the bytes written before the deadline is asked for; with no deadline there is no
// timer.
void BridgeSocket::watch() {
  if (timer_) return;
  (void)backlog_.waiting(written(), Clock::now());
  auto at = backlog_.give_up_at(stall_limit(), dropped_);
  if (!at) return;
  timer_ = after(
      *at - Clock::now(), this, +[](BridgeSocket* self) -> gboolean {
        self->timer_.reset();
        self->check();
        return G_SOURCE_REMOVE;
      });
}

// A dropped client keeps the send limit until the message under way is out, then gets the close
// grace. With close_at_ at 5000, 4000 bytes written still means kSendStall, and 5000 means
// kCloseGrace.
Clock::duration BridgeSocket::stall_limit() const {
  return dropped_ && written() >= close_at_ ? Clock::duration(kCloseGrace) : Clock::duration(kSendStall);
}

void BridgeSocket::check() {
  const auto now = Clock::now();
  const bool waiting = backlog_.waiting(written(), now) > 0;
  auto at = backlog_.give_up_at(stall_limit(), dropped_);
  if (at && *at <= now) {
    // Stopped mid-message: no close frame can reach it, so it goes at once.
    if (!dropped_) return drop("client stopped reading", true);
    g_socket_shutdown(socket_.get(), TRUE, TRUE, nullptr);
    return;
  }
  // With nothing waiting and no drop, no timer is left running; the next send arms one.
  if (waiting || dropped_) watch();
}

}  // namespace talvo::host::serve
