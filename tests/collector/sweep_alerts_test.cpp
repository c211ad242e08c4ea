// The ping sweep and the threshold alerts.
#include <gtest/gtest.h>

#include "collector/alerts.hpp"
#include "collector/ping_sweep.hpp"
#include "sim.hpp"

namespace talvo::collector {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::Sim;
using testing::stderr_of;

// One requested sweep over three targets, with the middle one failing. A failure must neither end
// the sweep nor lose its place: it gets its own row between the other two, and the rows carry the
// same timestamp.
TEST(PingSweep, EveryTargetInOrderWithOneTimestamp) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  sim.st.session_id.set("s1");
  sim.st.ping_targets.set({{"cf", "1.1.1.1", "Sydney", "Cloudflare"},
                           {"down", "10.255.255.1", std::nullopt, std::nullopt},
                           {"g", "8.8.8.8", std::nullopt, "Google"}});
  sim.ports.ping = [](const std::string& address, std::chrono::milliseconds deadline) {
    EXPECT_EQ(deadline, 10s);
    // A default `PingOutcome` stands for a failed ping: no success and no latency, which the event
    // shows as null and not as 0.
    if (address == "10.255.255.1") return PingOutcome{};
    return PingOutcome{address == "1.1.1.1" ? 12.5 : 20.0, true};
  };
  Driver d(sim);
  // Asking for a sweep makes a single pass enough; without the request it would start only after a
  // simulated minute.
  sim.st.ping_now.store(true);
  d.pass();
  ASSERT_EQ(d.loop.sweep->buffer.size(), 3u);
  const auto& b = d.loop.sweep->buffer;
  EXPECT_EQ(b[0].target_key, "cf");
  EXPECT_EQ(b[1].target_key, "down");
  EXPECT_FALSE(b[1].latency_ms.has_value());
  EXPECT_FALSE(b[1].success);
  EXPECT_EQ(b[0].timestamp, b[2].timestamp);
  EXPECT_EQ(b[2].session_id, "s1");
  ASSERT_EQ(sim.count("collector:ping"), 1u);
  // The payload is JSON text inside a JSON string, so it is parsed before its entries can be
  // compared.
  Json event = Json::parse(sim.events.back().payload.get<std::string>());
  EXPECT_EQ(event[1].dump(), R"({"address":"10.255.255.1","key":"down","latencyMs":null,"location":null,)"
                             R"("service":null,"success":false,"timestamp":)" +
                                 std::to_string(b[0].timestamp) + "}");
  EXPECT_EQ(event[0]["latencyMs"], 12.5);
  // The session id goes into the buffered rows but is left out of what the event carries.
  EXPECT_FALSE(event[0].contains("sessionId"));
}

TEST(PingSweep, WhenASweepStarts) {
  struct Case {
    std::string name;
    bool offline;
    bool targets;
    bool in_flight;
    std::chrono::milliseconds run;
    bool ping_now;
    int sweeps;
  };
  const Case cases[] = {
      {"every minute", false, true, false, 60s, false, 1},
      {"not before the minute", false, true, false, 59'900ms, false, 0},
      {"on request", false, true, false, 100ms, true, 1},
      {"offline", true, true, false, 60s, true, 0},
      {"no targets", false, false, false, 60s, true, 0},
      {"one in flight", false, true, true, 60s, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    if (c.targets) sim.st.ping_targets.set({{"k", "1.1.1.1", std::nullopt, std::nullopt}});
    int sweeps = 0;
    sim.ports.ping = [&](const std::string&, std::chrono::milliseconds) {
      // This counts pings, which equals the number of sweeps because a case has at most one
      // target.
      ++sweeps;
      return PingOutcome{5.0, true};
    };
    // The dish requests fail as well, in keeping with the offline flag that is set on the loop
    // below.
    if (c.offline) sim.dish = [](std::string_view) -> Result<std::string> { return fail("down"); };
    Driver d(sim);
    d.loop.offline = c.offline;
    // Set by hand, with no real sweep behind it to clear it, so it holds back new sweeps for the
    // whole simulated minute.
    d.loop.sweep->in_flight.store(c.in_flight);
    if (c.ping_now) sim.st.ping_now.store(true);
    stderr_of([&] { d.run_for(c.run); });
    EXPECT_EQ(sweeps, c.sweeps);
    EXPECT_FALSE(sim.st.ping_now.load());  // a request is consumed either way
  }
}

// The sweep shares its buffer and flags with the loop through a shared pointer, so it can finish
// after the loop has gone. With `alive` false its results are dropped, with no row and no event,
// yet `in_flight` must still go back to false.
TEST(PingSweep, AnEndedLoopKeepsNothingOfALateSweep) {
  Sim sim;
  auto shared = std::make_shared<SweepShared>();
  shared->in_flight.store(true);
  shared->alive.store(false);
  sim.ports.ping = [](const std::string&, std::chrono::milliseconds) { return PingOutcome{1.0, true}; };
  ping_sweep(sim.st, sim.ports, shared, {{"k", "1.1.1.1", std::nullopt, std::nullopt}}, std::nullopt);
  EXPECT_TRUE(shared->buffer.empty());
  EXPECT_FALSE(shared->in_flight.load());
  EXPECT_EQ(sim.count("collector:ping"), 0u);
}

// The check doesn't stop the test on bad text, so a default config is returned instead of
// dereferencing a failed result.
NotifyConfig config_of(const std::string& text) {
  auto c = parse_notify_config(text);
  EXPECT_TRUE(c.ok()) << c.error();
  return c.ok() ? *c : NotifyConfig{};
}

// Each case feeds timed samples to one `Alerts` object, so a step depends on the steps before it.
// The times are plain numbers handed to the evaluation, which lets an hour's cool-down be tested
// without waiting.
TEST(Alerts, EdgeCasesInSimulatedTime) {
  // The last piece uses the delimiter `x` because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  const std::string texts = R"("offlineText":{"title":"Connection lost","body":"Dish offline"},)"
                            R"("onlineText":{"title":"Connection restored","body":"Dish back online"},)"
                            R"("obstructionText":{"title":"High obstruction","body":"Obstruction at {value}"},)"
                            R"x("latencyText":{"title":"High latency","body":"Latency at {value} ms ({value})"})x";
  // The sample holds obstruction in percent, latency in ms and whether the dish is connected. An
  // empty `shown` is an expectation too: nothing may appear at that step.
  struct Step {
    std::int64_t at_s;
    AlertSample sample;
    std::vector<std::string> shown;  // "title|body"
  };
  struct Case {
    std::string name;
    std::string config;
    std::vector<Step> steps;
  };
  // The first sample only sets the baseline. With a 5 s confirmation, a return at second 1 is
  // announced at 6, and a new outage at 3 alerts again although the return at 2 was still
  // unconfirmed. A high value needs one sample to start its run and a later one to fire, even with
  // sustain 0. The limit itself counts as high: 0% against a limit of 0 starts at 5 and fires at
  // 6.
  const Case cases[] = {
      {"disabled changes nothing",
       R"({"enabled":false,"connectivityOffline":true,)" + texts + "}",
       {{0, {0, 0, true}, {}}, {1, {0, 0, false}, {}}}},
      {"first samples raise nothing; confirmation 5 s",
       R"({"enabled":true,"connectivityOffline":true,"connectivityOnline":true,"onlineConfirmSeconds":5,)" + texts +
           "}",
       {{0, {0, 0, false}, {}},
        {1, {0, 0, true}, {}},
        {2, {0, 0, true}, {}},
        {6, {0, 0, true}, {"Connection restored|Dish back online"}},
        {7, {0, 0, false}, {"Connection lost|Dish offline"}}}},
      {"outage while confirming alerts again",
       R"({"enabled":true,"connectivityOffline":true,"onlineConfirmSeconds":5,)" + texts + "}",
       {{0, {0, 0, true}, {}},
        {1, {0, 0, false}, {"Connection lost|Dish offline"}},
        {2, {0, 0, true}, {}},
        {3, {0, 0, false}, {"Connection lost|Dish offline"}}}},
      {"sustain 0 fires on the second sample; rounding",
       R"({"enabled":true,"latencyHigh":true,"latencyMs":150,)" + texts + "}",
       {{0, {0, 187.5, true}, {}},
        {1, {0, 187.5, true}, {"High latency|Latency at 188 ms (188)"}},
        {2, {0, 190, true}, {}},
        {3, {0, 100, true}, {}},
        {4, {0, 187.4, true}, {}},
        {5, {0, 187.4, true}, {"High latency|Latency at 187 ms (187)"}}}},
      {"obstruction sustain and a 60-minute cool-down",
       R"({"enabled":true,"obstructionHigh":true,"obstructionPercent":10,"obstructionSustainSeconds":300,)"
       R"("obstructionCooldownMinutes":60,)" +
           texts + "}",
       {{0, {12, 0, true}, {}},
        {299, {12, 0, true}, {}},
        {300, {12, 0, true}, {"High obstruction|Obstruction at 12%"}},
        {600, {12, 0, true}, {}},
        {1200, {5, 0, true}, {}},
        {1201, {12, 0, true}, {}},
        {1500, {12, 0, true}, {}},
        {3899, {12, 0, true}, {}},
        {3900, {12, 0, true}, {"High obstruction|Obstruction at 12%"}},
        {4000, {12, 0, true}, {}}}},
      {"a value the dish has not measured ends a run and never starts one",
       R"({"enabled":true,"obstructionHigh":true,"obstructionPercent":0,"latencyHigh":true,"latencyMs":150,)" + texts +
           "}",
       {{0, {std::nullopt, std::nullopt, true}, {}},
        {1, {std::nullopt, std::nullopt, true}, {}},
        {2, {std::nullopt, 190, true}, {}},
        {3, {std::nullopt, std::nullopt, true}, {}},
        {4, {std::nullopt, 190, true}, {}},
        {5, {0, 190, true}, {"High latency|Latency at 190 ms (190)"}},
        {6, {0, std::nullopt, true}, {"High obstruction|Obstruction at 0%"}}}},
      {"suppressed alerts are consumed",
       R"({"enabled":true,"onlyWhenInactive":true,"windowActive":true,"obstructionHigh":true,)"
       R"("obstructionPercent":10,)" +
           texts + "}",
       {{0, {23.4, 0, true}, {}}, {1, {23.4, 0, true}, {}}, {2, {23.4, 0, true}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, so no run, cool-down or connection state leaks into the next.
    Alerts a;
    store_notify_config(a, config_of(c.config));
    // In the cool-down case the alert fires at 300 and stays silent at 600, since that run has
    // already fired. The drop at 1200 ends the run and a new one starts at 1201. It has lasted its
    // 300 s by 1501, but the 60 minutes since the first alert end at 300 + 3600 = 3900, so 3899 is
    // still silent.
    for (const auto& step : c.steps) {
      std::vector<std::string> shown;
      std::string err = stderr_of([&] {
        // Steps are given in seconds and the evaluation takes milliseconds. The callback only
        // records, so `shown` holds exactly what this one step raised.
        evaluate_alerts(a, step.sample, step.at_s * 1000,
                        [&](const std::string& t, const std::string& b) { shown.push_back(t + "|" + b); });
      });
      EXPECT_EQ(shown, step.shown) << "at " << step.at_s;
      for (const auto& s : shown) {
        // Splits the recorded pair again to rebuild the log line. This works because no title in
        // the table contains a bar.
        auto bar = s.find('|');
        EXPECT_NE(err.find("[Notify] Sent: " + s.substr(0, bar) + " — " + s.substr(bar + 1) + "\n"), std::string::npos);
      }
    }
  }
}

// The run starts at 0 and comes due at 1000 ms, where the active window suppresses it but still
// uses it up. Storing a config without that restriction keeps the progress of the run, so the same
// 20% at 2000 ms shows nothing.
TEST(Alerts, LaterWindowStateDoesNotReplayASuppressedAlert) {
  Alerts a;
  store_notify_config(a, config_of(R"({"enabled":true,"onlyWhenInactive":true,"windowActive":true,)"
                                   R"("obstructionHigh":true,"obstructionPercent":10})"));
  int shown = 0;
  auto show = [&](const std::string&, const std::string&) { ++shown; };
  evaluate_alerts(a, {20, 0, true}, 0, show);
  evaluate_alerts(a, {20, 0, true}, 1000, show);
  store_notify_config(a, config_of(R"({"enabled":true,"obstructionHigh":true,"obstructionPercent":10})"));
  stderr_of([&] { evaluate_alerts(a, {20, 0, true}, 2000, show); });
  EXPECT_EQ(shown, 0);
}

// Each `{value}` in the body is replaced, not just the first, and a body without one is returned
// unchanged.
TEST(Alerts, MessageFormatting) {
  EXPECT_EQ(format_alert_message({"T", "no placeholder"}, "5").body, "no placeholder");
  EXPECT_EQ(format_alert_message({"T", "{value} and {value}"}, "5").body, "5 and 5");
  EXPECT_EQ(format_alert_message({"T", "{value}"}, "").title, "T");
}

}  // namespace
}  // namespace talvo::collector
