// Whether a quick command waits behind a slow one. A local native_ping to
// 127.0.0.1 is issued just after a router_ping_multi that the fake router on
// loopback keeps busy for about two seconds, through the real dispatcher and
// worker pool. Baseline: the same native_ping with nothing else running,
// timed in the same process. It prints both distributions and how many pings
// came back later than ping's own reply wait (two seconds): none should.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "common/dispatcher.hpp"
#include "device/commands.hpp"
#include "device/starlink.hpp"
#include "fakes/fake_device.hpp"
#include "nettools/commands.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 100;
// ping's own reply wait: a native_ping later than this waited for something
// other than its echo.
constexpr double kNativePingTimeoutMs = 2000.0;
// Two requests 400 ms apart, each answered after 800 ms: about two seconds.
constexpr auto kRouterReplyDelay = std::chrono::milliseconds{800};
constexpr std::uint32_t kRouterPingCount = 2;

// One command's answer, waited for by the benchmark's own thread.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  Clock::time_point at;

  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
};

Clock::time_point issue(const std::string& name, talvo::Json args, Pending& p) {
  const auto t0 = Clock::now();
  talvo::common::dispatch(talvo::common::Call{name, std::move(args)}, [&p](talvo::common::Answer a) {
    std::lock_guard lock(p.mu);
    p.done = true;
    p.ok = a.ok;
    p.at = Clock::now();
    p.cv.notify_all();
  });
  return t0;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void print_row(const char* label, const std::vector<double>& v) {
  const auto late = std::count_if(v.begin(), v.end(), [](double x) { return x > kNativePingTimeoutMs; });
  std::printf("  %-34s median %8.2f  p95 %8.2f  p99 %8.2f  max %8.2f  past time-out %ld\n", label, percentile(v, 0.5),
              percentile(v, 0.95), percentile(v, 0.99), percentile(v, 1.0), static_cast<long>(late));
}

const talvo::Json kNativeArgs = {{"address", "127.0.0.1"}};

}  // namespace

int main() {
  talvo::test::FakeDevice router({.kind = talvo::test::FakeKind::Router});
  if (!router.start()) {
    std::fprintf(stderr, "fake router did not start\n");
    return 1;
  }
  router.set_fault("ping_host", talvo::test::FakeFault{.delay = kRouterReplyDelay});
  talvo::device::set_device_addresses(std::nullopt, router.url());
  talvo::device::register_commands(talvo::common::command_table());
  talvo::nettools::register_commands(talvo::common::command_table());

  std::vector<double> alone, beside, router_ms;
  for (int i = 0; i < kRounds; ++i) {
    Pending p;
    const auto t0 = issue("native_ping", kNativeArgs, p);
    p.wait();
    if (!p.ok) {
      std::fprintf(stderr, "native_ping failed\n");
      return 1;
    }
    alone.push_back(ms(p.at - t0));
  }

  for (int i = 0; i < kRounds; ++i) {
    Pending slow, quick;
    const auto r0 = issue("router_ping_multi", {{"address", "127.0.0.1"}, {"count", kRouterPingCount}}, slow);
    const auto t0 = issue("native_ping", kNativeArgs, quick);
    quick.wait();
    slow.wait();
    if (!quick.ok || !slow.ok) {
      std::fprintf(stderr, "a command failed in round %d\n", i + 1);
      return 1;
    }
    beside.push_back(ms(quick.at - t0));
    router_ms.push_back(ms(slow.at - r0));
  }

  std::printf("native_ping to 127.0.0.1, %d runs each (ms)\n", kRounds);
  print_row("alone (baseline)", alone);
  print_row("just after router_ping_multi", beside);
  std::printf("  router_ping_multi itself: median %.2f ms\n", percentile(router_ms, 0.5));
  std::printf("median beside / alone: x%.2f; worst beside / router median: %.3f\n",
              percentile(beside, 0.5) / percentile(alone, 0.5), percentile(beside, 1.0) / percentile(router_ms, 0.5));
  return 0;
}
