#include "host/serve/server.hpp"

#include <future>
#include <map>
#include <thread>

#include "common/host.hpp"
#include "common/text.hpp"
#include "host/serve/conns.hpp"
#include "host/serve/pages.hpp"
#include "host/serve/stream.hpp"

namespace talvo::host::serve {
namespace {

class ServerImpl final : public Server {
 public:
  ServerImpl(common::Fd listening, const BindAddress& bound, const std::vector<embedded::File>* assets,
             CallHandler on_call)
      : access_(make_access(bound)), assets_(assets), on_call_(std::move(on_call)), context_(g_main_context_new()) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready, fd = std::move(listening)]() mutable {
      g_main_context_push_thread_default(context_.get());
      loop_.reset(g_main_loop_new(context_.get(), FALSE));
      GObjectPtr<SoupServer> server(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
      // Uncompressed, so that a message's bytes on the wire are what the backlog counts.
      soup_server_remove_websocket_extension(server.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
      for (const char* path : {static_cast<const char*>(nullptr), "/bridge"})
        soup_server_add_early_handler(server.get(), path, on_head, this, nullptr);
      soup_server_add_handler(server.get(), nullptr, on_page, this, nullptr);
      soup_server_add_handler(server.get(), "/bridge", on_upgrade, this, nullptr);
      soup_server_add_websocket_handler(server.get(), "/bridge", nullptr, nullptr, on_socket, this, nullptr);
      listener_ = std::make_unique<Listener>(std::move(fd), server.get());
      ready.set_value();
      g_main_loop_run(loop_.get());
      // The sockets and the listener go before the server they came from.
      sockets_.clear();
      listener_.reset();
      server.reset();
      loop_.reset();
      g_main_context_pop_thread_default(context_.get());
    });
    ready.get_future().wait();
  }

  ~ServerImpl() override {
    post(context_.get(), [this] { g_main_loop_quit(loop_.get()); });
    thread_.join();
  }

  std::string url() const override { return access_.origin + "/index.html?token=" + access_.token; }

  void broadcast(std::string_view window, const std::string& text) override {
    post(context_.get(), [this, window = std::string(window), text] {
      for (const auto& [_, s] : sockets_)
        if (s->window() == window) s->send(text);
    });
  }

 private:
  Verdict verdict(SoupServerMessage* msg, GHashTable* query) const {
    return check(access_,
                 Head{header(msg, "Host"), header(msg, "Origin"), header(msg, "Cookie"), param(query, "token")});
  }

  // The size, token, Host and Origin decide once the head is read, before
  // any body is; only then does a connection stop being a stranger.
  static void on_head(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    auto* s = static_cast<ServerImpl*>(self);
    if (head_bytes(msg, path) > kMaxHeadBytes)
      return refuse(msg, 431, "Request Header Fields Too Large", "header too large", s->listener_->socket(msg));
    if (s->verdict(msg, query) == Verdict::Refused)
      return refuse(msg, 403, "Forbidden", "forbidden", s->listener_->socket(msg));
    s->listener_->trust(s->listener_->socket(msg));
    std::string_view method = soup_server_message_get_method(msg);
    if (method == "GET" || method == "HEAD") return;
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    respond(msg, 405, "Method Not Allowed", "method not allowed");
  }

  static void on_page(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    auto* s = static_cast<ServerImpl*>(self);
    serve_asset(msg, path, s->access_, s->assets_, s->verdict(msg, query) == Verdict::ByQuery);
  }

  // What the library's handshake does not check; it answers the rest.
  static void on_upgrade(SoupServer* server, SoupServerMessage* msg, const char* path, GHashTable* query,
                         gpointer self) {
    auto* s = static_cast<ServerImpl*>(self);
    if (std::string_view(path) != "/bridge") return on_page(server, msg, path, query, self);
    if (common::ascii_lower(header(msg, "Upgrade").value_or("")) != "websocket" ||
        header(msg, "Sec-WebSocket-Key").value_or("").empty())
      return respond(msg, 400, "Bad Request", "expected a WebSocket upgrade");
    const std::string window(param(query, "window").value_or(kMainWindow));
    if (window != kMainWindow && window != kGlanceWindow) return respond(msg, 400, "Bad Request", "unknown window");
    if (s->sockets_.size() >= kMaxBridgeSockets) return respond(msg, 503, "Service Unavailable", "busy");
    // The connection is the library's once upgraded: keep what names it.
    g_object_set_data_full(G_OBJECT(msg), "talvo-window", g_strdup(window.c_str()), g_free);
    if (GSocket* socket = s->listener_->socket(msg)) {
      g_object_set_data_full(G_OBJECT(msg), "talvo-socket", g_object_ref(socket), g_object_unref);
      // The request is read whole: what follows it is the client's frames.
      if (GInputStream* guard = s->listener_->guard(socket)) guarded_input_arm(guard, kMaxMessageBytes);
    }
  }

  static void on_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* connection,
                        gpointer self) {
    auto* s = static_cast<ServerImpl*>(self);
    auto* socket = static_cast<GSocket*>(g_object_get_data(G_OBJECT(msg), "talvo-socket"));
    GOutputStream* meter = socket ? s->listener_->meter(socket) : nullptr;
    GInputStream* guard = socket ? s->listener_->guard(socket) : nullptr;
    if (!meter || !guard)
      return soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, nullptr);
    // The guard bounds each message, framed in one piece or many; the
    // library's own bound on one frame stays behind it, past the guard's.
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxMessageBytes + 1);
    const std::uint64_t id = ++s->last_id_;
    std::string window = static_cast<const char*>(g_object_get_data(G_OBJECT(msg), "talvo-window"));
    // Answers come from any thread, and may come after the server is gone.
    std::shared_ptr<GMainContext> context(g_main_context_ref(s->context_.get()), g_main_context_unref);
    auto reply = [s, id, context](const std::string& text) {
      post(context.get(), [s, id, text] {
        if (auto it = s->sockets_.find(id); it != s->sockets_.end()) it->second->send(text);
      });
    };
    s->sockets_[id] = std::make_unique<BridgeSocket>(
        connection, socket, meter, window,
        [s, window, reply](std::string text) { s->on_call_(window, std::move(text), reply); },
        [s, id] { s->sockets_.erase(id); });
    // Told from inside the library's read: the close waits for the loop.
    guarded_input_on_over(guard, [s, id, context] {
      post(context.get(), [s, id] {
        if (auto it = s->sockets_.find(id); it != s->sockets_.end()) it->second->close_too_big();
      });
    });
  }

  Access access_;
  const std::vector<embedded::File>* assets_;
  CallHandler on_call_;
  GLibPtr<GMainContext, g_main_context_unref> context_;
  GLibPtr<GMainLoop, g_main_loop_unref> loop_;  // the loop thread's
  std::unique_ptr<Listener> listener_;
  std::map<std::uint64_t, std::unique_ptr<BridgeSocket>> sockets_;  // loop thread only
  std::uint64_t last_id_ = 0;
  std::thread thread_;  // last: started once the members it uses are
};

}  // namespace

Result<std::unique_ptr<Server>> start(const BindAddress& address, const std::vector<embedded::File>* assets,
                                      CallHandler on_call) {
  auto listening = listen_on(address);
  if (!listening) return fail(listening.error());
  BindAddress bound{address.ip, listening->second};
  return std::unique_ptr<Server>(
      std::make_unique<ServerImpl>(std::move(listening->first), bound, assets, std::move(on_call)));
}

}  // namespace talvo::host::serve
