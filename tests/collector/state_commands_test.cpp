// The shared record and the thirteen commands that write or read it.
#include <gtest/gtest.h>

#include "collector/alerts.hpp"
#include "collector/commands.hpp"
#include "collector/state.hpp"
#include "common/dispatcher.hpp"
#include "sim.hpp"

namespace talvo::collector {
namespace {

using testing::stderr_of;

// Runs a command the way the tests need it: lookup by exact name, then its synchronous `body` with
// the given JSON arguments. The `Call` is a local that lives until the body has returned, so the
// `Args` built over it stays usable throughout. A command registered with a deferred body can't be
// driven through here.
common::Answer call(const std::string& name, Json args = Json::object()) {
  // Registration happens once, on first use, and later calls reuse the table. The commands write
  // to the process-wide `state()`, so what one test sets is still there for the next.
  static common::CommandTable table = [] {
    common::CommandTable t;
    register_commands(t);
    return t;
  }();
  const common::Command* c = table.find(name);
  EXPECT_NE(c, nullptr) << name;
  // EXPECT_NE records the failure but carries on, so this return is what keeps a null command from
  // being dereferenced.
  if (!c) return common::Answer::failure("missing");
  common::Call call{name, std::move(args)};
  return c->body(common::Args(call));
}

// The status is compared as exact text, so key order counts as well as values. A record nobody has
// written to gives an empty `deviceId` but a null `sessionId`. `ui_events` and the weather key
// don't appear in the status and are read directly.
TEST(CollectorState, StatusOfAFreshRecord) {
  CollectorState fresh;
  EXPECT_EQ(
      json::dump(collector_status(fresh)),
      R"({"deviceId":"","pollIntervalMs":1000,"running":false,"sessionId":null,"targetCount":0,"writeFailure":null})");
  EXPECT_TRUE(fresh.ui_events.load());
  EXPECT_FALSE(fresh.weather_key.get().has_value());
}

// The range is 500 to 5000 ms with both ends included: 499 is raised to 500 and 5001 lowered to
// 5000, while 500, 1000 and 5000 pass unchanged.
TEST(CollectorState, ClampsThePollInterval) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 500},     {499, 500},   {500, 500},    {1000, 1000},
                                                           {5000, 5000}, {5001, 5000}, {100000, 5000}};
  for (auto [in, out] : cases) EXPECT_EQ(clamp_poll_interval(in), out) << in;
}

// Two targets may share a key and still count as two, unknown fields such as `x` are skipped, and
// a null optional field is accepted. Repeating a field inside one object, leaving out `address` or
// giving it a number fails the whole text.
TEST(CollectorState, ParsesPingTargets) {
  struct Case {
    std::string text;
    bool ok;
    std::size_t count;
    std::string error_part;
  };
  const Case cases[] = {
      {"[]", true, 0, ""},
      {R"([{"key":"a","address":"1.1.1.1"},{"key":"a","address":"1.1.1.1","location":null,"service":"dns","x":1}])",
       true, 2, ""},
      {"{}", false, 0, "invalid type: map, expected a sequence"},
      {"[1]", false, 0, "invalid type: integer `1`"},
      {R"([{"key":"a"}])", false, 0, "missing field `address`"},
      {R"([{"key":"a","address":5}])", false, 0, "invalid type: integer `5`, expected a string"},
      {R"([{"key":"a","address":"x","key":"b"}])", false, 0, "duplicate field `key`"},
      {R"([] x)", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_ping_targets(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (r.ok()) {
      EXPECT_EQ(r->size(), c.count) << c.text;
    } else {
      // Searching for an empty string matches at position 0, so the case with trailing text asks
      // only for a failure, whatever its wording.
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
    }
  }
  auto r = parse_ping_targets(R"([{"key":"k","address":"a","location":"Paris","service":null}])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].location, "Paris");
  EXPECT_FALSE((*r)[0].service.has_value());
}

TEST(CollectorCommands, SettersAndTheirLines) {
  // The process's record is shared by this binary's tests: set what is read.
  EXPECT_TRUE(call("set_collector_ping_targets", {{"targetsJson", R"([{"key":"a","address":"1.1.1.1"}])"}}).ok);
  // The refused text must leave the earlier list alone. The size is therefore still 1 afterwards,
  // and the status further down reports the same count.
  auto bad = call("set_collector_ping_targets", {{"targetsJson", "{}"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value.get<std::string>().rfind("Invalid targets JSON: ", 0), 0u) << bad.value;
  EXPECT_EQ(state().ping_targets.get().size(), 1u);

  for (Json key : {Json(""), Json(nullptr)}) {
    // A key is put in place before each round; otherwise the second round would find it already
    // cleared by the first and show nothing.
    state().weather_key.set("old");
    EXPECT_TRUE(call("set_collector_weather_key", {{"apiKey", key}}).ok);
    EXPECT_FALSE(state().weather_key.get().has_value()) << key;
  }
  // A latitude without a longitude is accepted, and the missing half is stored as empty instead of
  // zero.
  EXPECT_TRUE(call("set_collector_manual_gps", {{"lat", 48.5}}).ok);
  EXPECT_EQ(state().manual_position.get().lat, 48.5);
  EXPECT_FALSE(state().manual_position.get().lon.has_value());

  EXPECT_TRUE(call("set_collector_session", {{"sessionId", "s1"}}).ok);
  auto status = call("get_collector_status");
  ASSERT_TRUE(status.ok);
  // The command answers with a string that holds JSON, not with a JSON object, so it needs a
  // second parse.
  auto parsed = Json::parse(status.value.get<std::string>());
  EXPECT_EQ(parsed["sessionId"], "s1");
  EXPECT_EQ(parsed["targetCount"], 1);
  EXPECT_TRUE(call("set_collector_session", {{"sessionId", nullptr}}).ok);
  EXPECT_FALSE(state().session_id.get().has_value());

  std::string err = stderr_of([] {
    // Muting prints only when the flag changes, so it has to start as true: the first false prints
    // the muted line, the second prints nothing, and true prints the resumed line. Stop requests
    // print each time, even with no loop started here.
    state().ui_events.store(true);
    call("set_collector_ui_events", {{"enabled", false}});
    call("set_collector_ui_events", {{"enabled", false}});
    call("set_collector_ui_events", {{"enabled", true}});
    call("set_collector_intervals", {{"pollMs", 100000}});
    call("set_collector_router_absent", {{"absent", true}});
    call("stop_collector");
    call("stop_collector");
  });
  EXPECT_EQ(err,
            "[Collector] UI events muted (window hidden)\n"
            "[Collector] UI events resumed\n"
            "[Collector] Interval updated — poll 5000ms\n"
            "[Collector] Router absent flag → true\n"
            "[Collector] Stop requested\n"
            "[Collector] Stop requested\n");
  EXPECT_EQ(state().poll_interval_ms.load(), 5000u);
  // Puts the shared flag back so that tests running later in this process don't inherit it.
  state().router_absent.store(false);

  state().flush_now.store(false);
  // Requests are a flag and not a count: three calls leave one true, which a single `exchange`
  // takes and resets.
  for (int i = 0; i < 3; ++i) call("collector_flush_now");
  EXPECT_TRUE(state().flush_now.exchange(false));
  EXPECT_FALSE(state().flush_now.load());
  call("collector_ping_now");
  EXPECT_TRUE(state().ping_now.exchange(false));
}

// The two log lines mark changes of `enabled`, not stored configs: the second config alters only
// `latencyMs` and prints nothing. The closing `{}` has no `enabled` field, which counts as off,
// hence the disabled line. The first expected line needs notifications to be off when the test
// begins.
TEST(CollectorCommands, NotificationConfigIsParsedStrictly) {
  std::string err = stderr_of([] {
    EXPECT_TRUE(call("set_collector_notifications", {{"configJson", R"({"enabled":true,"latencyMs":150})"}}).ok);
    EXPECT_TRUE(call("set_collector_notifications", {{"configJson", R"({"enabled":true,"latencyMs":120})"}}).ok);
    // In order: null for a flag, a fraction and a negative number for whole seconds, a repeated
    // key, text after the object, and an array in place of an object.
    for (const char* text :
         {R"({"enabled":null})", R"({"obstructionSustainSeconds":2.5})", R"({"latencySustainSeconds":-1})",
          R"({"enabled":true,"enabled":false})", R"({"enabled":false} [])", R"([])"}) {
      auto a = call("set_collector_notifications", {{"configJson", text}});
      EXPECT_FALSE(a.ok) << text;
      EXPECT_EQ(a.value.get<std::string>().rfind("Bad notification config: ", 0), 0u) << a.value;
    }
    EXPECT_TRUE(call("set_collector_notifications", {{"configJson", "{}"}}).ok);
  });
  EXPECT_EQ(err, "[Notify] Threshold notifications enabled\n[Notify] Threshold notifications disabled\n");
}

}  // namespace
}  // namespace talvo::collector
