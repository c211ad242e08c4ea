// What our own code adds to a dish request. Three roads to the same fake dish
// on loopback, each timed over many round trips:
//   raw      — a bare generic gRPC call with pre-built request bytes (baseline)
//   client   — device_request(): pool lookup, dynamic message, channel cache,
//              JSON conversion
//   headless — the dish_request command through `talvo --headless` (NDJSON in,
//              dispatcher, worker pool, NDJSON out)
// It prints the medians and what client and headless add over the baseline.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "device/starlink.hpp"
#include "fakes/fake_device.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 400;
constexpr int kWarmup = 20;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
std::vector<double> time_rounds(F&& once) {
  for (int i = 0; i < kWarmup; ++i) once();
  std::vector<double> out;
  out.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    if (!once()) {
      std::fprintf(stderr, "round failed\n");
      std::exit(1);
    }
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return out;
}

}  // namespace

int main() {
  talvo::test::FakeDevice dish({});
  if (!dish.start()) {
    std::fprintf(stderr, "fake dish did not start\n");
    return 1;
  }

  // Baseline: the member get_status (field 1004) set to an empty message.
  const std::string request_bytes("\xE2\x3E\x00", 3);
  auto channel = grpc::CreateChannel(dish.host_port(), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  auto raw = time_rounds([&] {
    grpc::ClientContext ctx;
    grpc::Slice slice(request_bytes);
    grpc::ByteBuffer in(&slice, 1), out;
    std::promise<grpc::Status> done;
    stub.UnaryCall(&ctx, "/SpaceX.API.Device.Device/Handle", grpc::StubOptions(), &in, &out,
                   [&](grpc::Status s) { done.set_value(s); });
    return done.get_future().get().ok();
  });

  talvo::device::set_device_addresses(dish.url(), std::nullopt);
  auto client =
      time_rounds([&] { return talvo::device::device_request(talvo::device::DeviceKind::Dish, "get_status").ok(); });

  talvo::test::Headless::Options options;
  options.env["TALVO_DISH_ADDRESS"] = dish.url();
  talvo::test::Headless app(options);
  auto headless = time_rounds([&] { return app.call("dish_request", {{"command", "get_status"}})["ok"] == true; });
  app.finish();

  const double base = median_ms(raw), c = median_ms(client), h = median_ms(headless);
  std::printf("dish get_status round trip, median of %d (ms)\n", kRounds);
  std::printf("  raw gRPC call (baseline)     %8.3f\n", base);
  std::printf("  device_request               %8.3f  (+%.3f, x%.2f)\n", c, c - base, c / base);
  std::printf("  dish_request via --headless  %8.3f  (+%.3f, x%.2f)\n", h, h - base, h / base);
  std::printf("our overhead at the median: %.3f ms (client), %.3f ms (whole command)\n", c - base, h - base);
  return 0;
}
