#include "host/serve.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "host/bridge.hpp"
#include "common/host.hpp"
#include "common/text.hpp"

namespace talvo::host::serve {
namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
// The whole head must arrive within this, however slowly it trickles.
constexpr auto kHeadDeadline = std::chrono::seconds{10};
// Connections served at once (pages, assets and WebSockets of a few
// windows); the rest wait in the listen queue until one ends.
constexpr std::size_t kMaxConnections = 32;
// Out of descriptors or memory, accept fails until a connection ends:
// retry after a pause that doubles up to the maximum instead of spinning.
constexpr auto kAcceptBackoffMin = std::chrono::milliseconds{50};
constexpr auto kAcceptBackoffMax = std::chrono::milliseconds{1000};
// How often the accept loop looks at its stop request while idle.
constexpr int kAcceptPollMs = 200;
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool recv_exact(int fd, char* out, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, out, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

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
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: never serve with a guessable token
    got += static_cast<std::size_t>(n);
  }
  return common::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

struct Request {
  std::string method, target, path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // lower-case names
};

std::map<std::string, std::string> parse_query(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    auto eq = part.find('=');
    out[std::string(part.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

std::optional<Request> parse_request(const std::string& head) {
  Request r;
  auto eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  auto s1 = line.find(' ');
  auto s2 = line.find(' ', s1 + 1);
  if (s1 == std::string::npos || s2 == std::string::npos) return std::nullopt;
  r.method = line.substr(0, s1);
  r.target = line.substr(s1 + 1, s2 - s1 - 1);
  auto qm = r.target.find('?');
  r.path = r.target.substr(0, qm);
  if (qm != std::string::npos) r.query = parse_query(std::string_view(r.target).substr(qm + 1));
  std::size_t pos = eol + 2;
  while (pos < head.size()) {
    auto next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string h = head.substr(pos, next - pos);
    pos = next + 2;
    if (h.empty()) break;
    auto colon = h.find(':');
    if (colon == std::string::npos) return std::nullopt;
    r.headers[common::ascii_lower(common::trim_ascii_space(h.substr(0, colon)))] =
        std::string(common::trim_ascii_space(h.substr(colon + 1)));
  }
  return r;
}

std::string cookie_value(const Request& r, const std::string& name) {
  auto it = r.headers.find("cookie");
  if (it == r.headers.end()) return {};
  std::string_view c = it->second;
  while (!c.empty()) {
    auto semi = c.find(';');
    std::string part(common::trim_ascii_space(c.substr(0, semi)));
    auto eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    c.remove_prefix(semi + 1);
  }
  return {};
}

std::string response(int status, std::string_view reason, std::string_view type, std::string_view body,
                     const std::vector<std::string>& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& h : extra) out += h + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string frame(unsigned char opcode, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out.push_back(126);
    out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    out.push_back(127);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
  }
  out.append(payload);
  return out;
}

struct WebSocket {
  int fd = -1;
  std::string window;
  std::mutex send_mu;
  std::atomic<bool> open{true};

  bool send_frame(unsigned char opcode, std::string_view payload) {
    std::string bytes = frame(opcode, payload);
    std::lock_guard lock(send_mu);
    if (!open) return false;
    if (!send_all(fd, bytes)) {
      open = false;
      return false;
    }
    return true;
  }
};

// The head of a request, up to its blank line, read by `deadline`. Empty on
// time-out or end of input; `too_large` when it passes kMaxHeaderBytes,
// whether it came in many reads or in one.
std::string read_head(int fd, std::chrono::steady_clock::time_point deadline, bool& too_large) {
  std::string head;
  char buf[4096];
  too_large = false;
  while (true) {
    auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (end + 4 > kMaxHeaderBytes) {
        too_large = true;
        return {};
      }
      head.resize(end + 2);
      return head;
    }
    if (head.size() > kMaxHeaderBytes) {
      too_large = true;
      return {};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    head.append(buf, static_cast<std::size_t>(n));
  }
}

class ServerImpl final : public Server {
 public:
  ServerImpl(int listen_fd, BindAddress addr, const std::vector<embedded::File>* assets, CallHandler on_call)
      : listen_(listen_fd), addr_(std::move(addr)), assets_(assets), on_call_(std::move(on_call)),
        token_(random_token()) {
    authority_ = addr_.ip + ":" + std::to_string(addr_.port);
    origin_ = "http://" + authority_;
    cookie_name_ = "talvo_bridge_" + std::to_string(addr_.port);
  }

  // Stops accepting, wakes every connection and joins every thread.
  ~ServerImpl() override {
    acceptor_.request_stop();
    slots_cv_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::list<Connection> left;
    {
      std::lock_guard lock(conn_mu_);
      for (auto& c : connections_)
        if (!c.finished) ::shutdown(c.fd, SHUT_RDWR);
      left.splice(left.end(), connections_);
    }
    for (auto& c : left)
      if (c.thread.joinable()) c.thread.join();
  }

  std::string url() const override { return origin_ + "/index.html?token=" + token_; }

  void broadcast(std::string_view window, const std::string& text) override {
    std::vector<std::shared_ptr<WebSocket>> targets;
    {
      std::lock_guard lock(mu_);
      sockets_.erase(std::remove_if(sockets_.begin(), sockets_.end(), [](const auto& w) { return !w->open; }),
                     sockets_.end());
      for (const auto& w : sockets_)
        if (w->window == window) targets.push_back(w);
    }
    for (const auto& w : targets) w->send_frame(0x1, text);
  }

  void run_accept_loop() {
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
  }

 private:
  struct Connection {
    int fd = -1;
    bool finished = false;
    std::jthread thread;
  };

  void accept_loop(std::stop_token stop) {
    auto backoff = kAcceptBackoffMin;
    bool backing_off = false;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(conn_mu_);
        reap_locked();
        slots_cv_.wait(lock, stop, [this] { return active_ < kMaxConnections; });
        if (stop.stop_requested()) return;
      }
      pollfd p{listen_.fd(), POLLIN, 0};
      int ready = ::poll(&p, 1, kAcceptPollMs);
      if (ready <= 0) continue;
      int fd = ::accept4(listen_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (!backing_off)
            log::line("[Bridge]", std::string("accept failed, retrying with back-off: ") + std::strerror(errno));
          backing_off = true;
          std::mutex pause_mu;
          std::condition_variable_any pause;
          std::unique_lock lock(pause_mu);
          pause.wait_for(lock, stop, backoff, [] { return false; });
          backoff = std::min(backoff * 2, kAcceptBackoffMax);
          continue;
        }
        log::line("[Bridge]", std::string("accept failed: ") + std::strerror(errno));
        return;
      }
      backing_off = false;
      backoff = kAcceptBackoffMin;
      std::lock_guard lock(conn_mu_);
      auto& c = connections_.emplace_back();
      c.fd = fd;
      ++active_;
      c.thread = std::jthread([this, &c] {
        serve_connection(c.fd);
        // Closed under the lock, so that shutdown never reaches a number
        // the system has handed out again.
        std::lock_guard done(conn_mu_);
        ::close(c.fd);
        c.finished = true;
        --active_;
        slots_cv_.notify_all();
      });
    }
  }

  // Joins the threads of connections that ended.
  void reap_locked() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->finished) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // One connection to its end; the caller closes `fd`.
  void serve_connection(int fd) {
    bool too_large = false;
    std::string head = read_head(fd, std::chrono::steady_clock::now() + kHeadDeadline, too_large);
    if (too_large) {
      send_all(fd, response(431, "Request Header Fields Too Large", "text/plain", "header too large"));
      return;
    }
    if (head.empty()) return;
    auto req = parse_request(head);
    if (!req) {
      send_all(fd, response(400, "Bad Request", "text/plain", "bad request"));
      return;
    }
    bool token_in_query = false;
    if (!authorised(*req, token_in_query)) {
      send_all(fd, response(403, "Forbidden", "text/plain", "forbidden"));
      return;
    }
    if (req->method != "GET" && req->method != "HEAD") {
      send_all(fd, response(405, "Method Not Allowed", "text/plain", "method not allowed", {"Allow: GET, HEAD"}));
      return;
    }
    if (req->path == "/bridge") {
      serve_websocket(fd, *req);
      return;
    }
    serve_asset(fd, *req, token_in_query);
  }

  // The token, the Host and the Origin decide before anything else runs.
  bool authorised(const Request& r, bool& token_in_query) const {
    auto host = r.headers.find("host");
    if (host == r.headers.end() || host->second != authority_) return false;
    auto origin = r.headers.find("origin");
    if (origin != r.headers.end() && origin->second != origin_) return false;
    auto q = r.query.find("token");
    token_in_query = q != r.query.end() && same_secret(q->second, token_);
    if (token_in_query) return true;
    return same_secret(cookie_value(r, cookie_name_), token_);
  }

  void serve_asset(int fd, const Request& r, bool set_cookie) {
    std::string rel = r.path;
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    if (rel.empty()) rel = "index.html";
    const embedded::File* file = assets_ && rel.find("..") == std::string::npos ? embedded::find(*assets_, rel)
                                                                                  : nullptr;
    std::vector<std::string> extra;
    if (set_cookie) extra.push_back("Set-Cookie: " + cookie_name_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    if (!file) {
      send_all(fd, response(404, "Not Found", "text/plain", "not found", extra));
      return;
    }
    std::string type(bridge::mime_type(file->path));
    std::string body(file->bytes);
    if (type.rfind("text/html", 0) == 0) body = with_host_info(body, rel == "glance.html" ? "glance" : "main");
    std::string out = response(200, "OK", type, body, extra);
    if (r.method == "HEAD") out.resize(out.find("\r\n\r\n") + 4);
    send_all(fd, out);
  }

  std::string with_host_info(const std::string& html, std::string_view window) const {
    std::string bridge_url = "ws://" + authority_ + "/bridge?window=" + std::string(window);
    std::string tag = "<script>" + bridge::host_info_script("websocket", window, bridge_url) + "</script>";
    std::string low = common::ascii_lower(html);
    auto head = low.find("<head");
    if (head != std::string::npos) {
      auto close = low.find('>', head);
      if (close != std::string::npos) return html.substr(0, close + 1) + tag + html.substr(close + 1);
    }
    return tag + html;
  }

  void serve_websocket(int fd, const Request& r) {
    auto get = [&](const char* name) {
      auto it = r.headers.find(name);
      return it == r.headers.end() ? std::string() : it->second;
    };
    std::string key = get("sec-websocket-key");
    if (common::ascii_lower(get("upgrade")) != "websocket" || key.empty()) {
      send_all(fd, response(400, "Bad Request", "text/plain", "expected a WebSocket upgrade"));
      return;
    }
    std::string window = "main";
    if (auto it = r.query.find("window"); it != r.query.end()) window = it->second;
    if (window != kMainWindow && window != kGlanceWindow) {
      send_all(fd, response(400, "Bad Request", "text/plain", "unknown window"));
      return;
    }
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + websocket_accept(key) + "\r\n\r\n";
    if (!send_all(fd, answer)) return;

    auto ws = std::make_shared<WebSocket>();
    ws->fd = fd;
    ws->window = window;
    {
      std::lock_guard lock(mu_);
      sockets_.push_back(ws);
    }
    read_frames(*ws);
    std::lock_guard lock(ws->send_mu);
    ws->open = false;
  }

  void read_frames(WebSocket& ws) {
    std::weak_ptr<WebSocket> weak = find_socket(&ws);
    read_websocket([&ws](char* out, std::size_t n) { return ws.open && recv_exact(ws.fd, out, n); },
                   [&ws](unsigned char opcode, std::string_view payload) { ws.send_frame(opcode, payload); },
                   [this, &ws, weak](std::string message) {
                     on_call_(ws.window, std::move(message), [weak](const std::string& text) {
                       if (auto w = weak.lock()) w->send_frame(0x1, text);
                     });
                   });
  }

  std::shared_ptr<WebSocket> find_socket(const WebSocket* p) {
    std::lock_guard lock(mu_);
    for (const auto& w : sockets_)
      if (w.get() == p) return w;
    return nullptr;
  }

  Socket listen_;
  BindAddress addr_;
  const std::vector<embedded::File>* assets_;
  CallHandler on_call_;
  std::string token_;
  std::string authority_, origin_, cookie_name_;
  std::mutex mu_;
  std::vector<std::shared_ptr<WebSocket>> sockets_;

  std::mutex conn_mu_;
  std::condition_variable_any slots_cv_;
  std::list<Connection> connections_;  // stable addresses: each thread marks its own entry
  std::size_t active_ = 0;
  std::jthread acceptor_;  // last: stopped and joined before the members it uses go
};

}  // namespace

Result<BindAddress> parse_bind_address(std::string_view text) {
  auto refuse = [&] { return fail("--serve needs an address in 127.0.0.0/8 with a port, got `" + std::string(text) + "`"); };
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return refuse();
  std::string ip(text.substr(0, colon));
  std::string port_text(text.substr(colon + 1));
  in_addr a{};
  if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return refuse();
  if ((ntohl(a.s_addr) >> 24) != 127) return refuse();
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
    if (a == "--serve") return i + 1 < argc ? std::string(argv[i + 1]) : std::string();
    if (a.rfind("--serve=", 0) == 0) return std::string(a.substr(8));
  }
  return std::nullopt;
}

std::string websocket_accept(std::string_view key) {
  std::string input = std::string(key) + std::string(kWebSocketGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), digest, &n, EVP_sha1(), nullptr);
  return base64(digest, n);
}

std::string encode_text_frame(std::string_view payload) { return frame(0x1, payload); }

void read_websocket(const std::function<bool(char*, std::size_t)>& read,
                    const std::function<void(unsigned char, std::string_view)>& send,
                    const std::function<void(std::string)>& on_text) {
  static const std::string kPolicyClose("\x03\xEA", 2);  // 1002: protocol error
  std::string message;
  unsigned char message_opcode = 0;
  while (true) {
    unsigned char h[2];
    if (!read(reinterpret_cast<char*>(h), 2)) return;
    bool fin = h[0] & 0x80;
    unsigned char opcode = h[0] & 0x0F;
    bool masked = h[1] & 0x80;
    std::uint64_t len = h[1] & 0x7F;
    if (len == 126) {
      unsigned char e[2];
      if (!read(reinterpret_cast<char*>(e), 2)) return;
      len = (std::uint64_t(e[0]) << 8) | e[1];
    } else if (len == 127) {
      unsigned char e[8];
      if (!read(reinterpret_cast<char*>(e), 8)) return;
      len = 0;
      for (unsigned char b : e) len = (len << 8) | b;
    }
    // Clients must mask (RFC 6455); an oversized message is refused.
    if (!masked || len > kMaxMessageBytes || message.size() + len > kMaxMessageBytes) {
      send(0x8, kPolicyClose);
      return;
    }
    unsigned char mask[4];
    if (!read(reinterpret_cast<char*>(mask), 4)) return;
    std::string payload(len, '\0');
    if (len && !read(payload.data(), len)) return;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);

    if (opcode == 0x8) {
      send(0x8, std::string_view(payload).substr(0, 2));
      return;
    }
    if (opcode == 0x9) {
      send(0xA, payload);
      continue;
    }
    if (opcode == 0xA) continue;
    if (opcode == 0x1 || opcode == 0x2) {
      message = std::move(payload);
      message_opcode = opcode;
    } else if (opcode == 0x0) {
      message += payload;
    } else {
      send(0x8, kPolicyClose);
      return;
    }
    if (!fin) continue;
    if (message_opcode == 0x1) on_text(std::move(message));
    message.clear();
  }
}

Result<std::unique_ptr<Server>> start(const BindAddress& address, const std::vector<embedded::File>* assets,
                                      CallHandler on_call) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  auto refuse = [fd](std::string msg) {
    ::close(fd);
    return fail(std::move(msg));
  };
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(address.port));
  ::inet_pton(AF_INET, address.ip.c_str(), &sa.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return refuse("cannot listen on " + address.ip + ":" + std::to_string(address.port) + ": " + std::strerror(errno));
  if (::listen(fd, 64) != 0) return refuse(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  BindAddress bound{address.ip, ntohs(sa.sin_port)};
  auto server = std::make_unique<ServerImpl>(fd, bound, assets, std::move(on_call));
  server->run_accept_loop();
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace talvo::host::serve
