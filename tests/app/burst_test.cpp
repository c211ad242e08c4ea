// Bursts of commands that hold a blocking thread each, through the real
// binary: they all answer, and the other commands never wait behind them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "support/test_support.hpp"

namespace talvo {
namespace {

using namespace std::chrono_literals;

// A loopback port whose listener never accepts and whose backlog is full, so
// that a connect to it waits for its whole time-out.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Fill the backlog so that later connects hang in SYN-SENT.
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers_.push_back(c);
    }
  }
  ~SilentPort() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Waiting behind the burst would take about 12 s (500 checks of 1.5 s on 64
// blocking threads). Under the thread sanitizer reading the burst's 1,000
// lines alone costs seconds on a busy machine, so there the bound is wider
// but still short of the drain.
#if defined(__SANITIZE_THREAD__)
constexpr auto kAsyncBound = 10s;
#else
constexpr auto kAsyncBound = 5s;
#endif

TEST(Burst, BlockingCommandsAllAnswerAndLeaveTheCommandsFree) {
  SilentPort silent;
  test::Headless app;
  constexpr int kEach = 500;
  // Far from the ids the harness gives its own calls.
  constexpr int kFirst = 100'000;
  int id = kFirst;
  for (int i = 0; i < kEach; ++i) {
    app.send({{"id", id++},
              {"cmd", "query_chart_archive_cmd"},
              {"args", {{"deviceId", "dish"}, {"fromTs", 0}, {"toTs", 3'600'000}, {"bucketMs", 60'000}}}});
    app.send({{"id", id++},
              {"cmd", "check_port"},
              {"args", {{"host", "127.0.0.1"}, {"port", silent.port()}, {"timeoutMs", 1500}}}});
  }
  const int last = id - 1;
  auto in_burst = [&](const Json& l) {
    return l.contains("ok") && l.value("id", Json()).is_number_integer() && l["id"] >= kFirst && l["id"] <= last;
  };
  // The port checks now hold every blocking thread for seconds; an
  // asynchronous command still answers at once.
  auto t0 = std::chrono::steady_clock::now();
  Json reachable = app.call("is_dish_reachable", Json::object(), "main", 20s);
  EXPECT_EQ(reachable["ok"], true) << reachable;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kAsyncBound) << "the asynchronous command waited behind the burst";

  std::set<int> answered;
  auto count = [&] {
    for (const auto& l : app.lines())
      if (in_burst(l)) answered.insert(l["id"].get<int>());
    return static_cast<int>(answered.size());
  };
  while (count() < 2 * kEach) {
    if (!app.wait_for(in_burst, 60s)) break;
  }
  EXPECT_EQ(count(), 2 * kEach);
  int refused_checks = 0;
  for (const auto& l : app.lines())
    if (in_burst(l)) {
      EXPECT_EQ(l["ok"], true) << l;
      // The port checks are every second call, from the second on.
      if ((l["id"].get<int>() - kFirst) % 2 == 1)
        refused_checks += Json::parse(l["value"].get<std::string>())["open"] == false;
    }
  EXPECT_EQ(refused_checks, kEach);
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo
