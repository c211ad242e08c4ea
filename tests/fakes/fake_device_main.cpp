// fake_device --dish 127.0.0.1:0 --router 127.0.0.1:0 [--scenario live|static]
//             [--outage CAUSE:SECONDS]
// --outage: the live history lists an outage of that cause and length that
// ended as the fake started, as a dish does after it was down.
// Prints "dish 127.0.0.1:PORT" and "router 127.0.0.1:PORT" once listening,
// then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_device.hpp"

namespace {

bool loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::string dish_address, router_address, scenario = "static", outage;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--dish") dish_address = argv[i + 1];
    else if (key == "--router") router_address = argv[i + 1];
    else if (key == "--scenario") scenario = argv[i + 1];
    else if (key == "--outage") outage = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if ((dish_address.empty() && router_address.empty()) || (scenario != "live" && scenario != "static")) {
    std::fprintf(stderr, "usage: fake_device --dish ADDR --router ADDR [--scenario live|static] [--outage CAUSE:SECONDS]\n");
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
    auto fake = std::make_unique<talvo::test::FakeDevice>(options);
    if (!fake->start()) {
      std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
      return 1;
    }
    std::printf("%s %s\n", name, fake->host_port().c_str());
    std::fflush(stdout);
    fakes.push_back(std::move(fake));
  }
  int sig = 0;
  sigwait(&set, &sig);
  for (auto& f : fakes) f->stop();
  return 0;
}
