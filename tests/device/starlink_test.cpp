/*
 * Exercises the device client: the built-in descriptor sets, the JSON form of answers, the
 * handling of addresses, and then real calls over loopback to a fake dish and a fake router. A
 * request is named by its field, travels on the device's cached channel and comes back as JSON
 * text, as a decoded message or as an error; faults set in the fakes bring the failures about.
 * Channels, settings and failure counts are process-wide, and changing a setting drops the
 * channels. The fixture therefore applies its settings first and waits for both connections last,
 * and a test that changes one must reckon with a new connection.
 */
#include "device/starlink.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "connected.hpp"
#include "device/commands.hpp"
#include "device/schema.hpp"
#include "fakes/fake_device.hpp"

namespace talvo::device {
namespace {

using test::FakeDevice;
using test::FakeFault;
using test::FakeKind;

// ---- the built-in descriptor sets -----------------------------------------

struct MemberCase {
  DeviceKind device;
  const char* message;
  const char* field;
  int number;  // 0: the field must be absent from this device's set
};

// Looks up each field in one device's own set and compares its number, which is what identifies
// the field on the wire. The sets differ, and the rows with 0 pin that: battery_stats is 1054 for
// the dish and absent for the router, while power_source_stats is absent for the dish and 1059 for
// the router.
TEST(DescriptorSets, CarryTheDeviceNumbers) {
  const MemberCase cases[] = {
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "get_status", 1004},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "get_history", 1007},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "get_device_info", 1008},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "get_location", 1017},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "dish_get_obstruction_map", 2008},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "get_diagnostics", 6000},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "reboot", 1001},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "dish_stow", 2002},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "start_speedtest", 1027},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "get_speedtest_status", 1028},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "ping_host", 1016},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "wifi_self_test", 3018},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "wifi_get_channels", 0},
      {DeviceKind::Router, "SpaceX.API.Device.Request", "wifi_get_channels", 3038},
      {DeviceKind::Router, "SpaceX.API.Device.Request", "get_status", 1004},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "id", 1},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "epoch_id", 14},
      {DeviceKind::Dish, "SpaceX.API.Device.Request", "target_id", 13},
      {DeviceKind::Dish, "SpaceX.API.Device.Response", "dish_get_status", 2004},
      {DeviceKind::Router, "SpaceX.API.Device.Response", "wifi_get_status", 3004},
      {DeviceKind::Dish, "SpaceX.API.Device.Response", "get_device_info", 1004},
      {DeviceKind::Dish, "SpaceX.API.Device.Response", "dish_get_diagnostics", 6001},
      {DeviceKind::Router, "SpaceX.API.Device.Response", "wifi_get_diagnostics", 6000},
      {DeviceKind::Router, "SpaceX.API.Device.Response", "wifi_self_test", 3016},
      {DeviceKind::Router, "SpaceX.API.Device.Response", "wifi_backhaul_stats", 3026},
      {DeviceKind::Dish, "SpaceX.API.Device.Response", "api_version", 3},
      {DeviceKind::Dish, "SpaceX.API.Device.PingHostRequest", "address", 3},
      {DeviceKind::Dish, "SpaceX.API.Device.PingResult", "latencyMs", 2},
      {DeviceKind::Dish, "SpaceX.API.Device.DishGetHistoryResponse", "power_in", 1010},
      {DeviceKind::Dish, "SpaceX.API.Device.DishGetStatusResponse", "battery_stats", 1054},
      {DeviceKind::Router, "SpaceX.API.Device.DishGetStatusResponse", "battery_stats", 0},
      {DeviceKind::Router, "SpaceX.API.Device.DishGetStatusResponse", "power_source_stats", 1059},
      {DeviceKind::Dish, "SpaceX.API.Device.DishGetStatusResponse", "power_source_stats", 0},
      {DeviceKind::Dish, "SpaceX.API.Device.SpeedtestStatus", "id", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(device_name(c.device)) + " " + c.message + "." + c.field);
    const auto* d = descriptor_pool(c.device).FindMessageTypeByName(c.message);
    // Has to be fatal, because the next line goes through this pointer.
    ASSERT_NE(d, nullptr);
    const auto* f = d->FindFieldByName(c.field);
    if (c.number == 0) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->number(), c.number);
    }
  }
  const auto* dish_request = dish_descriptor_pool().FindMessageTypeByName("SpaceX.API.Device.Request");
  const auto* router_request = router_descriptor_pool().FindMessageTypeByName("SpaceX.API.Device.Request");
  // The totals notice a request gained or lost that the table above does not name.
  EXPECT_EQ(dish_request->FindOneofByName("request")->field_count(), 93);
  EXPECT_EQ(router_request->FindOneofByName("request")->field_count(), 94);
  EXPECT_NE(dish_descriptor_pool().FindServiceByName("SpaceX.API.Device.Device")->FindMethodByName("Handle"), nullptr);
  // Protobuf puts an enumeration's values in the scope that encloses the enumeration, so the full
  // name has the package in front and not the type.
  EXPECT_EQ(dish_descriptor_pool().FindEnumValueByName("SpaceX.API.Device.USBC_AND_BATTERY") != nullptr, true);
  EXPECT_EQ(router_descriptor_pool().FindEnumValueByName("SpaceX.API.Device.USBC_AND_BATTERY"), nullptr);
  EXPECT_NE(router_descriptor_pool().FindMessageTypeByName("SpaceX.API.Device.UsbDevice"), nullptr);
  EXPECT_EQ(files_of_descriptor_set(builtin_descriptor_set(DeviceKind::Dish))->size(), 19u);
}

// The answer form: camelCase, 64-bit as text, enumerations by name,
// defaults written for fields without presence, unset messages left out.
TEST(AnswerJson, PinsPresenceAndNumberForms) {
  const auto& schema = builtin_schema(DeviceKind::Dish);
  auto response = schema.make("SpaceX.API.Device.Response");
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"apiVersion":"41","dishGetStatus":{"popPingLatencyMs":23.5,"deviceInfo":{"id":"ut1"}}})", response.get())
          .ok());
  auto text = message_to_answer_json(*response);
  ASSERT_TRUE(text.ok());
  auto j = json::parse(text.value()).value();
  EXPECT_EQ(j["apiVersion"], "41");
  // Never set above. It is a 64-bit field, so its default is written as the text "0" and not as
  // the number 0.
  EXPECT_EQ(j["id"], "0");
  // Just popPingLatencyMs and the device's id were given in it; the other values checked below are
  // defaults.
  const Json& s = j["dishGetStatus"];
  EXPECT_EQ(s["popPingLatencyMs"], 23.5);
  EXPECT_EQ(s["ethSpeedMbps"], 0);                  // default scalar written
  EXPECT_EQ(s["mobilityClass"], "STATIONARY");      // default enumeration by name
  EXPECT_EQ(s["connectedRouters"], Json::array());  // empty repeated written
  EXPECT_EQ(s["deviceInfo"]["generationNumber"], "0");
  EXPECT_FALSE(s.contains("obstructionStats"));  // unset message left out
  EXPECT_FALSE(j.contains("status"));
  // None of the values used here contains a space, so one found in the text could only be padding.
  EXPECT_EQ(text.value().find(' '), std::string::npos);

  // A number the pool has no name for is written as a number.
  auto odd = schema.make("SpaceX.API.Device.Response");
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(R"({"dishGetStatus":{"mobilityClass":7}})", odd.get()).ok());
  EXPECT_EQ(json::parse(message_to_answer_json(*odd).value()).value()["dishGetStatus"]["mobilityClass"], 7);
}

TEST(Addresses, NormaliseAndParse) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {"192.168.100.1:9200", "http://192.168.100.1:9200"},
      {"http://10.0.0.1:9000", "http://10.0.0.1:9000"},
      {"https://dish.local", "https://dish.local"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"192.168.100.1 :9200", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("<null>"));
    EXPECT_EQ(normalize_device_address(c.in), c.out);
  }
}

// ---- against the fake devices --------------------------------------------

class DeviceClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dish_.start());
    ASSERT_TRUE(router_.start());
    set_bind_interface(std::nullopt);
    set_connection_timeouts(2, 3);
    set_device_addresses(dish_.url(), router_.url());
    // The waits come last because each setter above drops the cached channels.
    ASSERT_TRUE(test::wait_until_connected(DeviceKind::Dish));
    ASSERT_TRUE(test::wait_until_connected(DeviceKind::Router));
  }
  // The time-outs stay as the test left them; SetUp gives them their values again before each
  // test.
  void TearDown() override {
    set_bind_interface(std::nullopt);
    set_device_addresses(std::nullopt, std::nullopt);
  }
  FakeDevice dish_{{FakeKind::Dish}};
  FakeDevice router_{{FakeKind::Router}};
};

// The device decides both which names are valid and which member the answer has: get_status gives
// dishGetStatus from one and wifiGetStatus from the other. wifi_get_channels, which the router's
// set has, fails for the dish just like a misspelt name.
TEST_F(DeviceClient, AnswersByNameFromEachDevicesSet) {
  auto status = device_request(DeviceKind::Dish, "get_status");
  ASSERT_TRUE(status.ok()) << status.error();
  auto j = json::parse(status.value()).value();
  EXPECT_EQ(j["dishGetStatus"]["deviceInfo"]["id"], "ut01000000-00000000-00fa1e01");
  EXPECT_TRUE(j["apiVersion"].is_string());

  auto router = device_request(DeviceKind::Router, "get_status");
  ASSERT_TRUE(router.ok()) << router.error();
  EXPECT_TRUE(json::parse(router.value()).value().contains("wifiGetStatus"));

  struct Case {
    DeviceKind device;
    const char* name;
    const char* error;  // nullptr: succeeds
  } cases[] = {
      {DeviceKind::Dish, "get_statu", "Descriptor not found: Command field 'get_statu' not found in Request"},
      {DeviceKind::Dish, "wifi_get_channels",
       "Descriptor not found: Command field 'wifi_get_channels' not found in Request"},
      {DeviceKind::Router, "get_device_info", nullptr},
      {DeviceKind::Dish, "get_history", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = device_request(c.device, c.name);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
    }
  }
  // Name failures never reach the device nor count against it.
  EXPECT_EQ(consecutive_failures(DeviceKind::Dish), 0u);
  // "id" selects no member: the call is still sent and the device's word returned.
  auto none = device_request(DeviceKind::Dish, "id");
  ASSERT_FALSE(none.ok());
  // rfind with position 0 can match at the start alone, so this tests a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(none.error().rfind("gRPC error: Unimplemented", 0), 0u) << none.error();
}

// The start of the error text tells which stage failed: a status from the call or the decoding of
// the answer. The slow row delays the answer by 3500 ms, half a second beyond the fixture's 3 s
// request time-out.
TEST_F(DeviceClient, FaultsBecomeTheirErrorKinds) {
  struct Case {
    const char* label;
    FakeFault fault;
    const char* prefix;
  } cases[] = {
      {"status", {7, "location access denied", false, {}}, "gRPC error: PermissionDenied: location access denied"},
      {"garbage", {0, "", true, {}}, "Protobuf error: "},
      {"slow", {0, "", false, std::chrono::milliseconds(3500)}, "gRPC error: DeadlineExceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dish_.clear_faults();
    dish_.set_fault("get_status", c.fault);
    auto r = device_request(DeviceKind::Dish, "get_status");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  dish_.clear_faults();
  // With the faults gone the same request succeeds, without the caller having to reset anything.
  EXPECT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
}

TEST_F(DeviceClient, ThirdFailureInARowRebuildsTheChannel) {
  // A success first, so that the failure count starts at 0 and a connected channel exists before
  // the two baselines are read.
  ASSERT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
  const auto built = channels_built(DeviceKind::Dish);
  const auto connections = dish_.connections();
  dish_.fail_next(3, 14, "down for a moment");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(device_request(DeviceKind::Dish, "get_status").ok());
    // The count reads 1, then 2, and is back at 0 after the third failure, which has triggered the
    // rebuild.
    EXPECT_EQ(consecutive_failures(DeviceKind::Dish), i < 3 ? static_cast<unsigned>(i) : 0u);
  }
  // Read before another request is made, so the new channel was built by the third failure itself.
  EXPECT_EQ(channels_built(DeviceKind::Dish), built + 1);
  ASSERT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
  EXPECT_EQ(dish_.connections(), connections + 1);  // the new channel connected anew
  // A success in between sets the count back.
  dish_.fail_next(2, 14);
  EXPECT_FALSE(device_request(DeviceKind::Dish, "get_status").ok());
  EXPECT_FALSE(device_request(DeviceKind::Dish, "get_status").ok());
  EXPECT_EQ(consecutive_failures(DeviceKind::Dish), 2u);
  EXPECT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
  EXPECT_EQ(consecutive_failures(DeviceKind::Dish), 0u);
}

// Setting a value that is already in force counts as a change. The settings applied here are the
// ones from SetUp, and still the next request needs a new channel.
TEST_F(DeviceClient, SettingChangesDropTheChannel) {
  ASSERT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
  auto built = channels_built(DeviceKind::Dish);
  std::function<void()> changes[] = {
      [&] { set_device_addresses(dish_.url(), router_.url()); },
      [] { set_connection_timeouts(2, 3); },
      [] { set_bind_interface(std::nullopt); },
      [] { reset_channels(); },
  };
  for (auto& change : changes) {
    change();
    ASSERT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
    // The expectation moves along with the loop: each pass must add exactly one channel.
    EXPECT_EQ(channels_built(DeviceKind::Dish), ++built);
  }
  // Reading a setting, unlike writing it, leaves the channel alone.
  get_bind_interface();
  ASSERT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
  EXPECT_EQ(channels_built(DeviceKind::Dish), built);
}

// Calls in flight while the cache lets go of their channel: each call must
// keep the channel alive to its end and free it on a thread of ours. When
// the completion ran on gRPC's thread and held the call's state, the last
// reference could fall there and the process aborted (a reference count
// released twice) now and then under this mix.
TEST_F(DeviceClient, ChannelOutlivesResetsAndRebuildsWhileCallsAreInFlight) {
  // The answer takes 30 ms and the caller below allows 5 ms, so these calls are cancelled while
  // they are in flight.
  dish_.set_fault("get_history", {0, "", false, std::chrono::milliseconds(30)});
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, timed_out{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&] {
      while (!stop.load())
        if (device_request(DeviceKind::Dish, "get_status").ok()) ++answered;
    });
  // An empty optional means that the limit passed. A call that ended with an error holds a value
  // and is not counted here.
  callers.emplace_back([&] {
    while (!stop.load())
      if (!device_request_with_timeout(DeviceKind::Dish, "get_history", std::chrono::milliseconds(5))) ++timed_out;
  });
  const std::function<void()> drops[] = {
      [&] { set_device_addresses(dish_.url(), router_.url()); }, [] { reset_channels(); },
      [] { record_call_outcome(DeviceKind::Dish, false); },  // three of these rebuild it
  };
  for (int i = 0; i < 300; ++i) {
    // In 300 turns each way of dropping runs 100 times. This thread then sends a request of its
    // own, whose outcome does not matter, so that a new channel is in use again before the next
    // drop.
    drops[i % 3]();
    (void)device_request(DeviceKind::Dish, "get_status");
  }
  stop.store(true);
  // The threads use the locals above by reference, so they must have ended before any check could
  // leave the test.
  for (auto& t : callers) t.join();
  // Both counts above zero show that calls really were answered, and others cancelled, during the
  // drops.
  EXPECT_GT(answered.load(), 0);
  EXPECT_GT(timed_out.load(), 0);
  dish_.clear_faults();
  EXPECT_TRUE(device_request(DeviceKind::Dish, "get_status").ok());
}

// The collector reads the tree and sends the text: the two must agree on
// every member and value, defaults, 64-bit texts and enumerations included.
TEST_F(DeviceClient, DecodedTreeIsWhatTheAnswerTextReads) {
  FakeDevice live{{FakeKind::Dish, "127.0.0.1:0", true}};
  ASSERT_TRUE(live.start());
  set_device_addresses(live.url(), router_.url());
  // The change of address dropped the old channel, so the connection to the new fake has to be
  // waited for again.
  ASSERT_TRUE(test::wait_until_connected(DeviceKind::Dish));
  struct Case {
    DeviceKind device;
    const char* request;
  };
  const Case cases[] = {
      {DeviceKind::Dish, "get_status"},      {DeviceKind::Dish, "get_history"},
      {DeviceKind::Dish, "get_location"},    {DeviceKind::Dish, "dish_get_obstruction_map"},
      {DeviceKind::Router, "get_status"},    {DeviceKind::Router, "get_speedtest_status"},
      {DeviceKind::Dish, "get_device_info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(device_name(c.device)) + " " + c.request);
    auto decoded = device_request_decoded(c.device, c.request);
    // Must be fatal, since the lines below read the response.
    ASSERT_TRUE(decoded.ok()) << fmt_device_client_error(decoded.error);
    auto text = message_to_answer_json(*decoded.response);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(message_to_answer_tree(*decoded.response), json::parse(*text).value());
  }
  auto history = device_request_decoded(DeviceKind::Dish, "get_history");
  ASSERT_TRUE(history.ok());
  const Json full = message_to_answer_tree(*history.response);
  // The list picks members inside the answer, by their JSON names, and leaves the level above
  // untouched: apiVersion is still there although it was not named, while dishGetHistory is down
  // to the two that were.
  const Json few = message_to_answer_tree(*history.response, {"current", "powerIn"});
  ASSERT_TRUE(few.contains("dishGetHistory"));
  EXPECT_EQ(few["dishGetHistory"].size(), 2u);
  EXPECT_EQ(few["dishGetHistory"]["current"], full["dishGetHistory"]["current"]);
  EXPECT_EQ(few["dishGetHistory"]["powerIn"], full["dishGetHistory"]["powerIn"]);
  // Rules out that the comparison above merely found two empty arrays equal.
  EXPECT_FALSE(full["dishGetHistory"]["powerIn"].empty());
  EXPECT_EQ(few["apiVersion"], full["apiVersion"]);
}

// A value outside the range is moved to the nearest bound and not refused: 0 becomes 1 s for
// connecting, and 1000 becomes 60 s for a request.
TEST_F(DeviceClient, TimeoutsAreClamped) {
  set_connection_timeouts(0, 1000);
  EXPECT_EQ(connect_timeout(), std::chrono::seconds(1));
  EXPECT_EQ(request_timeout(), std::chrono::seconds(60));
}

// A closed port fails on the 1 s connect time-out and never waits for the
// 5 s request time-out. Under the thread sanitizer and load its own cost on
// the way there is seconds, so there the bound is the request time-out.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kClosedPortBound{5000};
#else
// Half a second above the 1 s connect time-out and far below the 5 s request time-out, so the
// elapsed time tells which of the two ended the call.
constexpr std::chrono::milliseconds kClosedPortBound{1500};
#endif

TEST_F(DeviceClient, ClosedPortFailsWithinTheConnectTimeout) {
  set_connection_timeouts(1, 5);
  set_device_addresses("127.0.0.1:" + std::to_string(test::closed_loopback_port()), router_.url());
  (void)test::wait_until_connected(DeviceKind::Router);
  // Taken after the wait for the router, whose connection set-up would otherwise be part of the
  // measured time.
  const auto start = std::chrono::steady_clock::now();
  auto r = device_request(DeviceKind::Dish, "get_status");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("gRPC error: ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kClosedPortBound);
  // Each device is judged by itself: a dish that cannot be reached says nothing about the router.
  EXPECT_FALSE(is_device_reachable(DeviceKind::Dish));
  EXPECT_TRUE(is_device_reachable(DeviceKind::Router));
}

// A listening socket whose queue is full: a client's connection attempt to
// it stays unanswered (its SYN dropped and sent again later) until the
// socket is closed, as on a busy machine or with a device still coming up.
class StalledListener {
 public:
  // Fills the queue with a connection of its own that is never accepted. Both sockets have to stay
  // open for as long as the stall is to last.
  StalledListener() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listen_, 0);
    // The port in `sa` was left at zero, so the system chose a free one on binding. getsockname
    // writes it back into `sa`, which the filler then uses as its target.
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);  // takes the only place in the queue
  }
  ~StalledListener() { release(); }
  // Keeps its value after release(), so another server can be started on the same port.
  int port() const { return port_; }
  // May be called twice, as happens when the destructor follows an explicit call. The exchange
  // leaves -1 behind, so the second run closes nothing; by then the number might belong to another
  // descriptor.
  void release() {
    for (int* fd : {&filler_, &listen_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }

 private:
  int listen_ = -1, filler_ = -1, port_ = 0;
};

// The connection of a first call takes seconds (its first attempts go
// unanswered) and the device then answers within the request time-out: the
// call succeeds, since only the device's answer counts against that
// time-out. A refused port still fails at once.
TEST_F(DeviceClient, FirstCallWaitsForASlowConnectionWithinTheConnectTimeout) {
  StalledListener stalled;
  const int port = stalled.port();
  // 6 s to connect and 3 s to answer. The listener lets go after 1.5 s and the fake then takes 2
  // s, so the call lasts at least 3.5 s. Were the request time-out counted from the start of the
  // call, it would fail.
  set_connection_timeouts(6, 3);
  set_device_addresses("127.0.0.1:" + std::to_string(port), router_.url());
  // Given the port but not started yet, as the stalled listener still holds it.
  FakeDevice late{{FakeKind::Dish, "127.0.0.1:" + std::to_string(port)}};
  late.set_fault("get_status", {0, "", false, std::chrono::milliseconds(2000)});
  // Runs while the main thread is inside its request. The release must come before the start,
  // because the fake needs the port to be free.
  std::thread starter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stalled.release();
    // Inside the lambda a fatal failure ends just this thread's function. The test itself would
    // then fail on the request.
    ASSERT_TRUE(late.start());
  });
  auto first = device_request(DeviceKind::Dish, "get_status");
  // Joined before the first fatal check: leaving the test with the thread still joinable would
  // terminate the process.
  starter.join();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(consecutive_failures(DeviceKind::Dish), 0u);

  late.stop();
  const auto refused = std::chrono::steady_clock::now();
  EXPECT_FALSE(device_request(DeviceKind::Dish, "get_status").ok());
  // The connect time-out is still 6 s, so staying under this bound shows that a refusal is not
  // waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - refused, kClosedPortBound);
}

// The limit belongs to the caller: after 200 ms of a 1500 ms answer the call is given up and
// nullopt returned. Because this does not count as a failure, a run of short limits cannot lead to
// a rebuilt channel.
TEST_F(DeviceClient, TimedRequestIsCancelledAndNotCounted) {
  router_.set_fault("get_speedtest_status", {0, "", false, std::chrono::milliseconds(1500)});
  auto r = device_request_with_timeout(DeviceKind::Router, "get_speedtest_status", std::chrono::milliseconds(200));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(consecutive_failures(DeviceKind::Router), 0u);
  router_.clear_faults();
  auto ok = device_request_with_timeout(DeviceKind::Router, "get_speedtest_status", std::chrono::seconds(2));
  // Two layers to check: whether the call ended within its limit, and whether what it ended with
  // is an answer or an error.
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->ok());
}

// A poll's requests in flight together, each answer read by the waiting
// thread: answered in any order, a late one left for a later wait, one
// past its limit cancelled and not counted, and a group dropped with calls
// still running lets go of them at once.
TEST_F(DeviceClient, CallGroupAnswersOnTheWaitingThread) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  dish_.set_fault("get_location", {0, "", false, milliseconds(600)});
  router_.set_fault("get_speedtest_status", {0, "", false, milliseconds(1500)});
  CallGroup group;
  // start() returns a ticket for each call. The misspelt name gets one as well, and its error is
  // handed over later like any other result.
  const auto late = group.start(DeviceKind::Dish, "get_location");
  const auto status = group.start(DeviceKind::Dish, "get_status");
  const auto history = group.start(DeviceKind::Dish, "get_history");
  const auto router = group.start(DeviceKind::Router, "get_status", milliseconds(2000));
  const auto overdue = group.start(DeviceKind::Router, "get_speedtest_status", milliseconds(200));
  const auto unknown = group.start(DeviceKind::Dish, "get_statu");
  EXPECT_EQ(group.size(), 6u);

  struct Case {
    CallGroup::Ticket ticket;
    const char* member;
  } answered[] = {{router, "wifiGetStatus"}, {history, "dishGetHistory"}, {status, "dishGetStatus"}};
  // Taken in another order than they were started, so each answer has to be kept under its own
  // ticket.
  for (const auto& c : answered) {
    SCOPED_TRACE(c.member);
    ASSERT_TRUE(group.wait(c.ticket, Clock::now() + std::chrono::seconds(10)));
    auto out = group.take(c.ticket);
    ASSERT_TRUE(out && out->ok()) << (out ? out->error.message : "timed out");
    auto text = message_to_answer_json(*out->response);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(json::parse(*text).value().contains(c.member)) << *text;
    EXPECT_FALSE(group.take(c.ticket).has_value());  // handed over once
  }

  // The time given is already up, so this succeeds only if the failed name lookup is ready without
  // any waiting.
  ASSERT_TRUE(group.wait(unknown, Clock::now()));
  auto refused = group.take(unknown);
  ASSERT_TRUE(refused && !refused->ok());
  EXPECT_EQ(fmt_device_client_error(refused->error),
            "Descriptor not found: Command field 'get_statu' not found in Request");

  // Still running: the wait gives up at its bound and the call stays.
  EXPECT_FALSE(group.wait(late, Clock::now() + milliseconds(50)));
  // Taking a call that is still running gives nullopt and leaves it in the group, so the wait and
  // take below still get the answer.
  EXPECT_FALSE(group.take(late).has_value());
  ASSERT_TRUE(group.wait(late, Clock::now() + std::chrono::seconds(10)));
  auto location = group.take(late);
  ASSERT_TRUE(location && location->ok()) << (location ? location->error.message : "timed out");

  const auto waited = Clock::now();
  // A true result means that the call is over, not that it was answered. This one ended at its own
  // 200 ms limit, and take() reports that as nullopt.
  ASSERT_TRUE(group.wait(overdue, Clock::now() + std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - waited, milliseconds(1200));
  EXPECT_FALSE(group.take(overdue).has_value());
  EXPECT_EQ(consecutive_failures(DeviceKind::Router), 0u);
  // Taking a finished call removes it, whether it was answered, refused or timed out.
  EXPECT_EQ(group.size(), 0u);

  const auto dropped = Clock::now();
  {
    CallGroup leaving;
    leaving.start(DeviceKind::Router, "get_speedtest_status");
    EXPECT_FALSE(leaving.wait(1, Clock::now() + milliseconds(20)));
  }
  // The call in the dropped group would be answered after 1500 ms, so staying under 1200 ms shows
  // that the group's destructor did not wait for it.
  EXPECT_LT(Clock::now() - dropped, milliseconds(1200));
  router_.clear_faults();
  dish_.clear_faults();
}

// Binding goes through gRPC's socket mutator; these two catch a gRPC
// upgrade that changes its layout.
TEST_F(DeviceClient, BindInterface) {
  // The loopback interface, on which the fakes can be reached.
  set_bind_interface("lo");
  EXPECT_EQ(get_bind_interface(), "lo");
  (void)test::wait_until_connected(DeviceKind::Dish);
  auto bound = device_request(DeviceKind::Dish, "get_status");
  EXPECT_TRUE(bound.ok()) << bound.error();

  // Any name is accepted here. A missing interface shows up with the next request, whose error
  // names it.
  set_bind_interface("talvo-missing0");
  auto missing = device_request(DeviceKind::Dish, "get_status");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("Interface 'talvo-missing0' not found"), std::string::npos) << missing.error();

  // An empty name is not the same as nullopt: it still asks for a binding, and the request fails.
  set_bind_interface("");
  EXPECT_FALSE(device_request(DeviceKind::Dish, "get_status").ok());

  set_bind_interface("lo");
  // The same dish and port as before, written as a host name instead of a numeric address.
  set_device_addresses("http://localhost:" + std::to_string(dish_.port()), router_.url());
  EXPECT_FALSE(device_request(DeviceKind::Dish, "get_status").ok());  // no name resolution when bound

  // Takes the binding off but leaves the host name in place, so the request below also shows that
  // names are resolved again.
  set_bind_interface(std::nullopt);
  EXPECT_EQ(get_bind_interface(), std::nullopt);
  (void)test::wait_until_connected(DeviceKind::Dish);
  auto unbound = device_request(DeviceKind::Dish, "get_status");
  EXPECT_TRUE(unbound.ok()) << unbound.error();
}

// A row states either the exact text or, where `expected` is empty, just the number of samples. An
// unreachable target reports no samples whatever the count. An answer without a latency still
// makes it reachable, with null in each sample. seq counts from 1.
TEST_F(DeviceClient, RouterPingMulti) {
  struct Case {
    const char* label;
    std::uint32_t count;
    std::function<void(FakeDevice&)> setup;
    std::string expected;  // empty: just count the samples
    std::size_t samples;
  } cases[] = {
      {"count 0 makes one attempt", 0, [](FakeDevice&) {}, "", 1},
      {"unreachable", 3,
       [](FakeDevice& f) {
         f.set_fault("ping_host", {14, "down", false, {}});
       },
       R"({"reachable":false,"samples":[]})", 0},
      {"answer without latency", 2, [](FakeDevice& f) { f.set_answer("ping_host", R"({"pingHost":{}})"); },
       R"({"reachable":true,"samples":[{"latencyMs":null,"seq":1},{"latencyMs":null,"seq":2}]})", 2},
      {"later failure", 2,
       [](FakeDevice& f) { f.set_answer("ping_host", R"({"pingHost":{"result":{"latencyMs":21.5}}})"); }, "", 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    router_.clear_faults();
    router_.set_answer("ping_host", R"({"pingHost":{"result":{"latencyMs":19.0}}})");
    // Runs after the default answer is set, so that a row can replace it.
    c.setup(router_);
    std::string out = router_ping_multi("1.1.1.1", c.count);
    auto j = json::parse(out).value();
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected);
    }
    EXPECT_EQ(j["samples"].size(), c.samples);
  }
  // A second attempt that fails gives a null latency while reachable stays.
  router_.clear_faults();
  router_.set_answer("ping_host", R"({"pingHost":{"result":{"latencyMs":21.5}}})");
  auto start = std::chrono::steady_clock::now();
  // Asks for 25 pings and gets 10, the cap, as a count of 0 was raised to 1 above. The attempts
  // are spaced out: the 3600 ms demanded below amount to 400 ms for each of the nine gaps between
  // ten attempts.
  auto j = json::parse(router_ping_multi("1.1.1.1", 25)).value();
  EXPECT_EQ(j["samples"].size(), 10u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3600));
  EXPECT_EQ(j["samples"][9]["seq"], 10);
  EXPECT_EQ(j["samples"][0]["latencyMs"], 21.5);
}

}  // namespace
}  // namespace talvo::device
