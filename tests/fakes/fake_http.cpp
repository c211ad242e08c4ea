/*
 * Accepts loopback TCP connections and answers each HTTP request from a handler, a canned route or
 * the fallback, in that order. One thread runs the accept loop and starts a thread per connection,
 * which parses requests, records them and writes answers until the connection ends. Routes, the
 * handler, recorded requests and open descriptors are shared between these threads and the test,
 * guarded by one mutex. A condition variable announces new requests and cuts delays short, and a
 * pipe wakes the accept loop so that stopping can join everything.
 */
#include "fakes/fake_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace talvo::test {
namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// The cast to unsigned char matters because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Turns "a%20b+c" into "a b c". A percent sign without two hex digits after it is kept as it
// stands, so malformed input never fails.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) {
        out += s[i];
      } else {
        // For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, the slash.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; otherwise SIGPIPE could end the whole test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads more bytes into `buf`; false at end of stream or error.
bool read_more(int fd, std::string& buf) {
  char chunk[8192];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Ensures `buf` holds at least `count` bytes.
bool read_at_least(int fd, std::string& buf, std::size_t count) {
  while (buf.size() < count) {
    if (!read_more(fd, buf)) return false;
  }
  return true;
}

// Reads a line ending in CRLF from the front of `buf`, consuming it.
bool take_line(int fd, std::string& buf, std::string& line) {
  for (;;) {
    auto pos = buf.find("\r\n");
    if (pos != std::string::npos) {
      line = buf.substr(0, pos);
      buf.erase(0, pos + 2);
      return true;
    }
    // Without this bound a peer that never sends CRLF would grow the buffer endlessly. It is
    // tested only while no complete line is buffered.
    if (buf.size() > kMaxHeaderBytes || !read_more(fd, buf)) return false;
  }
}

// Appends each chunk to `body` until the chunk of size zero. "5;x=1" gives size 5 once the
// extension is cut off; then 7 bytes are awaited, 5 are kept, and the CRLF closing the chunk is
// dropped with them.
bool read_chunked_body(int fd, std::string& buf, std::string& body) {
  for (;;) {
    std::string size_line;
    if (!take_line(fd, buf, size_line)) return false;
    std::size_t size = 0;
    try {
      size = std::stoul(size_line.substr(0, size_line.find(';')), nullptr, 16);
    } catch (...) {
      return false;
    }
    if (size == 0) {
      // Trailer lines up to the empty one.
      std::string trailer;
      do {
        if (!take_line(fd, buf, trailer)) return false;
      } while (!trailer.empty());
      return true;
    }
    if (!read_at_least(fd, buf, size + 2)) return false;
    body.append(buf, 0, size);
    buf.erase(0, size + 2);
  }
}

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

// Names are decoded before the comparison, so `name` is given in plain form. The first match wins,
// and for "a=1&b" asking for "b" yields an empty string, not nullopt.
std::optional<std::string> HttpRequest::query_param(const std::string& name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = part.find('=');
    std::string key = percent_decode(part.substr(0, eq));
    if (key == name) return eq == std::string_view::npos ? std::string{} : percent_decode(part.substr(eq + 1));
  }
  return std::nullopt;
}

HttpResponse HttpResponse::json(std::string body, int status) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::text(std::string body, int status) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain"}};
  r.body = std::move(body);
  return r;
}

FakeHttpServer::FakeHttpServer() { fallback_ = HttpResponse::text("not found", 404); }

FakeHttpServer::~FakeHttpServer() { stop(); }

// Calling it while already running changes nothing and succeeds. `listen_fd_` is set only after
// every step has worked, so a failed start leaves the server stopped and can be tried again.
bool FakeHttpServer::start() {
  if (listen_fd_ >= 0) return true;
  stopping_ = false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then writes the chosen port back into `addr`, where
  // it is read for `port_`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = std::string("bind/listen: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Must be set before the thread starts, since the accept loop polls this descriptor.
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { accept_loop(); });
  return true;
}

// The accept thread is joined first, so no connection can be added while the others are shut down.
// Does nothing when the server is not running, which lets the destructor call it after an explicit
// stop.
void FakeHttpServer::stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  cv_.notify_all();
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], "x", 1);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Shutting the sockets down wakes threads blocked in recv or send; closing them is left to the
    // threads that own them.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connection_threads_);
  }
  // Joined without holding the mutex, because each connection thread takes it to remove its
  // descriptor before it ends.
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  listen_fd_ = -1;
  wake_pipe_[0] = wake_pipe_[1] = -1;
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::on(const std::string& method, const std::string& path, HttpResponse response) {
  on_sequence(method, path, {std::move(response)});
}

// Replaces any earlier route for the same pair and starts again at its first answer.
void FakeHttpServer::on_sequence(const std::string& method, const std::string& path,
                                 std::vector<HttpResponse> responses) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = Route{std::move(responses), 0};
}

void FakeHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void FakeHttpServer::set_fallback(HttpResponse response) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(response);
}

void FakeHttpServer::clear_routes() {
  std::lock_guard lock(mu_);
  routes_.clear();
  handler_ = nullptr;
}

std::vector<HttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// Returns at once if enough requests are already recorded, and false on timeout. Requests removed
// by clear_requests() no longer count.
bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Checked again under the mutex, so a connection accepted while stopping is closed here and
    // gets no thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    connection_threads_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

HttpResponse FakeHttpServer::answer_for(const HttpRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Copied so that it runs without the mutex: a handler may then call this server's own methods
    // without deadlock. Handlers can run on several connection threads at once.
    handler = handler_;
  }
  if (handler) {
    if (auto r = handler(request)) return *r;
  }
  std::lock_guard lock(mu_);
  const std::pair<std::string, std::string> keys[] = {
      {request.method, request.target}, {"", request.target}, {request.method, request.path}, {"", request.path}};
  for (const auto& key : keys) {
    auto it = routes_.find(key);
    if (it == routes_.end() || it->second.responses.empty()) continue;
    Route& route = it->second;
    HttpResponse r = route.responses[route.next];
    // With three answers the index goes 0, 1, 2 and then stays at 2.
    if (route.next + 1 < route.responses.size()) ++route.next;
    return r;
  }
  return fallback_;
}

// A delay of zero or less returns without waiting.
bool FakeHttpServer::wait_delay(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return !stopping_;
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, delay, [&] { return stopping_.load(); });
  return !stopping_;
}

// Serves requests one after another on the same connection. Malformed or truncated input leaves
// the loop without an answer, and the descriptor is closed at the end.
void FakeHttpServer::serve_connection(int fd) {
  std::string buf;
  for (bool keep_alive = true; keep_alive && !stopping_;) {
    HttpRequest req;
    std::string line;
    if (!take_line(fd, buf, line)) break;
    if (line.empty()) continue;  // stray CRLF between requests
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    // "GET /a?x=1 HTTP/1.1" has its first space at 3 and its last at 10, so the target is the 6
    // characters between. A line with fewer than two spaces ends the connection.
    if (sp1 == std::string::npos || sp2 == sp1) break;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? std::string{} : req.target.substr(q + 1);

    bool bad = false;
    for (;;) {
      if (!take_line(fd, buf, line)) {
        bad = true;
        break;
      }
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (bad) break;

    if (auto expect = req.header("Expect"); expect && lower(*expect) == "100-continue") {
      // A client that sent this header may hold its body back until it sees the interim answer, so
      // it goes out before the body is read.
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    auto te = req.header("Transfer-Encoding");
    if (te && lower(*te).find("chunked") != std::string::npos) {
      if (!read_chunked_body(fd, buf, req.body)) break;
    } else if (auto cl = req.header("Content-Length")) {
      std::size_t size = 0;
      try {
        size = std::stoul(*cl);
      } catch (...) {
        break;
      }
      if (!read_at_least(fd, buf, size)) break;
      req.body = buf.substr(0, size);
      buf.erase(0, size);
    }

    auto conn = req.header("Connection");
    keep_alive = version == "HTTP/1.1" && !(conn && lower(*conn) == "close");
    {
      // Recorded before the answer is chosen, so a client that has its response can already find
      // the request, and dropped requests are recorded too.
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();

    HttpResponse resp = answer_for(req);
    if (!wait_delay(resp.delay) || resp.drop_connection) break;

    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason_phrase(resp.status) + "\r\n";
    for (const auto& [k, v] : resp.headers) {
      // The server writes these two itself, from the real body size and its own keep-alive
      // decision; copying them would send them twice.
      if (lower(k) == "content-length" || lower(k) == "connection") continue;
      out += k + ": " + v + "\r\n";
    }
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // HEAD gets the length of the body but not the body, which the client would take for the start
    // of the next response.
    if (req.method != "HEAD") out += resp.body;
    if (!send_all(fd, out)) break;
  }
  {
    std::lock_guard lock(mu_);
    // Removed before the close, since the system may reuse the number at once and stop() would
    // then shut down an unrelated descriptor.
    open_fds_.erase(fd);
  }
  ::close(fd);
}

}  // namespace talvo::test
