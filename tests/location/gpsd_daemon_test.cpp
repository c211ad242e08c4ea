// The gpsd source against a real gpsd daemon on loopback, which reads its
// NMEA from a loopback TCP sentence server of the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "location/gps.hpp"
#include "location/gps_internal.hpp"
#include "support/test_support.hpp"

namespace talvo::location {
namespace {

using namespace std::chrono_literals;
constexpr const char* kGpsd = "/usr/sbin/gpsd";

// The address keeps port 0, so the kernel picks an unused port and getsockname reads it back into
// `port` in host byte order. The caller owns the returned descriptor. When bind or listen fails
// the answer is -1 and `port` stays as it was.
int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// gpsd opens its own listening socket and must be told the number on its command line, so the port
// is taken from the kernel only to learn it and is given back at once.
std::uint16_t free_tcp_port() {
  std::uint16_t port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

TEST(GpsdDaemon, FixesFlowFromARealDaemon) {
  if (!std::filesystem::exists(kGpsd)) GTEST_SKIP() << "gpsd is not installed (scripts/setup installs it)";
  test::TempDir dir;

  // The sentence server gpsd reads from.
  std::uint16_t nmea_port = 0;
  int listener = listen_loopback(nmea_port);
  ASSERT_GE(listener, 0);
  std::atomic<bool> serving{true};
  std::thread nmea([&] {
    pollfd p{listener, POLLIN, 0};
    // poll returns 0 after each 100 ms without a connection, so `serving` is looked at about ten
    // times a second and the clean-up can join this thread even if the daemon never connects.
    while (serving && ::poll(&p, 1, 100) == 0) {
    }
    if (!serving) return;
    int client = ::accept(listener, nullptr, nullptr);
    const std::string burst =
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    // 150 rounds of 200 ms are about 30 s of sentences, twice the 15 s the test waits for its
    // first fix.
    for (int i = 0; serving && i < 150; ++i) {
      // MSG_NOSIGNAL turns a connection closed by the daemon into an error return; without it
      // SIGPIPE would end the whole test program.
      if (::send(client, burst.data(), burst.size(), MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(200ms);
    }
    ::close(client);
  });

  const std::uint16_t gpsd_port = free_tcp_port();
  const std::string control = (dir.path() / "gpsd.sock").string();
  const std::string device = "tcp://127.0.0.1:" + std::to_string(nmea_port);
  const std::string port_text = std::to_string(gpsd_port);
  // Another thread is already running, so the child may make only async-signal-safe calls until it
  // execs. That is why the argument strings are built before the fork and not in the child.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(kGpsd, kGpsd, "-N", "-n", "-b", "-S", port_text.c_str(), "-F", control.c_str(), device.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // What the sink writes into outlives the clean-up below, which stops the
  // reader thread that calls the sink.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> fixes;
  // Whatever fails below, the daemon and the sentence server are ended.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    // Order matters here: the source stops before the sink goes, and `serving` turns false before
    // the join, which would otherwise wait for the remaining rounds of sentences.
    stop_gps_source();
    set_gps_event_sink(nullptr);
    serving = false;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    nmea.join();
    ::close(listener);
  }};

  set_gps_event_sink([&](std::string_view name, const Json& payload) {
    if (name != "gps:external") return;
    std::lock_guard lock(mu);
    fixes.push_back(payload);
    cv.notify_all();
  });

  GpsSourceConfig c;
  c.source_type = "gpsd";
  c.host = "127.0.0.1";
  c.tcp_port = gpsd_port;
  // Begins as a failure so that the loop below runs at least once.
  Status started = fail("not tried");
  for (int i = 0; i < 50 && !started.ok(); ++i) {  // the daemon needs a moment to listen
    std::this_thread::sleep_for(100ms);
    started = gps_set_source(c);
  }
  ASSERT_TRUE(started.ok()) << started.error();

  {
    std::unique_lock lock(mu);
    // The predicate is tested before the first sleep, so a fix that came in before this lock was
    // taken still counts.
    EXPECT_TRUE(cv.wait_for(lock, 15s, [&] { return !fixes.empty(); }));
    if (!fixes.empty()) {
      EXPECT_EQ(fixes[0]["source_type"], "gpsd");
      // 4807.038 means 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173. In the same way
      // 01131.000 is 11 + 31 / 60 = 11.516667.
      EXPECT_NEAR(fixes[0]["latitude"].get<double>(), 48.1173, 1e-4);
      EXPECT_NEAR(fixes[0]["longitude"].get<double>(), 11.516667, 1e-4);
      EXPECT_EQ(fixes[0]["raw_sentence"].get<std::string>().rfind("{\"class\":\"TPV\"", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace talvo::location
