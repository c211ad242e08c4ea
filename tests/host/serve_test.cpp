// The browser bridge of `talvo --headless --serve`: only the served page,
// with its token and from its own origin, reaches the commands.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "fakes/fake_device.hpp"
#include "host/serve/server.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

// How soon a call held up by nobody is answered: milliseconds on an idle
// machine, over a second on two cores shared with five other tests. The
// stalls these tests guard against held every call for minutes.
constexpr auto kPromptAnswer = test::scaled(std::chrono::seconds{3});

struct Served {
  int port = 0;
  std::string token;
};

std::optional<Served> wait_for_url(test::Headless& app) {
  std::regex re(R"(\[Bridge\] Serving http://127\.0\.0\.1:(\d+)/index\.html\?token=([0-9a-f]{32})\n)");
  // A loaded machine can take several seconds to start the program.
  for (int i = 0; i < 600; ++i) {
    std::smatch m;
    std::string err = app.stderr_text();
    if (std::regex_search(err, m, re)) return Served{std::stoi(m[1]), m[2]};
    std::this_thread::sleep_for(std::chrono::milliseconds{25});
  }
  return std::nullopt;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string read_until(int fd, const std::string& marker) {
  std::string out;
  char buf[4096];
  while (out.find(marker) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string http(int port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out = read_until(fd, "\x01never");
  ::close(fd);
  return out;
}

std::string masked_text_frame(const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(0x81));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
  }
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// One masked frame of a client: `first` is the FIN bit and the opcode.
std::string masked_frame(unsigned char first, const std::string& payload) {
  std::string f = masked_text_frame(payload);
  f[0] = static_cast<char>(first);
  return f;
}

std::optional<std::string> read_text_frame(int fd) {
  unsigned char h[2];
  if (::recv(fd, h, 2, MSG_WAITALL) != 2) return std::nullopt;
  std::size_t len = h[1] & 0x7F;
  if (len == 126) {
    unsigned char e[2];
    if (::recv(fd, e, 2, MSG_WAITALL) != 2) return std::nullopt;
    len = (std::size_t(e[0]) << 8) | e[1];
  }
  std::string payload(len, '\0');
  if (len && ::recv(fd, payload.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len)) return std::nullopt;
  return payload;
}

// One frame as the server sends it, whatever its length.
struct Frame {
  unsigned char opcode = 0;
  std::string payload;
};

std::optional<Frame> read_frame(int fd) {
  unsigned char h[2];
  if (::recv(fd, h, 2, MSG_WAITALL) != 2) return std::nullopt;
  std::uint64_t len = h[1] & 0x7F;
  if (len >= 126) {
    unsigned char e[8];
    const int n = len == 126 ? 2 : 8;
    if (::recv(fd, e, n, MSG_WAITALL) != n) return std::nullopt;
    len = 0;
    for (int i = 0; i < n; ++i) len = (len << 8) | e[i];
  }
  Frame f{static_cast<unsigned char>(h[0] & 0x0F), std::string(len, '\0')};
  if (len && ::recv(fd, f.payload.data(), len, MSG_WAITALL) != static_cast<ssize_t>(len)) return std::nullopt;
  return f;
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::map<std::string, std::optional<std::string>> env) {
    test::Headless::Options o;
    o.args = {"--serve", "127.0.0.1:0"};
    o.env = std::move(env);
    app_.reset();
    app_ = std::make_unique<test::Headless>(o);
    auto s = wait_for_url(*app_);
    ASSERT_TRUE(s) << app_->stderr_text();
    served_ = *s;
    authority_ = "127.0.0.1:" + std::to_string(served_.port);
  }
  std::string get(const std::string& target, const std::vector<std::string>& headers) {
    std::string req = "GET " + target + " HTTP/1.1\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    return http(served_.port, req + "\r\n");
  }
  // An authorised WebSocket of the main window after its 101; -1 when
  // refused. `receive_buffer` > 0 shrinks the client's socket buffer first.
  int open_bridge(int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(served_.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    send_all(fd, "GET /bridge?window=main HTTP/1.1\r\nHost: " + authority_ +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: talvo_bridge_" +
                     std::to_string(served_.port) + "=" + served_.token + "\r\n\r\n");
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // A call on a fresh WebSocket, timed from its send to its answer; the
  // time-out is far past the bound the callers check.
  std::chrono::milliseconds canary_call() {
    int fd = open_bridge();
    if (fd < 0) return std::chrono::hours{1};
    const auto start = std::chrono::steady_clock::now();
    send_all(fd, masked_text_frame(R"({"id":"canary","cmd":"get_system_locale"})"));
    std::optional<Frame> answer;
    while ((answer = read_frame(fd)) && answer->payload.find("canary") == std::string::npos) {
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    if (!answer) return std::chrono::hours{1};
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  }

  bool wait_for_stderr(const std::string& part, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (app_->stderr_text().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds{25});
    }
    return false;
  }

  std::unique_ptr<test::Headless> app_;
  Served served_;
  std::string authority_;
};

// A call whose answer echoes its unknown command name of 1 MiB: a few of
// these are more than any socket buffer or pipe holds.
std::string echoing_call(const std::string& id) {
  return R"({"id":")" + id + R"(","cmd":")" + std::string(1024 * 1024, 'x') + R"("})";
}

// A page that stops reading its WebSocket while its answers pile up: the
// main thread, and so every other client, goes on; the slow client is
// dropped with a close frame that says why, which it finds once it reads.
TEST_F(ServeTest, AWebSocketThatStopsReadingHoldsUpNobody) {
  int slow = open_bridge(4096);
  ASSERT_GE(slow, 0);
  // A little past what the server keeps for one client.
  const std::string call = masked_text_frame(echoing_call("flood"));
  for (int i = 0; i < 40; ++i) send_all(slow, call);
  // Timed once the flood is handled (a slow machine takes a while), not
  // behind it.
  const bool dropped = wait_for_stderr("[Bridge] dropped a WebSocket of window main: client too slow",
                                       test::scaled(std::chrono::seconds{20}));
  EXPECT_LT(canary_call(), kPromptAnswer);
  ASSERT_TRUE(dropped) << app_->stderr_text();
  std::optional<Frame> f;
  while ((f = read_frame(slow)) && f->opcode != 0x8) {
  }
  ASSERT_TRUE(f) << "no close frame before the end";
  ASSERT_GE(f->payload.size(), 2u);
  EXPECT_EQ((static_cast<unsigned char>(f->payload[0]) << 8) | static_cast<unsigned char>(f->payload[1]), 1008);
  EXPECT_NE(f->payload.find("client too slow"), std::string::npos) << f->payload;
  char c;
  EXPECT_LE(::recv(slow, &c, 1, 0), 0) << "the dropped socket stays open";
  ::close(slow);
  EXPECT_LT(canary_call(), kPromptAnswer);
  EXPECT_EQ(app_->finish(), 0);
}

// A headless host whose stdout nobody reads: page calls are still answered;
// no answer is lost, only events, and they are counted once stdout is read.
TEST_F(ServeTest, AnUnreadStdoutHoldsUpNoPageCall) {
  test::FakeDevice dish({.kind = test::FakeKind::Dish, .live = true});
  ASSERT_TRUE(dish.start());
  start({{"TALVO_DISH_ADDRESS", dish.url()}});
  ASSERT_EQ(app_->call("start_collector", {{"pollMs", 1000}, {"deviceId", "ut-unread"}})["ok"], true);
  ASSERT_TRUE(app_->wait_for([](const Json& l) { return l.value("event", "") == "collector:dish"; }));
  constexpr int kCalls = 8;
  for (int i = 0; i < kCalls; ++i) app_->send_text(echoing_call(std::to_string(i)));
  std::this_thread::sleep_for(std::chrono::milliseconds{200});
  EXPECT_LT(canary_call(), kPromptAnswer);
  // Events of the next seconds find the backlog and give way.
  std::this_thread::sleep_for(std::chrono::seconds{3});
  auto dropped =
      app_->wait_for([](const Json& l) { return l.value("host", "") == "events-dropped"; }, std::chrono::seconds{20});
  ASSERT_TRUE(dropped) << app_->stderr_text();
  EXPECT_GT((*dropped)["count"].get<int>(), 0);
  std::vector<std::string> ids;
  for (const auto& l : app_->lines())
    if (l.contains("id") && l["id"].is_string() && l["ok"] == false) ids.push_back(l["id"]);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(ids[i], std::to_string(i));
  EXPECT_EQ(app_->finish(), 0);
}

TEST_F(ServeTest, PagesNeedTheTokenTheirHostAndTheirOrigin) {
  const std::string host = "Host: " + authority_;
  const std::string cookie = "Cookie: talvo_bridge_" + std::to_string(served_.port) + "=" + served_.token;
  struct Case {
    std::string name, target;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"no token", "/index.html", {host}, 403},
      {"wrong token", "/index.html?token=" + std::string(32, '0'), {host}, 403},
      {"token", "/index.html?token=" + served_.token, {host}, 200},
      {"cookie", "/index.html", {host, cookie}, 200},
      {"other origin", "/index.html?token=" + served_.token, {host, "Origin: http://127.0.0.1:1"}, 403},
      {"own origin", "/index.html", {host, cookie, "Origin: http://" + authority_}, 200},
      {"other host", "/index.html?token=" + served_.token, {"Host: evil.example:" + std::to_string(served_.port)}, 403},
      {"missing asset", "/nope.js", {host, cookie}, 404},
  };
  for (const auto& c : cases) {
    std::string r = get(c.target, c.headers);
    EXPECT_EQ(r.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.name << "\n" << r.substr(0, 200);
  }
  std::string page = get("/index.html?token=" + served_.token, {host});
  EXPECT_NE(page.find("Set-Cookie: talvo_bridge_" + std::to_string(served_.port) + "=" + served_.token +
                      "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos);
  EXPECT_NE(page.find("\"bridge\":\"ws://" + authority_ + "/bridge?window=main\""), std::string::npos);
}

TEST_F(ServeTest, OnlyTheGuardedWebSocketCarriesCalls) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  auto upgrade = [&](const std::vector<std::string>& extra) {
    std::string req = "GET /bridge?window=main HTTP/1.1\r\nHost: " + authority_ +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: " +
                      key + "\r\n";
    for (const auto& h : extra) req += h + "\r\n";
    int fd = connect_to(served_.port);
    ::send(fd, (req + "\r\n").data(), req.size() + 2, MSG_NOSIGNAL);
    std::string head = read_until(fd, "\r\n\r\n");
    return std::make_pair(fd, head);
  };
  const std::string cookie = "Cookie: talvo_bridge_" + std::to_string(served_.port) + "=" + served_.token;
  const std::string call = R"({"id":7,"cmd":"frontend_log","args":{"msg":"refused-call-ran"}})";

  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"Origin: http://" + authority_},                                      // no token
           {cookie, "Origin: http://localhost:" + std::to_string(served_.port)},  // other origin
           {cookie, "Origin: null"}}) {
    auto [fd, head] = upgrade(extra);
    EXPECT_EQ(head.rfind("HTTP/1.1 403", 0), 0u) << head;
    ::send(fd, masked_text_frame(call).data(), masked_text_frame(call).size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  auto [fd, head] = upgrade({cookie, "Origin: http://" + authority_});
  ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
  std::string frame = masked_text_frame(R"({"id":"a","cmd":"get_system_locale"})");
  ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  auto answer = read_text_frame(fd);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(*answer), Json::parse(R"({"id":"a","ok":true,"value":"en"})"));
  frame = masked_text_frame("not json");
  ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  answer = read_text_frame(fd);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(*answer)["ok"], false);
  // Texts that once ended the process: each answered under its own id.
  const std::pair<std::string, std::string> hostile[] = {
      {R"({"id":"deep","cmd":"frontend_log","args":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
       "nesting deeper than 128 levels"},
      {R"({"id":"big","cmd":"frontend_log","args":{"n":1e400}})", "number overflow"},
  };
  for (const auto& [text, part] : hostile) {
    frame = masked_text_frame(text);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    answer = read_text_frame(fd);
    ASSERT_TRUE(answer);
    Json a = Json::parse(*answer);
    EXPECT_EQ(a["id"], text.substr(7, text.find('"', 7) - 7)) << a;
    EXPECT_EQ(a["ok"], false);
    EXPECT_NE(a["value"].get<std::string>().find(part), std::string::npos) << a;
  }
  ::close(fd);

  EXPECT_EQ(app_->finish(), 0);
  EXPECT_EQ(app_->stderr_text().find("refused-call-ran"), std::string::npos);
}

// A head larger than the limit is refused whether it comes in one write or
// in many.
TEST_F(ServeTest, HeadersPastTheLimitAreRefusedHoweverTheyArrive) {
  const std::string filler = "X-Filler: " + std::string(20 * 1024, 'a') + "\r\n";
  const std::string whole =
      "GET /index.html?token=" + served_.token + " HTTP/1.1\r\nHost: " + authority_ + "\r\n" + filler + "\r\n";
  EXPECT_EQ(http(served_.port, whole).rfind("HTTP/1.1 431", 0), 0u);
  int fd = connect_to(served_.port);
  for (std::size_t at = 0; at < whole.size(); at += 1000) {
    ::send(fd, whole.data() + at, std::min<std::size_t>(1000, whole.size() - at), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  EXPECT_EQ(read_until(fd, "\r\n\r\n").rfind("HTTP/1.1 431", 0), 0u);
  ::close(fd);
  EXPECT_EQ(get("/index.html?token=" + served_.token, {"Host: " + authority_}).rfind("HTTP/1.1 200", 0), 0u);
}

// Clients without the token that trickle their heads a byte at a time, and
// come back whenever they are let go, never hold up the page's own request.
TEST_F(ServeTest, TricklingStrangersDoNotDelayThePage) {
  constexpr int kStrangers = 200;
  std::atomic<bool> stop{false};
  std::thread strangers([&] {
    std::vector<int> fds(kStrangers, -1);
    while (!stop.load()) {
      for (int& fd : fds) {
        char c;
        if (fd >= 0) {
          ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || ::send(fd, "X", 1, MSG_NOSIGNAL) != 1) {
            ::close(fd);
            fd = -1;
          }
        }
        if (fd < 0 && !stop.load()) {
          fd = connect_to(served_.port);
          if (fd >= 0) ::send(fd, "GET /index.html HTTP/1.1\r\nHo", 28, MSG_NOSIGNAL);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds{1});
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::string page = get("/index.html?token=" + served_.token, {"Host: " + authority_});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 100);
    EXPECT_LT(took, std::chrono::seconds{1}) << "request " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
  }
  stop.store(true);
  strangers.join();
  EXPECT_EQ(app_->finish(), 0);
}

long proc_number(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

// User plus system CPU time of the process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) rest >> skip;  // fields 3..13
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  return utime + stime;
}

// Clients that never finish their head hold no thread each, and running out
// of descriptors makes the server wait, not spin; afterwards it serves again.
TEST_F(ServeTest, ConnectionsAreBoundedAndAcceptErrorsBackOff) {
  const pid_t pid = app_->pid();
  const long threads_before = proc_number(pid, "status", "Threads:");
  auto count_fds = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
      ++n;
    return n;
  };
  const std::size_t idle_fds = count_fds();
  std::vector<int> trickling;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(served_.port);
    if (fd < 0) break;
    ::send(fd, "GET /index.html HTTP/1.1\r\nHo", 30, MSG_NOSIGNAL);
    trickling.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds{500});
  const long threads_during = proc_number(pid, "status", "Threads:");
  EXPECT_LE(threads_during - threads_before, 34) << threads_before << " -> " << threads_during;

  // The strangers held descriptors of their own.
  ASSERT_GT(count_fds(), idle_fds + 30);
  for (int fd : trickling) ::close(fd);
  trickling.clear();
  // The limit is set once the server has let them go: below the number of
  // descriptors its loop polls, poll(2) itself fails (EINVAL) and the loop
  // spins in the event library, which says nothing of the accept back-off.
  for (int i = 0; i < 200 && count_fds() > idle_fds + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
  const std::size_t open_fds = count_fds();
  ASSERT_LE(open_fds, idle_fds + 2) << "the strangers' descriptors were not given back";
  // Few descriptors left: most of the pending connections cannot be
  // accepted. Only the soft limit: raising a hard limit again takes a
  // privilege.
  rlimit old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit tight{open_fds + 8, old.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  for (int i = 0; i < 60; ++i) trickling.push_back(connect_to(served_.port));
  // Measured once the server has met the limit and closed what it was
  // handed: before that its work is real, not a spin (a busy machine takes
  // seconds to get there).
  EXPECT_TRUE(wait_for_stderr("accept failed, retrying with back-off", std::chrono::seconds{20}));
  std::this_thread::sleep_for(std::chrono::milliseconds{500});
  const long ticks_before = cpu_ticks(pid);
  std::this_thread::sleep_for(std::chrono::seconds{2});
  const long ticks_spent = cpu_ticks(pid) - ticks_before;
  // A spin takes whatever share of a core it is given, a back-off almost none.
  EXPECT_LT(ticks_spent, sysconf(_SC_CLK_TCK) / 4) << "the server spun while out of descriptors";

  for (int fd : trickling)
    if (fd >= 0) ::close(fd);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  std::string page;
  for (int i = 0; i < 40 && page.rfind("HTTP/1.1 200", 0) != 0; ++i) {
    page = get("/index.html?token=" + served_.token, {"Host: " + authority_});
    if (page.rfind("HTTP/1.1 200", 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 100);
  EXPECT_NE(app_->stderr_text().find("accept failed, retrying with back-off"), std::string::npos);
  EXPECT_EQ(app_->finish(), 0);
}

// A stranger that never finishes its head is let go at its deadline; the
// page's WebSockets stop at their cap and a closed one frees its place; no
// descriptor of the server reaches a child it starts.
TEST_F(ServeTest, StrangersEndAtTheirDeadlineAndSocketsAtTheirCap) {
  int stranger = connect_to(served_.port);
  ASSERT_GE(stranger, 0);
  send_all(stranger, "GET /index.html HTTP/1.1\r\nHo");
  const auto stranger_since = std::chrono::steady_clock::now();

  std::vector<int> bridges;
  for (int i = 0; i < 32; ++i) {
    bridges.push_back(open_bridge());
    ASSERT_GE(bridges.back(), 0) << "bridge " << i;
  }
  std::string busy =
      get("/bridge?window=main", {"Host: " + authority_, "Upgrade: websocket", "Connection: Upgrade",
                                  "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                  "Cookie: talvo_bridge_" + std::to_string(served_.port) + "=" + served_.token});
  EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy.substr(0, 100);
  ::close(bridges.back());
  bridges.pop_back();
  int again = -1;
  for (int i = 0; i < 40 && again < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    again = open_bridge();
  }
  EXPECT_GE(again, 0) << "a closed WebSocket kept its place";
  bridges.push_back(again);

  // Sockets only: the standard streams are the host's and stay inherited.
  const std::string fds = "/proc/" + std::to_string(app_->pid()) + "/fd";
  int sockets = 0;
  for (const auto& e : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string().rfind("socket:", 0) != 0) continue;
    ++sockets;
    std::ifstream info("/proc/" + std::to_string(app_->pid()) + "/fdinfo/" + e.path().filename().string());
    std::string line;
    long flags = -1;
    while (std::getline(info, line))
      if (line.rfind("flags:", 0) == 0) flags = std::stol(line.substr(6), nullptr, 8);
    EXPECT_TRUE(flags & O_CLOEXEC) << "descriptor " << e.path().filename() << " flags " << std::oct << flags;
  }
  EXPECT_GE(sockets, 33);

  char c;
  EXPECT_EQ(::recv(stranger, &c, 1, 0), 0) << "the stranger was not let go";
  EXPECT_LT(std::chrono::steady_clock::now() - stranger_since, std::chrono::seconds{5});
  ::close(stranger);
  for (int fd : bridges) ::close(fd);
  EXPECT_EQ(app_->finish(), 0);
}

// The 16 MiB bound holds for a whole message, however it is framed: its
// fragments are counted as they come, and the connection is closed with
// 1009 once they pass it, before the library has put them together.
TEST_F(ServeTest, AMessageIsBoundedHoweverItIsFramed) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kBound = host::serve::kMaxMessageBytes;
  // A call of exactly `size` bytes that answers under its id.
  auto call_of = [](const std::string& id, std::size_t size) {
    const std::string head = R"({"id":")" + id + R"(","cmd":"get_system_locale","args":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  };
  // The text split into frames of `piece` bytes, a ping after each but the last.
  auto fragments = [](const std::string& text, std::size_t piece, bool pings) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const bool last = at + piece >= text.size();
      out += masked_frame(static_cast<unsigned char>((last ? 0x80 : 0x00) | (at == 0 ? 0x1 : 0x0)),
                          text.substr(at, piece));
      if (!last && pings) out += masked_frame(0x89, "ping");
    }
    return out;
  };
  auto answer_to = [](int fd, const std::string& id) -> std::optional<Json> {
    std::optional<Frame> f;
    while ((f = read_frame(fd)) && f->opcode != 0x8) {
      if (f->opcode != 0x1) continue;  // the pongs
      Json a = Json::parse(f->payload);
      if (a["id"] == id) return a;
    }
    return std::nullopt;
  };
  auto close_code = [](int fd) -> int {
    std::optional<Frame> f;
    while ((f = read_frame(fd)) && f->opcode != 0x8) {
    }
    if (!f || f->payload.size() < 2) return -1;
    return (static_cast<unsigned char>(f->payload[0]) << 8) | static_cast<unsigned char>(f->payload[1]);
  };

  // One byte past it, in pieces of every kind: closed with 1009 and not run,
  // however many more pieces the client goes on sending; the pieces are never
  // put together, so the process holds a few of them at most.
  const long peak_before = proc_number(app_->pid(), "status", "VmHWM:");
  struct Case {
    std::string name;
    std::size_t piece;
    int extra_pieces;  // sent on after the bound was passed
  };
  const Case cases[] = {
      {"sixteen pieces and a byte", kMiB, 0},
      {"a flood of pieces", kMiB, 64},
      {"pieces of 64 KiB", 64 * 1024, 0},
      {"one frame", kBound + 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = open_bridge();
    ASSERT_GE(fd, 0);
    std::string over = fragments(call_of("over", kBound + 1), c.piece, false);
    if (c.extra_pieces > 0) {
      over[over.size() - masked_frame(0x80, "}").size()] = 0x00;  // the last piece is not the last
      for (int i = 0; i < c.extra_pieces; ++i) over += masked_frame(0x00, std::string(kMiB, 'q'));
    }
    std::thread sender([fd, over] { send_all(fd, over); });
    EXPECT_EQ(close_code(fd), 1009);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
  }
  EXPECT_LT((proc_number(app_->pid(), "status", "VmHWM:") - peak_before) * 1024, 64 * static_cast<long>(kMiB));
  EXPECT_TRUE(wait_for_stderr("dropped a WebSocket of window main: message too big", std::chrono::seconds{5}));
  EXPECT_LT(canary_call(), kPromptAnswer);

  // At the bound: in sixteen pieces with pings between them (which are no
  // part of the message), and in one.
  {
    int fd = open_bridge();
    ASSERT_GE(fd, 0);
    send_all(fd, fragments(call_of("pieces", kBound), kMiB, true));
    auto a = answer_to(fd, "pieces");
    ASSERT_TRUE(a) << app_->stderr_text().substr(0, 2000);
    EXPECT_EQ((*a)["ok"], true) << (*a)["value"];
    send_all(fd, masked_text_frame(call_of("whole", kBound)));
    a = answer_to(fd, "whole");
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["ok"], true);
    // A body that names another window than the socket's is refused.
    send_all(fd, masked_text_frame(R"({"id":"w","cmd":"get_system_locale","window":"glance"})"));
    a = answer_to(fd, "w");
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["ok"], false);
    EXPECT_EQ((*a)["value"].get<std::string>().rfind("Call refused: it names the window \"glance\"", 0), 0u)
        << (*a)["value"];
    ::close(fd);
  }
  EXPECT_EQ(app_->finish(), 0);
  EXPECT_EQ(app_->stderr_text().find("not a JSON object"), std::string::npos);
}

TEST(Serve, BindsOnlyToLoopback) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {{"127.0.0.1:0", true},     {"127.1.2.3:8080", true},  {"0.0.0.0:0", false},
                        {"192.168.1.5:80", false}, {"localhost:0", false},    {"[::1]:0", false},
                        {"127.0.0.1", false},      {"127.0.0.1:70000", false}};
  for (const auto& c : cases) EXPECT_EQ(host::serve::parse_bind_address(c.text).ok(), c.ok) << c.text;

  test::Headless::Options o;
  o.args = {"--serve", "0.0.0.0:0"};
  test::Headless app(o);
  EXPECT_EQ(app.wait_exit(), 101);
  for (const auto& l : app.lines()) EXPECT_FALSE(l.contains("host") && l["host"] == "tray") << l;
}

}  // namespace
}  // namespace talvo
