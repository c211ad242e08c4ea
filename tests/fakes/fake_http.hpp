#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 for tests that talk to outside
// web services. Answers are canned per method and path (or produced by a
// handler); every request is recorded so a test can check what was sent.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvo::test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;    // before '?'
  std::string query;   // after '?', without it ("" when absent)
  HttpHeaders headers;
  std::string body;  // chunked bodies arrive already joined

  // The first header of that name, compared without case; nullopt if absent.
  std::optional<std::string> header(const std::string& name) const;
  // The decoded value of one query parameter; nullopt if absent.
  std::optional<std::string> query_param(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;  // Content-Length is added by the server
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before the answer is sent
  bool drop_connection = false;        // close without answering (after the delay)

  static HttpResponse json(std::string body, int status = 200);
  static HttpResponse text(std::string body, int status = 200);
};

class FakeHttpServer {
 public:
  // nullopt from a handler means "fall through to the canned answers".
  using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  FakeHttpServer();
  ~FakeHttpServer();  // stops
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Binds 127.0.0.1 on a port the system picks and starts serving. False
  // (with the reason in last_error()) when the socket cannot be set up.
  bool start();
  // Closes the listener and every open connection and joins the threads;
  // a delayed answer in flight is cut short.
  void stop();

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" with no trailing slash.
  std::string base_url() const;
  const std::string& last_error() const { return error_; }

  // The answer for `method` (empty: any method) and `path`. A path holding
  // '?' must match the whole target; otherwise the query is ignored. The most
  // specific match wins: exact target, then path; own method, then any.
  void on(const std::string& method, const std::string& path, HttpResponse response);
  // Answers used in turn for consecutive matching requests; the last one repeats.
  void on_sequence(const std::string& method, const std::string& path, std::vector<HttpResponse> responses);
  // Asked first for every request.
  void set_handler(Handler handler);
  // The answer when nothing matches (404 "not found" by default).
  void set_fallback(HttpResponse response);
  void clear_routes();

  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least `count` requests have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{5}) const;

 private:
  struct Route {
    std::vector<HttpResponse> responses;
    std::size_t next = 0;
  };

  void accept_loop();
  void serve_connection(int fd);
  HttpResponse answer_for(const HttpRequest& request);
  // Sleeps for `delay` unless stop() comes first; false when stopping.
  bool wait_delay(std::chrono::milliseconds delay);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::pair<std::string, std::string>, Route> routes_;  // (method, path)
  Handler handler_;
  HttpResponse fallback_;
  std::vector<HttpRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> connection_threads_;

  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string error_;
  std::thread accept_thread_;
};

}  // namespace talvo::test
