// A fake NMEA source on loopback that sends as fast as the socket takes
// it, read by `talvo --headless` as the page would: what reaches the page is
// a few fixes a second and the program's memory stays where it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace talvo::location {
namespace {

using namespace std::chrono_literals;

const std::string kRmcLine = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const std::string kGgaLine = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// A "Vm...:  1234 kB" figure of the process, in kB (-1 when unknown).
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

TEST(NmeaFlood, FixesAreCoalescedAndMemoryStaysBounded) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  test::Headless app;
  ASSERT_EQ(app.call("get_db_stats_cmd")["ok"], true);  // started
  const long rss_before = status_kb(app.pid(), "VmRSS");
  Json chosen =
      app.call("gps_set_source",
               {{"config", {{"source_type", "nmea_tcp"}, {"host", "127.0.0.1"}, {"tcp_port", ntohs(addr.sin_port)}}}});
  ASSERT_EQ(chosen["ok"], true) << chosen;
  const int client = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(client, 0);

  constexpr auto kFlood = 4s;
  std::string block;
  while (block.size() < 64 * 1024) block += kRmcLine + kGgaLine;
  const std::size_t sentences_per_block = 2 * (block.size() / (kRmcLine.size() + kGgaLine.size()));
  std::atomic<std::uint64_t> sentences{0};
  std::thread source([&] {
    const auto until = std::chrono::steady_clock::now() + kFlood;
    while (std::chrono::steady_clock::now() < until) {
      if (::send(client, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(block.size())) break;
      sentences += sentences_per_block;
    }
    ::close(client);
  });
  // The page reads every event while the source floods.
  const auto drain_until = std::chrono::steady_clock::now() + kFlood + 3s;
  while (std::chrono::steady_clock::now() < drain_until) app.wait_for([](const Json&) { return false; }, 100ms);
  source.join();
  ::close(listener);

  std::size_t fixes = 0;
  for (const auto& l : app.lines())
    if (l.value("event", "") == "gps:external" && l.value("window", "") == "main") ++fixes;
  const long peak = status_kb(app.pid(), "VmHWM"), rss_after = status_kb(app.pid(), "VmRSS");
  std::printf(
      "[flood] %llu sentences in %lld s -> %zu fixes to the page; RSS %ld kB before, peak %ld kB, %ld kB after\n",
      static_cast<unsigned long long>(sentences.load()), static_cast<long long>(kFlood.count()), fixes, rss_before,
      peak, rss_after);
  ASSERT_GT(sentences.load(), 10'000u) << "the source did not flood";
  EXPECT_GE(fixes, 1u);
  // Four a second after a burst of four, with room for a loaded machine's
  // late reads; a flood passed on would be tens of thousands.
  EXPECT_LE(fixes, 60u);
  EXPECT_LT(peak - rss_before, 64 * 1024) << "kB grown while flooded";
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo::location
