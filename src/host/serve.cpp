#include "host/serve.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "common/host.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "host/bridge.hpp"

namespace talvo::host::serve {
namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Every client is a stranger until its head is read and its token checked.
// Strangers wait in one poll set of the accepting thread, never in a
// connection slot: each has this long for its whole head, however slowly it
// trickles, and this many of them are kept at once, the oldest given up for
// a newcomer (a page's own request arrives whole and passes at once).
constexpr auto kHeadDeadline = std::chrono::seconds{2};
constexpr std::size_t kMaxPendingHeads = 64;
// Authorised connections served at once (pages, assets and WebSockets of a
// few windows); the next ones wait for a slot, up to a point.
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxWaitingConnections = 64;
// Out of descriptors or memory, accept fails until a connection ends:
// retry after a pause that doubles up to the maximum instead of spinning.
constexpr auto kAcceptBackoffMin = std::chrono::milliseconds{50};
constexpr auto kAcceptBackoffMax = std::chrono::milliseconds{1000};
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

// The two ends of a pipe, closed with their owner.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int& operator[](int i) { return fds[i]; }
  operator int*() { return fds; }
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

// What a client that stopped reading may hold before it is dropped: frames
// wait in the socket's own queue, never in the sender, so the main thread
// and every other client go on whatever one client does.
constexpr std::size_t kMaxQueuedFrames = 4096;
constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;
// A client whose socket took no byte for this long with frames waiting has
// stopped reading; a page that is merely busy reads again well within it.
constexpr auto kSendStall = std::chrono::seconds{10};
// How long the close frame of a dropped client may wait for room.
constexpr auto kCloseGrace = std::chrono::seconds{2};
constexpr std::uint16_t kClosePolicy = 1008;

enum class Sent { All, Stalled, Failed };

// Writes all of `data` to the non-blocking side of `fd`, failing once no
// byte went out for `stall`.
Sent send_within(int fd, std::string_view data, std::chrono::steady_clock::duration stall) {
  auto give_up = std::chrono::steady_clock::now() + stall;
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      give_up = std::chrono::steady_clock::now() + stall;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Sent::Failed;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Sent::Stalled;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return Sent::Failed;
  }
  return Sent::All;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
  out.append(reason.substr(0, 123));  // a control frame carries at most 125 bytes
  return out;
}

// One client's WebSocket: any thread queues frames, its own writer sends
// them. `mu` guards the queue and the state below it.
struct WebSocket {
  int fd = -1;
  std::string window;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> frames;
  std::size_t queued_bytes = 0;
  bool open = true;          // frames are still taken
  bool reader_done = false;  // send what is queued, then stop
  std::string drop_reason;   // set once: the client is dropped for it

  bool is_open() {
    std::lock_guard lock(mu);
    return open;
  }

  // Queues one frame; a client too far behind is dropped instead.
  bool send_frame(unsigned char opcode, std::string_view payload) {
    std::string bytes = frame(opcode, payload);
    std::unique_lock lock(mu);
    if (!open) return false;
    if (!frames.empty() && (frames.size() >= kMaxQueuedFrames || queued_bytes + bytes.size() > kMaxQueuedBytes)) {
      std::string reason = "client too slow: " + std::to_string(frames.size()) + " messages waiting";
      drop_locked(reason);
      lock.unlock();
      log_drop(reason);
      return false;
    }
    queued_bytes += bytes.size();
    frames.push_back(std::move(bytes));
    cv.notify_one();
    return true;
  }

  void drop_locked(std::string reason) {
    open = false;
    drop_reason = std::move(reason);
    frames.clear();
    queued_bytes = 0;
    cv.notify_one();
  }

  void log_drop(const std::string& reason) const {
    log::line("[Bridge]", "dropped a WebSocket of window " + window + ": " + reason);
  }

  // The writer's loop, to a failed socket, a drop or the reader's end with
  // nothing left to send. A dropped client gets a close frame with the
  // reason when its stream is at a frame's edge, then the socket is shut so
  // that its reader ends too.
  void write_frames() {
    std::unique_lock lock(mu);
    bool at_edge = true;
    while (true) {
      cv.wait(lock, [this] { return !frames.empty() || !open || reader_done; });
      if (!drop_reason.empty() || frames.empty()) break;
      std::string bytes = std::move(frames.front());
      frames.pop_front();
      queued_bytes -= bytes.size();
      lock.unlock();
      Sent sent = send_within(fd, bytes, kSendStall);
      lock.lock();
      if (sent == Sent::Failed) {
        open = false;
        return;
      }
      if (sent == Sent::Stalled) {
        at_edge = false;
        if (drop_reason.empty()) {
          drop_locked("client stopped reading");
          lock.unlock();
          log_drop("client stopped reading");
          lock.lock();
        }
        break;
      }
    }
    if (drop_reason.empty()) return;
    std::string reason = drop_reason;
    lock.unlock();
    if (at_edge) send_within(fd, frame(0x8, close_payload(kClosePolicy, reason)), kCloseGrace);
    ::shutdown(fd, SHUT_RDWR);
  }
};

// Answers that fit any empty socket buffer, sent without waiting, by the
// thread that must not wait.
void send_short(int fd, const std::string& bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

class ServerImpl final : public Server {
 public:
  ServerImpl(int listen_fd, BindAddress addr, const std::vector<embedded::File>* assets, CallHandler on_call)
      : listen_(listen_fd),
        addr_(std::move(addr)),
        assets_(assets),
        on_call_(std::move(on_call)),
        token_(random_token()) {
    authority_ = addr_.ip + ":" + std::to_string(addr_.port);
    origin_ = "http://" + authority_;
    cookie_name_ = "talvo_bridge_" + std::to_string(addr_.port);
  }

  // Stops accepting, wakes every connection and joins every thread.
  ~ServerImpl() override {
    acceptor_.request_stop();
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
      sockets_.erase(std::remove_if(sockets_.begin(), sockets_.end(), [](const auto& w) { return !w->is_open(); }),
                     sockets_.end());
      for (const auto& w : sockets_)
        if (w->window == window) targets.push_back(w);
    }
    for (const auto& w : targets) w->send_frame(0x1, text);
  }

  Status run_accept_loop() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
    return {};
  }

 private:
  struct Connection {
    int fd = -1;
    bool finished = false;
    std::jthread thread;
  };

  // A client whose head is still arriving.
  struct Pending {
    int fd = -1;
    std::string head;
    std::chrono::steady_clock::time_point deadline;
  };

  // An authorised request waiting for a connection slot.
  struct Ready {
    int fd = -1;
    Request request;
    bool token_in_query = false;
  };

  void wake() { (void)!::write(wake_[1], "x", 1); }

  // Accepts, reads every head and checks it on this one thread; only an
  // authorised request takes a connection slot and a thread of its own.
  void accept_loop(std::stop_token stop) {
    std::stop_callback on_stop(stop, [this] { wake(); });
    std::list<Pending> pending;  // oldest first
    std::deque<Ready> ready;
    auto backoff = kAcceptBackoffMin;
    std::chrono::steady_clock::time_point paused_until{};  // accepting again from then on
    while (!stop.stop_requested()) {
      start_ready(ready);
      auto now = std::chrono::steady_clock::now();
      const bool paused = now < paused_until;
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {paused ? -1 : listen_.fd(), POLLIN, 0}};
      auto until = paused ? paused_until : now + std::chrono::hours{1};
      for (const auto& c : pending) {
        fds.push_back({c.fd, POLLIN, 0});
        until = std::min(until, c.deadline);
      }
      auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait_ms, 0, 60'000)));
      if (n < 0 && errno == EINVAL && !pending.empty()) {
        // More descriptors than the limit now allows in one poll: the
        // oldest strangers give way.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        while (!pending.empty() && pending.size() + 2 > limit.rlim_cur) {
          ::close(pending.front().fd);
          pending.pop_front();
        }
        continue;
      }
      if (n < 0 && errno != EINTR) {
        log::line("[Bridge]", std::string("poll failed, retrying: ") + std::strerror(errno));
        std::this_thread::sleep_for(kAcceptBackoffMin);
        continue;
      }
      if (fds[0].revents) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      now = std::chrono::steady_clock::now();
      std::size_t i = 2;
      for (auto it = pending.begin(); it != pending.end(); ++i) {
        if ((fds[i].revents != 0 && read_some(*it)) || now >= it->deadline) {
          finish_head(std::move(*it), ready);
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
      if (fds[1].revents == 0) continue;
      int fd = ::accept4(listen_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (backoff == kAcceptBackoffMin)
            log::line("[Bridge]", std::string("accept failed, retrying with back-off: ") + std::strerror(errno));
          paused_until = now + backoff;
          backoff = std::min(backoff * 2, kAcceptBackoffMax);
          continue;
        }
        log::line("[Bridge]", std::string("accept failed: ") + std::strerror(errno));
        break;
      }
      backoff = kAcceptBackoffMin;
      if (pending.size() >= kMaxPendingHeads) {
        ::close(pending.front().fd);
        pending.pop_front();
      }
      Pending c{fd, {}, now + kHeadDeadline};
      // The head of a local client is usually there as soon as it is accepted.
      if (read_some(c)) {
        finish_head(std::move(c), ready);
      } else {
        pending.push_back(std::move(c));
      }
    }
    for (auto& c : pending) ::close(c.fd);
    for (auto& r : ready) ::close(r.fd);
  }

  // Reads what has arrived of a head without waiting; true once the head is
  // whole, too large, or the client went away.
  static bool read_some(Pending& c) {
    char buf[4096];
    while (true) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      if (n == 0) return true;
      c.head.append(buf, static_cast<std::size_t>(n));
      if (c.head.find("\r\n\r\n") != std::string::npos || c.head.size() > kMaxHeaderBytes) return true;
    }
  }

  // A head that is whole, too large, cut off or late: answered and closed
  // here unless it is authorised.
  void finish_head(Pending c, std::deque<Ready>& ready) {
    auto end = c.head.find("\r\n\r\n");
    if ((end == std::string::npos && c.head.size() > kMaxHeaderBytes) ||
        (end != std::string::npos && end + 4 > kMaxHeaderBytes)) {
      send_short(c.fd, response(431, "Request Header Fields Too Large", "text/plain", "header too large"));
      ::close(c.fd);
      return;
    }
    if (end == std::string::npos) {
      ::close(c.fd);
      return;
    }
    c.head.resize(end + 2);
    auto req = parse_request(c.head);
    if (!req) {
      send_short(c.fd, response(400, "Bad Request", "text/plain", "bad request"));
      ::close(c.fd);
      return;
    }
    bool token_in_query = false;
    if (!authorised(*req, token_in_query)) {
      send_short(c.fd, response(403, "Forbidden", "text/plain", "forbidden"));
      ::close(c.fd);
      return;
    }
    if (ready.size() >= kMaxWaitingConnections) {
      send_short(c.fd, response(503, "Service Unavailable", "text/plain", "busy"));
      ::close(c.fd);
      return;
    }
    ready.push_back(Ready{c.fd, std::move(*req), token_in_query});
    start_ready(ready);
  }

  // Gives waiting requests the free slots, each a thread of its own.
  void start_ready(std::deque<Ready>& ready) {
    std::lock_guard lock(conn_mu_);
    reap_locked();
    while (!ready.empty() && active_ < kMaxConnections) {
      auto& c = connections_.emplace_back();
      c.fd = ready.front().fd;
      ++active_;
      c.thread = std::jthread([this, &c, r = std::move(ready.front())] {
        serve_connection(c.fd, r.request, r.token_in_query);
        // Closed under the lock, so that shutdown never reaches a number
        // the system has handed out again.
        std::lock_guard done(conn_mu_);
        ::close(c.fd);
        c.finished = true;
        --active_;
        wake();
      });
      ready.pop_front();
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

  // One authorised request to its end; the caller closes `fd`.
  void serve_connection(int fd, const Request& req, bool token_in_query) {
    if (req.method != "GET" && req.method != "HEAD") {
      send_all(fd, response(405, "Method Not Allowed", "text/plain", "method not allowed", {"Allow: GET, HEAD"}));
      return;
    }
    if (req.path == "/bridge") {
      serve_websocket(fd, req);
      return;
    }
    serve_asset(fd, req, token_in_query);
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
    const embedded::File* file =
        assets_ && rel.find("..") == std::string::npos ? embedded::find(*assets_, rel) : nullptr;
    std::vector<std::string> extra;
    if (set_cookie)
      extra.push_back("Set-Cookie: " + cookie_name_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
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
    std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept(key) + "\r\n\r\n";
    if (!send_all(fd, answer)) return;

    auto ws = std::make_shared<WebSocket>();
    ws->fd = fd;
    ws->window = window;
    {
      std::lock_guard lock(mu_);
      sockets_.push_back(ws);
    }
    std::thread writer([&ws] { ws->write_frames(); });
    read_frames(*ws);
    {
      // What is queued (a close answer among it) still goes out, within
      // the writer's own bound; the caller closes `fd` only after it.
      std::lock_guard lock(ws->mu);
      ws->reader_done = true;
      ws->cv.notify_one();
    }
    writer.join();
    std::lock_guard lock(ws->mu);
    ws->open = false;
  }

  void read_frames(WebSocket& ws) {
    std::weak_ptr<WebSocket> weak = find_socket(&ws);
    read_websocket([&ws](char* out, std::size_t n) { return ws.is_open() && recv_exact(ws.fd, out, n); },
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
  std::list<Connection> connections_;  // stable addresses: each thread marks its own entry
  std::size_t active_ = 0;
  Pipe wake_;              // wakes the accepting thread: a slot came free, or stop
  std::jthread acceptor_;  // last: stopped and joined before the members it uses go
};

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
  if (Status s = server->run_accept_loop(); !s) return fail(s.error());
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace talvo::host::serve
