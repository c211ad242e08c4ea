/*
 * Plays a dish or a router over gRPC, so that a client can be tested without the hardware. Every
 * call gets its own CallReactor, which passes the raw bytes to FakeDevice::handle or reflect and
 * sends back what they return, after a delay if one is set. Those two record the call and then
 * pick an injected failure, an answer set by the test, a simulated live value or a fixture file.
 * Calls run on gRPC's threads and delayed ones on threads of their own, so test settings and call
 * records are guarded by mu_. stop() ends the delayed threads before it shuts the server down.
 */
#include "fakes/fake_device.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include "common/json.hpp"
#include "device/schema.hpp"
#include "fake_reflection.pb.h"

namespace talvo::test {

namespace pb = google::protobuf;
using device::DeviceKind;

namespace {

constexpr const char* kHandlePath = "/SpaceX.API.Device.Device/Handle";
constexpr const char* kReflectionPath = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";
// Slots in each history ring, one per second, so 15 minutes.
constexpr int kHistoryLength = 900;

DeviceKind kind_of(FakeKind k) { return k == FakeKind::Dish ? DeviceKind::Dish : DeviceKind::Router; }

// A missing file gives an empty string, which handle() turns into UNIMPLEMENTED. Leaving out a
// fixture is thus the way to say that a device lacks a request.
std::string read_fixture(FakeKind kind, const std::string& name) {
  std::ifstream in(std::string(TALVO_FAKE_FIXTURES_DIR) + "/" + (kind == FakeKind::Dish ? "dish/" : "router/") + name +
                   ".json");
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A message may arrive in several slices, which are joined here in order. A buffer that cannot be
// dumped reads as empty.
std::string bytes_of(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buf.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

grpc::ByteBuffer buffer_of(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

// One call: Handle (unary) or reflection (a stream of which we answer the
// first request). Both arrive through the generic service as byte streams.
class CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  // Finishing in the constructor is allowed: gRPC holds the operation back until the reactor is
  // bound to its call, and OnDone still follows.
  CallReactor(FakeDevice* fake, grpc::GenericCallbackServerContext* ctx) : fake_(fake), ctx_(ctx) {
    if (ctx_->method() != kHandlePath && ctx_->method() != kReflectionPath) {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + ctx_->method()));
      return;
    }
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    // The client closed its side without sending a message.
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      return;
    }
    if (ctx_->method() == kHandlePath) {
      auto reply = fake_->handle(bytes_of(in_), ctx_->peer());
      // The reply is captured by value because the lambda may run on another thread after this
      // function has returned.
      later(reply.delay, [this, reply] {
        if (reply.status_code != 0) {
          Finish(grpc::Status(static_cast<grpc::StatusCode>(reply.status_code), reply.status_message));
          return;
        }
        // The write is asynchronous, so its buffer has to be a member that lives until the call is
        // done, not a local.
        out_ = buffer_of(reply.bytes);
        StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
      });
      return;
    }
    talvo::fake::FakeReflectionRequest req;
    req.ParseFromString(bytes_of(in_));
    talvo::fake::FakeReflectionResponse resp;
    // Listing the services bypasses reflect(): it is not recorded in reflection_calls() and
    // neither a handler nor a delay applies to it.
    if (req.message_request_case() == talvo::fake::FakeReflectionRequest::kListServices) {
      resp.ParseFromString(fake_->list_services_answer());
      out_ = buffer_of(resp.SerializeAsString());
      StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
      return;
    }
    // Any request other than a symbol lookup is treated as a lookup by file name.
    const bool by_symbol = req.message_request_case() == talvo::fake::FakeReflectionRequest::kFileContainingSymbol;
    ReflectionAnswer answer = fake_->reflect(
        by_symbol ? "symbol" : "file", by_symbol ? req.file_containing_symbol() : req.file_by_filename(), ctx_->peer());
    later(answer.delay, [this, answer] {
      if (answer.status_code != 0) {
        Finish(grpc::Status(static_cast<grpc::StatusCode>(answer.status_code), "injected"));
        return;
      }
      // The stream ends with OK but without a response, a case the client must tell apart from an
      // error status.
      if (answer.no_message) {
        Finish(grpc::Status::OK);
        return;
      }
      talvo::fake::FakeReflectionResponse r;
      // This error travels inside a normal response message, whereas status_code above fails the
      // call itself.
      if (answer.error_code) {
        r.mutable_error_response()->set_error_code(*answer.error_code);
        r.mutable_error_response()->set_error_message("injected error");
      } else {
        auto* files = r.mutable_file_descriptor_response();
        for (const auto& f : answer.files) files->add_file_descriptor_proto(f);
      }
      out_ = buffer_of(r.SerializeAsString());
      StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
    });
  }

  // CreateReactor allocates the reactor and nobody else owns it. OnDone is gRPC's last callback,
  // so this is the place to free it.
  void OnDone() override { delete this; }

 private:
  // Runs f at once on the calling thread, or after the delay on a thread that the fake joins in
  // stop(). The reactor stays valid meanwhile, because OnDone cannot come before Finish. Every
  // path must therefore finish the call exactly once.
  template <class F>
  void later(std::chrono::milliseconds delay, F f) {
    if (delay.count() <= 0) {
      f();
      return;
    }
    fake_->track(std::thread([this, delay, f] {
      // False means the fake is stopping: the call ends early with UNAVAILABLE, so stop() need not
      // sit out a long delay.
      if (!fake_->wait(delay)) {
        Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "fake stopping"));
        return;
      }
      f();
    }));
  }

  FakeDevice* fake_;
  grpc::GenericCallbackServerContext* ctx_;
  grpc::ByteBuffer in_;
  grpc::ByteBuffer out_;
};

}  // namespace

// The pointer back to the fake is not owning: the fake holds this service and outlives it.
struct FakeServiceImpl final : grpc::CallbackGenericService {
  explicit FakeServiceImpl(FakeDevice* f) : fake(f) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new CallReactor(fake, ctx);
  }
  FakeDevice* fake;
};

FakeDevice::FakeDevice(Options options) : options_(std::move(options)) {}

FakeDevice::~FakeDevice() { stop(); }

// Port 0 in the address lets the system choose one; BuildAndStart fills port_ in, so it has no
// meaning before that. The service is only borrowed by the server and must live as long as it
// does.
bool FakeDevice::start() {
  service_ = std::make_unique<FakeServiceImpl>(this);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(options_.address, grpc::InsecureServerCredentials(), &port_);
  // Clients ping every 60 s even while idle; the fake must not take that
  // for abuse during a long simulated session.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10'000);
  // Zero strikes means that the server never closes a connection for pinging too often.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  return server_ != nullptr && port_ > 0;
}

// May be called again, as the destructor does: by then there are no threads left to join and
// server_ is null.
void FakeDevice::stop() {
  stopping_ = true;
  cv_.notify_all();
  auto join_delayed = [this] {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      // The threads are taken out under the lock but joined without it. A delayed thread needs mu_
      // to wake up in wait(), so joining while holding it would deadlock.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  };
  join_delayed();
  if (server_) {
    // Calls still open after 200 ms are cancelled, so a stuck client cannot hold the test up.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    server_->Wait();
    server_.reset();
  }
  // A delayed answer to a call that came in while the server shut down
  // started its thread after the first join; left joinable, it would end
  // the process when the fake is destroyed.
  join_delayed();
}

// Overrides both live values and the fixture for this request until it is set again;
// clear_faults() leaves it in place.
void FakeDevice::set_answer(const std::string& request_name, const std::string& response_json) {
  std::lock_guard lock(mu_);
  answers_[request_name] = response_json;
}
// The name "*" covers every request that has no fault of its own.
void FakeDevice::set_fault(const std::string& request_name, FakeFault fault) {
  std::lock_guard lock(mu_);
  faults_[request_name] = std::move(fault);
}
// Counts Handle calls of whatever name, and comes before the faults set by name. Reflection calls
// are not affected.
void FakeDevice::fail_next(int count, int status_code, std::string message) {
  std::lock_guard lock(mu_);
  fail_count_ = count;
  fail_code_ = status_code;
  fail_message_ = std::move(message);
}
void FakeDevice::clear_faults() {
  std::lock_guard lock(mu_);
  faults_.clear();
  fail_count_ = 0;
}
void FakeDevice::set_terminal_id(const std::string& id) {
  std::lock_guard lock(mu_);
  terminal_id_ = id;
}
void FakeDevice::set_firmware_version(const std::string& version) {
  std::lock_guard lock(mu_);
  firmware_version_ = version;
}
// Only the boot time moves: live uptime and history start again from zero, while open connections
// and everything the test has set stay.
void FakeDevice::reboot() {
  std::lock_guard lock(mu_);
  boot_ = std::chrono::steady_clock::now();
}
// Takes the place of the built-in reflection answers; an empty function brings them back.
void FakeDevice::set_reflection_handler(std::function<ReflectionAnswer(const std::string&, const std::string&)> h) {
  std::lock_guard lock(mu_);
  reflection_handler_ = std::move(h);
}
std::vector<std::string> FakeDevice::handle_calls() const {
  std::lock_guard lock(mu_);
  return handle_calls_;
}
std::vector<std::string> FakeDevice::reflection_calls() const {
  std::lock_guard lock(mu_);
  return reflection_calls_;
}
std::size_t FakeDevice::connections() const {
  std::lock_guard lock(mu_);
  return peers_.size();
}

// True if the whole delay passed, false if the fake is stopping, at once if it already was.
// wait_for returns the predicate's value, hence the negation. The lock is released while waiting,
// so other calls go on.
bool FakeDevice::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, delay, [&] { return stopping_.load(); });
}

void FakeDevice::track(std::thread t) {
  std::lock_guard lock(mu_);
  threads_.push_back(std::move(t));
}

namespace {

// Puts the injected identity into every deviceInfo of an answer.
void apply_identity(Json& v, const std::optional<std::string>& id, const std::optional<std::string>& version) {
  if (v.is_object()) {
    if (auto it = v.find("deviceInfo"); it != v.end() && it->is_object()) {
      if (id) (*it)["id"] = *id;
      if (version) (*it)["softwareVersion"] = *version;
    }
    for (auto& [k, child] : v.items()) apply_identity(child, id, version);
  } else if (v.is_array()) {
    for (auto& child : v) apply_identity(child, id, version);
  }
}

// Swings between -1 and 1. The period is a divisor, not the cycle length: 17 gives a full cycle of
// 2π · 17, about 107 seconds.
double wave(double t, double period, double phase) { return std::sin(t / period + phase); }

}  // namespace

// Returns an empty string for a request it does not simulate, and answer_json then looks further.
// Values are computed from the time alone, so a history and a status agree about the same second
// without any samples being stored.
std::string FakeDevice::live_json(const std::string& name) {
  using namespace std::chrono;
  // Uptime comes from the steady clock, so setting the system time does not disturb it. The waves
  // run on wall time in whole seconds.
  const double up = duration<double>(steady_clock::now() - boot_).count();
  const auto t = static_cast<double>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  // k picks the series, in the order of kBooting and of the history keys below; the three must
  // stay in step. Latency stays within 22 to 38. The drop rate is zero unless its wave exceeds
  // 0.5, and peaks at 0.01.
  auto sample = [&](double s, int k) {
    switch (k) {
      case 0:
        return 30.0 + 6.0 * wave(s, 17.0, 0.0) + 2.0 * wave(s, 3.1, 1.0);  // latency ms
      case 1:
        return std::max(0.0, 0.02 * wave(s, 29.0, 2.0) - 0.01);  // drop rate
      case 2:
        return 4.0e7 + 2.5e7 * wave(s, 11.0, 0.5);  // down bps
      case 3:
        return 4.0e6 + 2.0e6 * wave(s, 13.0, 1.5);  // up bps
      default:
        return 42.0 + 6.0 * wave(s, 23.0, 0.3);  // power W
    }
  };
  // What a booting dish reports for each value: no PoP ping (-1 ms), every
  // ping dropped, no traffic, no power reading.
  const double booting_s = options_.booting_s;
  // With booting_s at 0 the boot values are never used, as no sample is older than the boot.
  auto measured = [&](double since_boot_s, double s, int k) {
    if (since_boot_s >= booting_s) return sample(s, k);
    constexpr double kBooting[] = {-1.0, 1.0, 0.0, 0.0, 0.0};
    return kBooting[k];
  };
  const bool dish = options_.kind == FakeKind::Dish;
  if (dish && name == "get_status") {
    // The fixture supplies the whole answer and only the changing fields are overwritten.
    Json j = json::parse(read_fixture(FakeKind::Dish, "get_status")).value();
    Json& s = j["dishGetStatus"];
    s["popPingLatencyMs"] = measured(up, t, 0);
    s["popPingDropRate"] = measured(up, t, 1);
    s["downlinkThroughputBps"] = measured(up, t, 2);
    s["uplinkThroughputBps"] = measured(up, t, 3);
    // From 10 to 18 satellites: a wave of 0.5 gives 10 + 6 = 16.
    s["gpsStats"]["gpsSats"] = up < booting_s ? 0 : 10 + static_cast<int>(4 + 4 * wave(t, 37.0, 0.0));
    // A string, because the JSON form of protobuf writes 64-bit integers that way.
    s["deviceState"]["uptimeS"] = std::to_string(static_cast<long long>(up));
    // Without a simulated boot the fixture's obstruction values stay. With a boot of 60 s, validS
    // is 0 until then and 15 at an uptime of 75 s.
    if (booting_s > 0) {
      // The sky is observed from the end of the boot on.
      Json& o = s["obstructionStats"];
      const bool booting = up < booting_s;
      o["validS"] = booting ? 0.0 : up - booting_s;
      if (booting) {
        o["fractionObstructed"] = 0.0;
        o["timeObstructed"] = 0.0;
        o["patchesValid"] = 0;
        o["avgProlongedObstructionValid"] = false;
        o["currentlyObstructed"] = false;
      }
    }
    return json::dump(j);
  }
  if (dish && name == "get_history") {
    // One sample per second since boot; the ring holds the last 900.
    const auto current = static_cast<long long>(up);
    Json h = {{"current", std::to_string(current)}};
    const char* keys[] = {"popPingLatencyMs", "popPingDropRate", "downlinkThroughputBps", "uplinkThroughputBps",
                          "powerIn"};
    for (int k = 0; k < 5; ++k) {
      Json arr = Json::array();
      for (int i = 0; i < kHistoryLength; ++i) {
        // Slot i holds the newest sample written at a count ≡ i (mod 900).
        long long written = current - 1 - ((current - 1 - i) % kHistoryLength + kHistoryLength) % kHistoryLength;
        // Unwritten slots read 0. For the others the wall time is counted back from now: sample
        // 100 of 1000 was taken at t - 899.
        arr.push_back(written < 0 || i >= current
                          ? 0.0
                          : measured(static_cast<double>(written), t - static_cast<double>(current - 1 - written), k));
      }
      h[keys[k]] = arr;
    }
    if (!options_.past_outage_cause.empty()) {
      // The dish stamps outages on the GPS clock: from 6 January 1980 and 18
      // leap seconds ahead of UTC.
      constexpr long long kGpsEpochUnixS = 315964800, kLeapS = 18;
      // The outage ends at started_, not at the last boot, so its timestamps are the same in every
      // answer and a reboot does not move it.
      const auto end_ns = duration_cast<nanoseconds>(started_.time_since_epoch()).count();
      const auto length_ns = static_cast<long long>(options_.past_outage_s * 1e9);
      const long long start_gps_ns = end_ns - length_ns - (kGpsEpochUnixS - kLeapS) * 1'000'000'000LL;
      h["outages"] = Json::array({Json{{"cause", options_.past_outage_cause},
                                       {"startTimestampNs", std::to_string(start_gps_ns)},
                                       {"durationNs", std::to_string(length_ns)},
                                       {"didSwitch", false}}});
    }
    return json::dump(Json{{"apiVersion", "41"}, {"dishGetHistory", h}});
  }
  if (!dish && name == "start_speedtest") {
    // answer_json has given up mu_ before calling here, so it can be taken again. The id goes up
    // with each start, which lets a client tell a new run from the last one.
    std::lock_guard lock(mu_);
    speedtest_started_ = steady_clock::now();
    ++speedtest_id_;
    return json::dump(Json{{"apiVersion", "41"}, {"startSpeedtest", Json::object()}});
  }
  if (!dish && name == "get_speedtest_status") {
    std::lock_guard lock(mu_);
    const double since = duration<double>(steady_clock::now() - speedtest_started_).count();
    // A run lasts 10 seconds and adds one sample per full second. After 3.7 s the download list is
    // 150, 160, 170 and the upload list 15, 16, 17. Before the first start the id is 0 and both
    // lists are empty.
    const bool running = speedtest_id_ > 0 && since < 10.0;
    Json down = Json::array(), upv = Json::array();
    for (int i = 0; speedtest_id_ > 0 && i < std::min(10, static_cast<int>(since)); ++i) {
      down.push_back(150.0 + 10.0 * i);
      upv.push_back(15.0 + i);
    }
    Json status = {{"running", running},
                   {"id", speedtest_id_},
                   {"down", {{"throughputsMbps", down}, {"err", "SPEEDTEST_ERROR_NONE"}}},
                   {"up", {{"throughputsMbps", upv}, {"err", "SPEEDTEST_ERROR_NONE"}}}};
    return json::dump(Json{{"apiVersion", "41"}, {"getSpeedtestStatus", {{"status", status}}}});
  }
  if (!dish && name == "get_status") {
    Json j = json::parse(read_fixture(FakeKind::Router, "get_status")).value();
    Json& s = j["wifiGetStatus"];
    // The three latencies come from one wave with fixed offsets, so the internet ping is always
    // 4.5 ms below the PoP ping. The simulated boot does not apply to the router.
    s["popPingLatencyMs"] = sample(t, 0) - 1.5;
    s["dishPingLatencyMs"] = 1.0 + 0.3 * wave(t, 5.0, 0.0);
    s["pingLatencyMs"] = sample(t, 0) - 6.0;
    s["popPingDropRate"] = sample(t, 1);
    s["popIpv6PingLatencyMs"] = sample(t, 0) + 0.8;
    s["dishPingDropRate5m"] = 0.0;
    s["popPingDropRate5m"] = std::max(0.0, 0.006 * wave(t, 41.0, 0.4));
    s["pingDropRate5m"] = std::max(0.0, 0.004 * wave(t, 53.0, 1.2));
    // The router seems to have been up for 250000 s when the fake starts; a reboot() brings it
    // back to that number, not to zero.
    s["deviceState"]["uptimeS"] = std::to_string(250000 + static_cast<long long>(up));
    s["ipv6WanAddresses"] = Json::array({"2001:db8:1::10", "2001:db8:1::11", "2001:db8:2::1"});
    s["secsSinceLastPublicIpv4Change"] = 86400.0 + up;
    s["noWanLink"] = false;
    s["rf2ghzStatus"] = {{"chanBusyTimeFraction", 0.31 + 0.05 * wave(t, 19.0, 0.0)},
                         {"txAirTimeFraction", 0.04},
                         {"rxAirTimeFraction", 0.07},
                         {"obssAirTimeFraction", 0.12}};
    s["rf5ghzStatus"] = {{"chanBusyTimeFraction", 0.12 + 0.04 * wave(t, 23.0, 1.0)},
                         {"txAirTimeFraction", 0.06},
                         {"rxAirTimeFraction", 0.03},
                         {"obssAirTimeFraction", 0.02}};
    s["alerts"] = {{"thermalThrottle", false}, {"lanEthSlowLink10", false},       {"lanEthSlowLink100", false},
                   {"installPending", false},  {"meshUnreliableBackhaul", false}, {"wanEthPoorConnection", false},
                   {"poeFuseBlown", false},    {"sandboxDisabled", false}};
    // Leases run out relative to now, in the router's own time format.
    auto expiry = [&](double in_s) {
      const auto at = static_cast<std::time_t>(t + in_s);
      std::tm tm{};
      gmtime_r(&at, &tm);
      char buf[40];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
      return std::string(buf);
    };
    s["dhcpServers"] = Json::array({{{"domain", "lan"},
                                     {"subnet", "192.0.2.0/24"},
                                     {"ipExhausted", false},
                                     {"leases", Json::array({{{"ipAddress", "192.0.2.10"},
                                                              {"macAddress", "02:00:00:00:00:01"},
                                                              {"hostname", "laptop"},
                                                              {"expiresTime", expiry(9000)},
                                                              {"active", true}},
                                                             {{"ipAddress", "192.0.2.11"},
                                                              {"macAddress", "02:00:00:00:00:02"},
                                                              {"hostname", "tv"},
                                                              {"expiresTime", expiry(1500)},
                                                              {"active", true}},
                                                             {{"ipAddress", "192.0.2.12"},
                                                              {"macAddress", "02:00:00:00:00:03"},
                                                              {"hostname", ""},
                                                              {"expiresTime", expiry(-600)},
                                                              {"active", false}}})}},
                                    {{"domain", "guest"},
                                     {"subnet", "198.51.100.0/24"},
                                     {"ipExhausted", false},
                                     {"leases", Json::array({{{"ipAddress", "198.51.100.20"},
                                                              {"macAddress", "02:00:00:00:00:04"},
                                                              {"hostname", "phone"},
                                                              {"expiresTime", expiry(3000)},
                                                              {"active", true}}})}}});
    return json::dump(j);
  }
  if (!dish && name == "wifi_self_test") {
    // The radio temperatures come only in the answer's free-form JSON text.
    Json temps = {{"Radio2GhzTemp", 48.0 + 3.0 * wave(t, 300.0, 0.0)},
                  {"Radio5GhzTemp", 56.0 + 4.0 * wave(t, 420.0, 1.0)},
                  {"Radio5GhzHighTemp", 52.0 + 2.0 * wave(t, 360.0, 2.0)}};
    return json::dump(Json{{"apiVersion", "41"},
                           {"wifiSelfTest", {{"selfTest", {{"totalSuccess", true}}}, {"json", json::dump(temps)}}}});
  }
  return {};
}

// The first source that has something wins: the test's own answer, live values, the computed ping,
// then the fixture. An empty result means that the device does not know the request.
std::string FakeDevice::answer_json(const std::string& name) {
  {
    // The lock covers only this lookup, because live_json takes it again for the speed test.
    std::lock_guard lock(mu_);
    if (auto it = answers_.find(name); it != answers_.end()) return it->second;
  }
  if (options_.live) {
    std::string live = live_json(name);
    if (!live.empty()) return live;
  }
  // Computed even when live is off, so repeated pings differ: between 16 and 24 ms.
  if (name == "ping_host" && options_.kind == FakeKind::Router) {
    using namespace std::chrono;
    const double t = duration<double>(steady_clock::now().time_since_epoch()).count();
    return json::dump(
        Json{{"apiVersion", "41"},
             {"pingHost", {{"result", {{"dropRate", 0}, {"latencyMs", 20.0 + 4.0 * wave(t, 7.0, 0.0)}}}}}});
  }
  return read_fixture(options_.kind, name);
}

// Turns one serialized request into reply bytes or an error status. Answers are kept as JSON and
// converted through the built-in schema at the end.
FakeDevice::HandleReply FakeDevice::handle(const std::string& request_bytes, const std::string& peer) {
  HandleReply reply;
  const auto& schema = device::builtin_schema(kind_of(options_.kind));
  auto request = schema.make("SpaceX.API.Device.Request");
  std::string name;
  // A request that cannot be parsed, or has no member set, leaves the name empty. It is still
  // recorded and can still meet a "*" fault, and otherwise ends as UNIMPLEMENTED.
  if (request->ParseFromString(request_bytes)) {
    const pb::OneofDescriptor* oneof = request->GetDescriptor()->FindOneofByName("request");
    if (const pb::FieldDescriptor* f = request->GetReflection()->GetOneofFieldDescriptor(*request, oneof))
      name = f->name();
  }
  FakeFault fault;
  bool faulted = false;
  std::optional<std::string> id, version;
  {
    std::lock_guard lock(mu_);
    // Recorded before any failure is chosen, so a test can count the attempts that failed too.
    // This block must end before answer_json, which locks mu_ itself.
    peers_.insert(peer);
    handle_calls_.push_back(name);
    id = terminal_id_;
    version = firmware_version_;
    if (fail_count_ > 0) {
      --fail_count_;
      reply.status_code = fail_code_;
      reply.status_message = fail_message_;
      // Returns before a delay is set, so these failures come at once.
      return reply;
    }
    if (auto it = faults_.find(name); it != faults_.end())
      fault = it->second, faulted = true;
    else if (auto any = faults_.find("*"); any != faults_.end())
      fault = any->second, faulted = true;
  }
  // Applies to good answers as well: a fault with only a delay gives a slow but correct reply.
  reply.delay = fault.delay;
  if (faulted && fault.status_code != 0) {
    reply.status_code = fault.status_code;
    reply.status_message = fault.status_message;
    return reply;
  }
  if (faulted && fault.garbage) {
    // The length is given explicitly and the call itself succeeds, so the client meets this fault
    // only when it reads the message.
    reply.bytes = std::string("\xff\xff\xff\xff\x0f\x08", 6);
    return reply;
  }
  if (name.empty()) {
    reply.status_code = static_cast<int>(grpc::StatusCode::UNIMPLEMENTED);
    reply.status_message = "no request member set";
    return reply;
  }
  // The router refuses this request whatever the test has set as its answer. The name was recorded
  // above, but the error message ends up without it.
  if (name == "get_location" && options_.kind == FakeKind::Router) name.clear();
  std::string text = name.empty() ? std::string() : answer_json(name);
  if (text.empty()) {
    reply.status_code = static_cast<int>(grpc::StatusCode::UNIMPLEMENTED);
    reply.status_message = "Unimplemented: " + name;
    return reply;
  }
  auto parsed = json::parse(text);
  // Text that is not JSON passes through unchanged and is reported by the conversion below.
  if (parsed.ok() && (id || version)) {
    apply_identity(parsed.value(), id, version);
    text = json::dump(parsed.value());
  }
  auto response = schema.make("SpaceX.API.Device.Response");
  // Unknown field names are an error by default, so a misspelt fixture or test answer shows up as
  // INTERNAL with its reason and is not silently dropped.
  auto status = pb::util::JsonStringToMessage(text, response.get());
  if (!status.ok()) {
    reply.status_code = static_cast<int>(grpc::StatusCode::INTERNAL);
    reply.status_message = "fake answer for " + name + " does not fit the schema: " + std::string(status.message());
    return reply;
  }
  reply.bytes = response->SerializeAsString();
  return reply;
}

// kind is "symbol" or "file". Unlike handle(), it does not look at the faults; its failures come
// from the handler or the options.
ReflectionAnswer FakeDevice::reflect(const std::string& kind, const std::string& name, const std::string& peer) {
  std::function<ReflectionAnswer(const std::string&, const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    peers_.insert(peer);
    reflection_calls_.push_back(kind + ":" + name);
    // Copied so that it runs without the lock; a handler may then call the fake's own methods.
    handler = reflection_handler_;
  }
  if (handler) return handler(kind, name);
  ReflectionAnswer answer;
  if (!options_.reflection) {
    answer.status_code = static_cast<int>(grpc::StatusCode::UNIMPLEMENTED);
    return answer;
  }
  auto files = device::files_of_descriptor_set(device::builtin_descriptor_set(kind_of(options_.kind))).value();
  std::map<std::string, const pb::FileDescriptorProto*> by_name;
  // The map points into files, which must not change or go away while it is in use.
  for (const auto& f : files) by_name[f.name()] = &f;
  std::string wanted;
  if (kind == "file") {
    wanted = name;
  } else {
    const auto& schema = device::builtin_schema(kind_of(options_.kind));
    // Only services and messages are looked up. Any other symbol leaves wanted empty and so ends
    // as not found.
    if (const pb::ServiceDescriptor* s = schema.pool->FindServiceByName(name))
      wanted = s->file()->name();
    else if (const pb::Descriptor* d = schema.pool->FindMessageTypeByName(name))
      wanted = d->file()->name();
  }
  if (!by_name.count(wanted)) {
    answer.error_code = static_cast<int>(grpc::StatusCode::NOT_FOUND);
    return answer;
  }
  std::set<std::string> sent;
  std::vector<std::string> order = {wanted};
  // Walks the imports breadth first. The list grows inside the loop, so it goes by index;
  // iterators would not survive the push_back. If A imports B and C and both import D, D is queued
  // twice but sent once.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!sent.insert(order[i]).second) continue;
    const auto* f = by_name.at(order[i]);
    answer.files.push_back(f->SerializeAsString());
    // Only the wanted file is sent then, and the client has to ask for each import by name.
    if (!options_.reflection_all_imports) break;
    for (const auto& dep : f->dependency())
      if (by_name.count(dep)) order.push_back(dep);
  }
  return answer;
}

// Both names are listed for a dish as well as for a router, even with reflection turned off in the
// options.
std::string FakeDevice::list_services_answer() const {
  talvo::fake::FakeReflectionResponse r;
  auto* list = r.mutable_list_services_response();
  list->add_service()->set_name("SpaceX.API.Device.Device");
  list->add_service()->set_name("grpc.reflection.v1alpha.ServerReflection");
  return r.SerializeAsString();
}

// Gives a port where a connection is refused. The address leaves the port at 0, so bind picks a
// free one and getsockname reads it back. The socket never listens and is closed again, so the
// port is not reserved for the caller.
int closed_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace talvo::test
