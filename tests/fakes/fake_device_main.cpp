// fake_device --dish 127.0.0.1:0 --router 127.0.0.1:0 [--scenario live|static]
//             [--outage CAUSE:SECONDS] [--stall NAME,NAME:SECONDS:EVERY]
//             [--refuse NAME,NAME] [--booting SECONDS]
// --outage: the live history lists an outage of that cause and length that
// ended as the fake started, as a dish does after it was down.
// --stall: the dish answers the named requests SECONDS late during the
// first SECONDS of every EVERY seconds (a dish that hangs now and then).
// --refuse: the dish answers the named requests with UNIMPLEMENTED (a dish
// without a GPS fix to give, for instance).
// --booting: the live dish boots for its first SECONDS, answering as a real
// one does meanwhile (latency -1 ms, no power, obstruction not yet observed),
// then with its normal values.
// Prints "dish 127.0.0.1:PORT" and "router 127.0.0.1:PORT" once listening,
// then serves until SIGINT or SIGTERM.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_device.hpp"

namespace {

bool loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::string dish_address, router_address, scenario = "static", outage, stall, refuse, booting;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--dish")
      dish_address = argv[i + 1];
    else if (key == "--router")
      router_address = argv[i + 1];
    else if (key == "--scenario")
      scenario = argv[i + 1];
    else if (key == "--outage")
      outage = argv[i + 1];
    else if (key == "--stall")
      stall = argv[i + 1];
    else if (key == "--refuse")
      refuse = argv[i + 1];
    else if (key == "--booting")
      booting = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if ((dish_address.empty() && router_address.empty()) || (scenario != "live" && scenario != "static")) {
    std::fprintf(stderr,
                 "usage: fake_device --dish ADDR --router ADDR [--scenario live|static] [--outage CAUSE:SECONDS]\n");
    return 2;
  }
  std::string outage_cause;
  double outage_s = 0;
  if (!outage.empty()) {
    const auto colon = outage.find(':');
    char* end = nullptr;
    if (colon != std::string::npos) outage_s = std::strtod(outage.c_str() + colon + 1, &end);
    if (colon == std::string::npos || colon == 0 || !end || *end != '\0' || !(outage_s > 0)) {
      std::fprintf(stderr, "--outage takes CAUSE:SECONDS, not %s\n", outage.c_str());
      return 2;
    }
    outage_cause = outage.substr(0, colon);
  }
  double booting_s = 0;
  if (!booting.empty()) {
    char* end = nullptr;
    booting_s = std::strtod(booting.c_str(), &end);
    if (!end || *end != '\0' || !(booting_s > 0) || scenario != "live") {
      std::fprintf(stderr, "--booting takes SECONDS above 0 with --scenario live, not %s\n", booting.c_str());
      return 2;
    }
  }
  std::vector<std::string> stall_names;
  long stall_s = 0, stall_every_s = 0;
  if (!stall.empty()) {
    const auto a = stall.find(':');
    const auto b = a == std::string::npos ? a : stall.find(':', a + 1);
    if (b != std::string::npos) {
      std::stringstream names(stall.substr(0, a));
      for (std::string n; std::getline(names, n, ',');)
        if (!n.empty()) stall_names.push_back(n);
      stall_s = std::strtol(stall.c_str() + a + 1, nullptr, 10);
      stall_every_s = std::strtol(stall.c_str() + b + 1, nullptr, 10);
    }
    if (stall_names.empty() || stall_s <= 0 || stall_every_s <= stall_s) {
      std::fprintf(stderr, "--stall takes NAME[,NAME]:SECONDS:EVERY with EVERY > SECONDS, not %s\n", stall.c_str());
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::vector<std::unique_ptr<talvo::test::FakeDevice>> fakes;
  for (auto [name, address, kind] : {std::tuple{"dish", dish_address, talvo::test::FakeKind::Dish},
                                     std::tuple{"router", router_address, talvo::test::FakeKind::Router}}) {
    if (address.empty()) continue;
    if (!loopback(address)) {
      std::fprintf(stderr, "the fake serves loopback addresses only, not %s\n", address.c_str());
      return 2;
    }
    talvo::test::FakeDevice::Options options;
    options.kind = kind;
    options.address = address;
    options.live = scenario == "live";
    options.past_outage_cause = outage_cause;
    options.past_outage_s = outage_s;
    options.booting_s = kind == talvo::test::FakeKind::Dish ? booting_s : 0;
    auto fake = std::make_unique<talvo::test::FakeDevice>(options);
    if (!fake->start()) {
      std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
      return 1;
    }
    if (kind == talvo::test::FakeKind::Dish) {
      std::stringstream names(refuse);
      for (std::string n; std::getline(names, n, ',');)
        if (!n.empty()) fake->set_fault(n, {12, "Unimplemented: " + n, false, std::chrono::milliseconds(0)});
    }
    std::printf("%s %s\n", name, fake->host_port().c_str());
    std::fflush(stdout);
    fakes.push_back(std::move(fake));
  }
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::jthread staller;
  if (!stall_names.empty() && !fakes.empty() && !dish_address.empty()) {
    staller = std::jthread([&, dish = fakes.front().get()] {
      using namespace std::chrono;
      auto next = steady_clock::now() + seconds(stall_every_s);
      std::unique_lock lock(stop_mu);
      while (!stop_cv.wait_until(lock, next, [&] { return stopping; })) {
        for (const auto& n : stall_names) dish->set_fault(n, {0, "", false, seconds(stall_s)});
        if (stop_cv.wait_for(lock, seconds(stall_s), [&] { return stopping; })) break;
        dish->clear_faults();
        next += seconds(stall_every_s);
      }
    });
  }
  int sig = 0;
  sigwait(&set, &sig);
  {
    std::lock_guard lock(stop_mu);
    stopping = true;
  }
  stop_cv.notify_all();
  if (staller.joinable()) staller.join();
  for (auto& f : fakes) f->stop();
  return 0;
}
