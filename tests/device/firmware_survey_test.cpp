/*
 * Checks the firmware survey, which fetches a device's schema, sends a chosen part of the requests
 * in it and gathers the answers in one JSON report. The pure steps come first: choosing a mode by
 * request name, reducing an answer to its shape, fingerprinting a schema and redacting secrets.
 * The rest builds whole reports against a fake dish and a fake router and reads each report
 * together with the calls the fakes recorded. The schema cache outlives a test, so the fixture
 * clears it before and after; a schema left behind could spare the next test its reflection
 * exchange and upset the call counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <google/protobuf/descriptor.pb.h>

#include "common/json.hpp"
#include "connected.hpp"
#include "device/commands.hpp"
#include "device/firmware_reflect.hpp"
#include "device/schema.hpp"
#include "fakes/fake_device.hpp"

namespace talvo::device {
namespace {

using test::FakeDevice;
using test::FakeKind;
using test::ReflectionAnswer;

// ---- pure parts -------------------------------------------------------------

struct ModeCase {
  DeviceKind device;
  const char* name;
  // Full keeps the whole answer, Structure just its skeleton, and Skip means that the request is
  // not sent.
  SurveyMode mode;
};

// The first matching step decides: a hard word gives Skip, the device's allow list gives Full, a
// getter without a deny word gives Structure, and what is left is skipped. So
// wifi_get_update_status is skipped although it contains "_get_", and get_speedtest_status is Full
// for the router, which lists it, but Skip for the dish, where its deny word counts.
TEST(SurveyFilter, HardWordsAllowListsAndGetterRule) {
  const ModeCase cases[] = {
      // Allow lists are exact; a listed name passes although it holds a deny word.
      {DeviceKind::Router, "get_speedtest_status", SurveyMode::Full},
      {DeviceKind::Dish, "get_speedtest_status", SurveyMode::Skip},
      {DeviceKind::Router, "wifi_get_ping_metrics", SurveyMode::Full},
      {DeviceKind::Router, "wifi_self_test", SurveyMode::Full},
      {DeviceKind::Dish, "wifi_self_test", SurveyMode::Skip},
      {DeviceKind::Dish, "get_status", SurveyMode::Full},
      {DeviceKind::Dish, "dish_get_obstruction_map", SurveyMode::Full},
      // The getter rule: "get_" at the start or "_get_" inside, no deny word.
      {DeviceKind::Dish, "get_ping", SurveyMode::Skip},
      {DeviceKind::Dish, "get_radio_stats", SurveyMode::Structure},
      {DeviceKind::Router, "get_radio_stats", SurveyMode::Structure},
      {DeviceKind::Router, "wifi_get_channels", SurveyMode::Structure},
      {DeviceKind::Dish, "dish_get_emc", SurveyMode::Full},
      {DeviceKind::Router, "dish_get_emc", SurveyMode::Structure},
      {DeviceKind::Dish, "get_log", SurveyMode::Skip},
      {DeviceKind::Dish, "get_heap_dump", SurveyMode::Skip},
      {DeviceKind::Dish, "forget_status", SurveyMode::Skip},  // "get_" not at the start
      {DeviceKind::Dish, "status", SurveyMode::Skip},
      // Hard words come first, allow lists notwithstanding.
      {DeviceKind::Dish, "reboot", SurveyMode::Skip},
      {DeviceKind::Dish, "dish_stow", SurveyMode::Skip},
      {DeviceKind::Router, "wifi_get_update_status", SurveyMode::Skip},
      {DeviceKind::Dish, "factory_reset", SurveyMode::Skip},
      // Case-sensitive word tests.
      {DeviceKind::Dish, "get_Reboot_info", SurveyMode::Structure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(device_name(c.device)) + " " + c.name);
    EXPECT_EQ(survey_mode(c.device, c.name), c.mode);
  }
}

// A scalar becomes the empty value of its type, an object keeps its keys, and an array is cut down
// to the skeleton of its first element. For [[1,2],"a"] that element is [1,2], which itself
// becomes [0], so the result is [[0]] and the string leaves no trace.
TEST(SurveyValues, SkeletonKeepsTheShapeOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"null", "null"},
      {"true", "false"},
      {"-3.5", "0"},
      {"\"x\"", "\"\""},
      {"[]", "[]"},
      {"[[1,2],\"a\"]", "[[0]]"},
      {R"({"a":[4,5],"b":"text","c":{"d":true}})", R"({"a":[0],"b":"","c":{"d":false}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Compared as text, so the written form of a number counts and not just its value.
    EXPECT_EQ(json::dump(answer_skeleton(json::parse(c.in).value())), json::dump(json::parse(c.out).value()));
  }
}

// Twelve digits are the first six of the digest's 32 bytes. "abc" is a standard SHA-256 test
// input, and its digest starts with ba7816bf8f01.
TEST(SurveyValues, FingerprintIsTwelveHexDigitsOfSha256) {
  EXPECT_EQ(schema_fingerprint(""), "e3b0c44298fc");
  EXPECT_EQ(schema_fingerprint("abc"), "ba7816bf8f01");
}

// A secret word has to stand by itself in the name, not merely occur among its letters. client_key
// and apiKeys are secret, while monkey, hotkeyCount and keyboardLayout hold "key" inside a longer
// word, and bypassMode holds "pass" in the same way.
TEST(SurveyValues, SecretMemberNames) {
  const struct {
    const char* name;
    bool secret;
  } cases[] = {
      {"clientKey", true},    {"client_key", true},      {"password", true},
      {"wifiPassword", true}, {"passphrase", true},      {"wpaPassphrase", true},
      {"psk", true},          {"sharedSecret", true},    {"apiKeys", true},
      {"key", true},          {"keyboardLayout", false}, {"monkey", false},
      {"ssid", false},        {"bypassMode", false},     {"hotkeyCount", false},
      {"countryCode", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_secret_member_name(c.name), c.secret);
  }
}

// Secrets lie directly in an object, in an object within an array, and one array deeper still.
// Just the value is replaced and the member stays, so the report still shows that the device has
// one. keyInfo pins that an object under such a name comes through with its content.
TEST(SurveyValues, RedactsSecretsAtAnyDepth) {
  const Json in = json::parse(R"({"wifiGetConfig":{"wifiConfig":{"clientKey":"c2VjcmV0","ssid":"Home",
      "networks":[{"password":"hunter2","basicServiceSets":[{"psk":"p","band":"RF_5GHZ"}]}],
      "keyInfo":{"id":7}}}})")
                      .value();
  const Json expected = json::parse(R"({"wifiGetConfig":{"wifiConfig":{"clientKey":"[REDACTED]","ssid":"Home",
      "networks":[{"password":"[REDACTED]","basicServiceSets":[{"psk":"[REDACTED]","band":"RF_5GHZ"}]}],
      "keyInfo":{"id":7}}}})")
                            .value();
  // Whole trees are compared, so a member that was dropped or altered without being secret fails
  // the test too.
  EXPECT_EQ(redact_secrets(in), expected);
}

// ---- against the fake devices -------------------------------------------------

std::string builtin_fingerprint(DeviceKind device) {
  // Takes the path from files to canonical form to hash without a device. A complete reflected
  // schema and the bundled one both have to arrive at this value.
  return schema_fingerprint(canonical_descriptor_set(files_of_descriptor_set(builtin_descriptor_set(device)).value()));
}

std::vector<std::string> strings_of(const Json& array) {
  std::vector<std::string> out;
  for (const auto& v : array) out.push_back(v.get<std::string>());
  return out;
}

class FirmwareSurvey : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_schema_cache();
    ASSERT_TRUE(dish_.start());
    ASSERT_TRUE(router_.start());
    set_bind_interface(std::nullopt);
    set_connection_timeouts(2, 3);
    set_device_addresses(dish_.url(), router_.url());
    // Both waits follow the last setter, because changing the interface, the time-outs or the
    // addresses drops the cached channels.
    ASSERT_TRUE(test::wait_until_connected(DeviceKind::Dish));
    ASSERT_TRUE(test::wait_until_connected(DeviceKind::Router));
  }
  void TearDown() override {
    set_device_addresses(std::nullopt, std::nullopt);
    clear_schema_cache();
  }

  // Every name of the schema stands in exactly one list, in schema order.
  static void expect_partition(const Json& lists, DeviceKind device) {
    // Joins the four lists and compares them with the schema's request names. Duplicates survive
    // the sorting, so a name that stands in two lists fails just as a missing one does.
    std::vector<std::string> all;
    for (const char* key : {"called", "errored", "skipped", "structure_only"}) {
      // A fatal failure in here leaves this helper alone; the calling test goes on with its next
      // line.
      ASSERT_TRUE(lists.contains(key)) << key;
      for (auto& n : strings_of(lists[key])) all.push_back(n);
    }
    auto names = request_member_names(*builtin_schema(device).pool);
    std::sort(all.begin(), all.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(all, names);
  }

  FakeDevice dish_{{FakeKind::Dish}};
  FakeDevice router_{{FakeKind::Router}};
};

// A device that serves every file of the built-in set (not only what its
// service imports) yields the built-in fingerprint.
ReflectionAnswer every_builtin_file(DeviceKind device) {
  ReflectionAnswer a;
  auto files = files_of_descriptor_set(builtin_descriptor_set(device));
  for (const auto& f : files.value()) a.files.push_back(f.SerializeAsString());
  return a;
}

TEST_F(FirmwareSurvey, ReflectedSchemasMatchTheBuiltInFingerprints) {
  // Any query is answered with the complete set. The fake's own answer holds what the service
  // imports, which may be fewer files and would then give another fingerprint.
  dish_.set_reflection_handler([](auto&, auto&) { return every_builtin_file(DeviceKind::Dish); });
  router_.set_reflection_handler([](auto&, auto&) { return every_builtin_file(DeviceKind::Router); });
  const Json report = build_firmware_report(true, true);
  EXPECT_EQ(report["schema"]["source"], "reflected");
  EXPECT_EQ(report["schema"]["dish"], builtin_fingerprint(DeviceKind::Dish));
  EXPECT_EQ(report["schema"]["router"], builtin_fingerprint(DeviceKind::Router));
  EXPECT_NE(report["schema"]["dish"], report["schema"]["router"]);
  expect_partition(report["commands"]["dish"], DeviceKind::Dish);
  expect_partition(report["commands"]["router"], DeviceKind::Router);

  const auto dish_called = strings_of(report["commands"]["dish"]["called"]);
  const auto dish_skipped = strings_of(report["commands"]["dish"]["skipped"]);
  const auto router_called = strings_of(report["commands"]["router"]["called"]);
  auto has = [](const std::vector<std::string>& v, const char* n) { return std::count(v.begin(), v.end(), n) == 1; };
  EXPECT_TRUE(has(dish_called, "get_status"));
  EXPECT_TRUE(has(dish_called, "get_device_info"));
  EXPECT_TRUE(has(dish_skipped, "reboot"));
  EXPECT_TRUE(has(dish_skipped, "dish_stow"));
  EXPECT_TRUE(has(dish_skipped, "get_ping"));
  // The per-device allow list carried through to a real survey: the same request is skipped on the
  // dish and called on the router.
  EXPECT_TRUE(has(dish_skipped, "get_speedtest_status"));
  EXPECT_TRUE(has(router_called, "get_speedtest_status"));
  EXPECT_TRUE(has(router_called, "wifi_get_config"));

  // Whole answers in full mode, failures with their reason.
  EXPECT_EQ(report["dish"]["get_device_info"]["getDeviceInfo"]["deviceInfo"]["softwareVersion"], "2026.06.12.mr81164");
  // A request that failed keeps its entry, with the reason in place of an answer. The fake has no
  // answer for this one unless a test sets it.
  EXPECT_EQ(report["dish"]["get_radio_stats"]["_error"], "Unimplemented");
  // A skipped request, unlike a failed one, leaves no entry at all.
  EXPECT_FALSE(report["dish"].contains("reboot"));

  // The Wi-Fi client key never leaves the back end; the rest of the answer does.
  const Json& config = report["router"]["wifi_get_config"]["wifiGetConfig"]["wifiConfig"];
  EXPECT_EQ(config["clientKey"], "[REDACTED]");
  EXPECT_EQ(config["countryCode"], "DE");
  // Searches the text of the whole report for the raw value, so a copy under some other member
  // would be found as well.
  EXPECT_EQ(json::dump(report).find("c2VjcmV0LWNsaWVudC1rZXk="), std::string::npos);

  // One exchange per device: the fake returns every import at once.
  EXPECT_EQ(dish_.reflection_calls(), std::vector<std::string>{"symbol:SpaceX.API.Device.Device"});
}

// Both fakes refuse reflection but still answer ordinary requests. The survey therefore runs to
// its end on the built-in schemas, and the log names each device that fell back together with the
// reason.
TEST_F(FirmwareSurvey, WithoutReflectionFallsBackToTheBuiltInSets) {
  FakeDevice plain_dish{{FakeKind::Dish, "127.0.0.1:0", false, /*reflection=*/false}};
  FakeDevice plain_router{{FakeKind::Router, "127.0.0.1:0", false, /*reflection=*/false}};
  ASSERT_TRUE(plain_dish.start());
  ASSERT_TRUE(plain_router.start());
  set_device_addresses(plain_dish.url(), plain_router.url());

  testing::internal::CaptureStderr();
  const Json report = build_firmware_report(true, true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report["schema"]["source"], "bundled");
  EXPECT_EQ(report["schema"]["dish"], builtin_fingerprint(DeviceKind::Dish));
  EXPECT_EQ(report["schema"]["router"], builtin_fingerprint(DeviceKind::Router));
  EXPECT_NE(log.find("[FirmwareReport] Dish reflection failed (Unimplemented), using the bundled schema\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[FirmwareReport] Router reflection failed (Unimplemented), using the bundled schema\n"),
            std::string::npos)
      << log;
  expect_partition(report["commands"]["router"], DeviceKind::Router);
  // Redaction works on the answer and does not depend on where the schema came from.
  EXPECT_EQ(report["router"]["wifi_get_config"]["wifiGetConfig"]["wifiConfig"]["clientKey"], "[REDACTED]");
}

// One word describes the source for the whole report. It is "reflected" when each surveyed device
// gave its schema; a device that was not surveyed does not count against it. One fallback among
// two devices is enough for "bundled", and so is surveying no device.
TEST_F(FirmwareSurvey, SourceAndMembersFollowTheSurveyedDevices) {
  FakeDevice plain_router{{FakeKind::Router, "127.0.0.1:0", false, /*reflection=*/false}};
  ASSERT_TRUE(plain_router.start());

  const Json none = build_firmware_report(false, false);
  // With nothing surveyed the members are still there, empty or null, so a reader need not test
  // for their presence.
  EXPECT_EQ(json::dump(none),
            R"({"commands":{},"dish":{},"router":{},"schema":{"dish":null,"router":null,"source":"bundled"}})");

  const Json router_only = build_firmware_report(false, true);
  EXPECT_EQ(router_only["schema"]["source"], "reflected");
  EXPECT_TRUE(router_only["schema"]["dish"].is_null());
  EXPECT_FALSE(router_only["commands"].contains("dish"));
  EXPECT_TRUE(router_only["commands"].contains("router"));
  EXPECT_TRUE(router_only["dish"].empty());
  // A device left out of the survey is not contacted at all, not even for its version.
  EXPECT_TRUE(dish_.reflection_calls().empty());
  EXPECT_TRUE(dish_.handle_calls().empty());

  // Another version, so that the router's reflected schema is not cached.
  plain_router.set_firmware_version("2026.01.01.other");
  set_device_addresses(dish_.url(), plain_router.url());
  // Keeps the expected fallback message out of the test's output.
  testing::internal::CaptureStderr();
  const Json mixed = build_firmware_report(true, true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(mixed["schema"]["source"], "bundled");
}

// The firmware version decides whether a cached schema may be used again. Two surveys of
// fw-cache-1 need one exchange between them, and the second still reports "reflected", since that
// is how the cached schema was obtained.
TEST_F(FirmwareSurvey, SecondSurveyOfTheSameVersionUsesTheCache) {
  dish_.set_firmware_version("fw-cache-1");
  const Json first = build_firmware_report(true, false);
  const Json second = build_firmware_report(true, false);
  EXPECT_EQ(dish_.reflection_calls().size(), 1u);
  EXPECT_EQ(second["schema"]["source"], "reflected");
  EXPECT_EQ(first["schema"]["dish"], second["schema"]["dish"]);
  // A direct fetch goes past the cache and costs an exchange of its own. That is why the count
  // further down is 3: the first survey, this fetch, and the survey of fw-cache-2.
  auto fetched = reflect_device_schema(DeviceKind::Dish);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(first["schema"]["dish"], schema_fingerprint(fetched.value().canonical));

  // A new version is reflected again.
  dish_.set_firmware_version("fw-cache-2");
  build_firmware_report(true, false);
  EXPECT_EQ(dish_.reflection_calls().size(), 3u);

  // get_device_info is asked for the version and again as a surveyed request.
  const auto calls = dish_.handle_calls();
  // Three surveys with two such calls each make six.
  EXPECT_GE(std::count(calls.begin(), calls.end(), "get_device_info"), 6);
}

// A deadline of 0 ms has passed before the first surveyed request. The report is still complete in
// form: get_status is recorded as DeadlineExceeded without having been sent.
TEST_F(FirmwareSurvey, PastTheReportDeadlineNothingIsSent) {
  SurveyLimits limits;
  limits.report_deadline = std::chrono::milliseconds{0};
  const Json report = build_firmware_report(true, false, limits);
  EXPECT_TRUE(report["commands"]["dish"]["called"].empty());
  EXPECT_TRUE(report["commands"]["dish"]["structure_only"].empty());
  EXPECT_EQ(report["dish"]["get_status"]["_error"], "DeadlineExceeded");
  // Only the version query reached the device.
  EXPECT_EQ(dish_.handle_calls(), std::vector<std::string>{"get_device_info"});
}

// Nothing listens on the dish's port, so the version query, the reflection and the surveyed
// requests all fail. A report comes out nevertheless, with the built-in schema and the reason
// under the request.
TEST_F(FirmwareSurvey, DeviceThatDoesNotAnswerIsRecordedNotFailed) {
  set_device_addresses("127.0.0.1:" + std::to_string(test::closed_loopback_port()), router_.url());
  testing::internal::CaptureStderr();
  const Json report = build_firmware_report(true, false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report["schema"]["source"], "bundled");
  EXPECT_EQ(report["schema"]["dish"], builtin_fingerprint(DeviceKind::Dish));
  EXPECT_TRUE(report["commands"]["dish"]["called"].empty());
  EXPECT_EQ(report["dish"]["get_status"]["_error"], "Unavailable");
  EXPECT_NE(log.find("[FirmwareReport] Dish reflection failed (Unavailable)"), std::string::npos) << log;
}

// Both names pass by the getter rule alone. Without the answer set here get_radio_stats would fail
// as Unimplemented and be listed under "errored" instead.
TEST_F(FirmwareSurvey, GettersOffTheAllowListKeepOnlyTheirShape) {
  dish_.set_answer("get_radio_stats", R"({"apiVersion":"41","getRadioStats":{}})");
  router_.set_answer("wifi_get_channels", R"({"apiVersion":"41"})");
  const Json report = build_firmware_report(true, true);
  const auto structure = strings_of(report["commands"]["dish"]["structure_only"]);
  EXPECT_NE(std::find(structure.begin(), structure.end(), "get_radio_stats"), structure.end());
  // Every value gone, the keys kept: the string becomes "", numbers 0.
  EXPECT_EQ(report["dish"]["get_radio_stats"]["apiVersion"], "");
  EXPECT_TRUE(report["dish"]["get_radio_stats"]["getRadioStats"].is_object());
  const auto router_structure = strings_of(report["commands"]["router"]["structure_only"]);
  EXPECT_NE(std::find(router_structure.begin(), router_structure.end(), "wifi_get_channels"), router_structure.end());
}

// The survey's own limit on a call, and an answer slower than it. On a
// loaded two-core machine a quick answer alone took longer than half a
// second, and under the thread sanitizer it takes longer still, so there
// both are four times as long.
#if defined(__SANITIZE_THREAD__)
constexpr int kTimeScale = 4;
#else
constexpr int kTimeScale = 1;
#endif
// 1500 ms against 2500 ms, or 6000 ms against 10000 ms under the thread sanitizer. Scaling both
// keeps the slow answer past the limit in either build.
constexpr std::chrono::milliseconds kSurveyLimit{1'500 * kTimeScale};
constexpr std::chrono::milliseconds kSlowerThanTheLimit{2'500 * kTimeScale};

// Calls the survey's single-request function directly. The reason is the bare status name; the
// device's own message, "denied" in the first row, does not appear in it. The last row fails on
// the name, before any fault could matter.
TEST_F(FirmwareSurvey, RequestFailuresBecomeTheirReasons) {
  const struct {
    const char* what;
    // Its members in order: status code, status message, whether to answer with undecodable bytes,
    // and a delay.
    test::FakeFault fault;
    const char* request;
    const char* reason;
  } cases[] = {
      {"status", {7, "denied", false, {}}, "get_status", "PermissionDenied"},
      {"undecodable answer", {0, "", true, {}}, "get_status", "DataLoss"},
      {"slow answer", {0, "", false, kSlowerThanTheLimit}, "get_status", "DeadlineExceeded"},
      {"member the schema lacks", {}, "no_such_request", "NotFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fault stays set in the fake until it is cleared, so each row begins by removing the one
    // before.
    dish_.clear_faults();
    dish_.set_fault(c.request, c.fault);
    auto got = survey_handle_call(builtin_schema(DeviceKind::Dish), DeviceKind::Dish, c.request, kSurveyLimit);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.reason);
  }
  dish_.clear_faults();
  // No limit is passed here, so the function's default applies.
  auto ok = survey_handle_call(builtin_schema(DeviceKind::Dish), DeviceKind::Dish, "get_status");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(json::parse(ok.value()).value().contains("dishGetStatus"));
}

// Reaches the survey the way a caller of the command does: the body is looked up by name in the
// table and run with JSON arguments. The answer is one string holding the report, not a JSON
// object.
TEST_F(FirmwareSurvey, CommandAnswersTheReportAsText) {
  common::CommandTable table;
  register_firmware_commands(table);
  const common::Command* command = table.find("collect_firmware_report");
  ASSERT_NE(command, nullptr);
  auto run = [&](const Json& args) {
    // Lives until the body has returned, so the Args built on it can be read during the whole run.
    common::Call call;
    call.name = "collect_firmware_report";
    call.payload = args;
    return command->body(common::Args(call));
  };

  const common::Answer answer = run(Json{{"dish", false}, {"router", true}});
  ASSERT_TRUE(answer.ok) << answer.value;
  ASSERT_TRUE(answer.value.is_string());
  const std::string text = answer.value.get<std::string>();
  const Json report = json::parse(text).value();
  EXPECT_EQ(json::dump(report), text);  // compact, keys sorted at every depth
  EXPECT_EQ(report["schema"]["source"], "reflected");
  EXPECT_EQ(report["router"]["wifi_get_config"]["wifiGetConfig"]["wifiConfig"]["clientKey"], "[REDACTED]");

  // Both arguments are required and must be booleans. The first row leaves out "router", and in
  // the second the text "yes" is not converted. Either gives an answer that is not ok.
  for (const Json& bad : {Json{{"dish", true}}, Json{{"dish", "yes"}, {"router", false}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(run(bad).ok);
  }
}

}  // namespace
}  // namespace talvo::device
