// The dish poll, offline probing and the router request, in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "sim.hpp"
#include "support/test_support.hpp"

namespace talvo::collector {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::Sim;
using testing::stderr_of;

// Takes any request name, so a fake can answer the requests its test is about and pass the rest
// here.
Result<std::string> refuse(std::string_view) { return fail("gRPC error: connection refused"); }

// One poll of the given status and history answers.
struct OnePoll {
  Sim sim;
  std::vector<std::optional<std::string>> states;
  std::vector<GlanceSample> points;
  // The constructor does all the work: it wires the fakes, runs one simulated second, which holds
  // exactly one poll, and keeps the results for the test to read. The terminal id is set
  // beforehand, so the poll does not have to identify the terminal first.
  OnePoll(std::string status, std::string history = R"({"dishGetHistory":{}})") {
    sim.st.device_id.set("ut-term-a");
    // Both texts are captured by value because the parameters end with the constructor, while sim
    // keeps the function for as long as the object lives.
    sim.dish = [status, history](std::string_view req) -> Result<std::string> {
      if (req == "get_status") return status;
      if (req == "get_history") return history;
      return refuse(req);
    };
    // The callback holds this, so an object of this type must stay where it was built: in a copy
    // it would still write to the first one's vectors.
    sim.ports.glance.on_sample = [this](const GlanceSample& p, const std::optional<std::string>& s) {
      points.push_back(p);
      states.push_back(s);
    };
    Driver d(sim);
    stderr_of([&] { d.run_for(1000ms); });
    // A fatal assertion cannot be used in a constructor, so a missing sample is only reported here
    // and the next line has to guard the access. The sample is copied out because the driver and
    // its loop end with the constructor.
    EXPECT_EQ(d.loop.telemetry.size(), 1u);
    if (!d.loop.telemetry.empty()) sample = d.loop.telemetry[0];
  }
  TelemetrySample sample;
};

TEST(DishPoll, ReadsTheSampleWithItsRulesForMissingValues) {
  struct Case {
    std::string name;
    Json status;
    std::optional<double> download, obstruction;
    std::optional<std::int64_t> satellites;
    std::string state;
  };
  // Missing values differ by kind: throughput falls back to 0, while obstruction and satellites
  // stay absent. A member of the wrong type counts as missing, so the text "9" gives way to the
  // snake-case 5e6, read as 5.0, and 12.5 satellites are dropped rather than rounded. The fraction
  // 0.25 becomes 25 percent. A disablement outranks an obstruction, but the code OKAY is no
  // disablement.
  const Case cases[] = {
      {"no throughput", {{"dishGetStatus", {{"popPingLatencyMs", 20}}}}, 0.0, std::nullopt, std::nullopt, "ONLINE"},
      {"snake case, text number ignored",
       {{"dish_get_status",
         {{"downlinkThroughputBps", "9"}, {"downlink_throughput_bps", 5e6}, {"gps_stats", {{"gps_sats", 12}}}}}},
       5.0,
       std::nullopt,
       12,
       "ONLINE"},
      {"fractional satellites", {{"gpsStats", {{"gpsSats", 12.5}}}}, 0.0, std::nullopt, std::nullopt, "ONLINE"},
      {"obstructed",
       {{"dishGetStatus", {{"obstructionStats", {{"fractionObstructed", 0.25}, {"currentlyObstructed", true}}}}}},
       0.0,
       25.0,
       std::nullopt,
       "OBSTRUCTED"},
      {"blocked beats obstructed",
       {{"dishGetStatus", {{"disablementCode", "BLOCKED"}, {"obstructionStats", {{"currentlyObstructed", true}}}}}},
       0.0,
       std::nullopt,
       std::nullopt,
       "DISABLED"},
      {"okay is not disabled",
       {{"dishGetStatus", {{"disablementCode", "OKAY"}}}},
       0.0,
       std::nullopt,
       std::nullopt,
       "ONLINE"},
      {"rebooting from the stats",
       {{"dishGetStatus", {{"softwareUpdateStats", {{"softwareUpdateState", "REBOOTING"}}}}}},
       0.0,
       std::nullopt,
       std::nullopt,
       "REBOOTING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnePoll p(c.status.dump());
    EXPECT_EQ(p.sample.download, c.download);
    // No case names an uplink figure, so the fallback to 0 is checked on every one of them.
    EXPECT_EQ(p.sample.upload, 0.0);
    EXPECT_EQ(p.sample.obstruction, c.obstruction);
    EXPECT_EQ(p.sample.satellites, c.satellites);
    ASSERT_EQ(p.states.size(), 1u);
    EXPECT_EQ(p.states[0], c.state);
  }
}

// A booting dish answers with every member, but what it has not measured
// yet reads -1 (latency), 0 s of observation (obstruction) or an empty or
// zero power history: the sample and the popover's point carry none of them.
TEST(DishPoll, WhatTheDishHasNotMeasuredIsAbsentNotAValue) {
  struct Case {
    std::string name;
    Json status;
    std::string history;
    std::optional<double> latency, obstruction, power;
  };
  const Json booting_obstruction = {{"fractionObstructed", 0}, {"validS", 0}, {"currentlyObstructed", false}};
  // validS decides whether a fraction counts. At 0 or -2 nothing was observed and even 0.5 is
  // dropped; at 1200.5 a fraction of 0.0 is a real measurement and must stay 0.0, not absent;
  // without the member the fraction is taken as it is, 0.1 giving 10.0.
  const Case cases[] = {
      {"booting",
       {{"dishGetStatus", {{"popPingLatencyMs", -1}, {"obstructionStats", booting_obstruction}}}},
       R"({"dishGetHistory":{"current":"3","powerIn":[0,0,0]}})",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"no latency member, no power history",
       {{"dishGetStatus", {{"obstructionStats", {{"fractionObstructed", 0.5}, {"validS", -2}}}}}},
       R"({"dishGetHistory":{"current":"3"}})",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"measured",
       {{"dishGetStatus",
         {{"popPingLatencyMs", 31.5}, {"obstructionStats", {{"fractionObstructed", 0.0}, {"validS", 1200.5}}}}}},
       R"({"dishGetHistory":{"current":"1","powerIn":[41.5,40.0]}})",
       31.5,
       0.0,
       41.5},
      {"an answer that does not report the observed time is taken at its fraction",
       {{"dish_get_status", {{"pop_ping_latency_ms", 0.5}, {"obstruction_stats", {{"fraction_obstructed", 0.1}}}}}},
       R"({"dishGetHistory":{}})",
       0.5,
       10.0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json status = c.status;
    // The table uses both spellings of the wrapper. The throughput has to go inside the one
    // present, as adding the other would create a second wrapper in the same answer.
    Json& inner = status.contains("dishGetStatus") ? status["dishGetStatus"] : status["dish_get_status"];
    // Known throughput is added to every case to show that an unmeasured figure drops out alone:
    // 12.5e6 must still be read as 12.5 next to an absent latency.
    inner["downlinkThroughputBps"] = 12.5e6;
    inner["uplinkThroughputBps"] = 2.25e6;
    OnePoll p(status.dump(), c.history);
    EXPECT_EQ(p.sample.latency, c.latency);
    EXPECT_EQ(p.sample.obstruction, c.obstruction);
    EXPECT_EQ(p.sample.power, c.power);
    EXPECT_EQ(p.sample.download, 12.5);
    EXPECT_EQ(p.sample.upload, 2.25);
    ASSERT_EQ(p.points.size(), 1u);
    // The popover's point is checked apart from the stored sample, since a placeholder such as -1
    // could be filtered from one and still reach the other.
    EXPECT_EQ(p.points[0].latency, c.latency);
    EXPECT_EQ(p.points[0].obstruction, c.obstruction);
    EXPECT_EQ(p.points[0].power, c.power);
    EXPECT_EQ(p.points[0].download, 12.5);
    EXPECT_EQ(p.points[0].upload, 2.25);
  }
}

// The device builds the tree of a status answer from the members the poll
// names only; a member the poll reads but does not name would be lost. Each
// answer is polled once whole and once cut to the named members (as the
// device cuts it: the members of the message inside the answer), and the
// two polls must record the same.
TEST(DishPoll, TheMembersItAsksForHoldEverythingThePollReads) {
  // Keeps the named members one level below the wrapper, each with its entire subtree. Names are
  // compared exactly, so a member that the poll reads under a spelling it does not ask for
  // disappears here and shows up as a difference between the two polls.
  auto cut = [](const std::string& text, const std::vector<std::string>& members) {
    Reply r = reply_from_text(text);
    for (auto& [name, inner] : r.tree->items()) {
      if (!inner.is_object()) continue;
      Json kept = Json::object();
      for (auto& [key, value] : inner.items())
        if (std::find(members.begin(), members.end(), key) != members.end()) kept[key] = value;
      inner = std::move(kept);
    }
    return r;
  };
  // Each latency and drop rate has a value of its own, so a figure read from the wrong member
  // cannot pass for the right one.
  const std::string router_text = Json{{"wifiGetStatus",
                                        {{"dishPingLatencyMs", 1.5},
                                         {"popPingLatencyMs", 22.5},
                                         {"popIpv6PingLatencyMs", 23.5},
                                         {"pingLatencyMs", 31.5},
                                         {"dishPingDropRate", 0.01},
                                         {"popPingDropRate", 0.02},
                                         {"popIpv6PingDropRate", 0.03},
                                         {"pingDropRate", 0.04},
                                         {"clients", Json::array({{{"name", "laptop"}}})}}}}
                                      .dump();
  struct Case {
    std::string name;
    std::string status;
  };
  const Case cases[] = {
      {"every figure", testing::status_answer()},
      {"obstructed, disabled",
       Json{{"dishGetStatus",
             {{"obstructionStats", {{"fractionObstructed", 0.25}, {"currentlyObstructed", true}}},
              {"disablementCode", "BLOCKED"},
              {"alignmentStats", {{"tiltAngleDeg", 3}}}}}}
           .dump()},
      {"rebooting from the stats",
       Json{{"dishGetStatus", {{"softwareUpdateStats", {{"softwareUpdateState", "REBOOTING"}}}}}}.dump()},
  };
  // What one poll leaves behind, copied out of the loop so that two polls with separate
  // simulations can be compared.
  struct Recorded {
    std::vector<TelemetrySample> telemetry;
    std::vector<RouterMetricsRow> metrics;
    std::vector<std::optional<std::string>> states;
    std::string terminal;
  };
  // Each run gets a new Sim, so the second poll starts without anything the first one learned.
  auto poll = [&](const std::string& status, bool members_only) {
    Sim sim;
    Recorded out;
    sim.dish = [status](std::string_view req) -> Result<std::string> {
      if (req == "get_status") return status;
      if (req == "get_history") return std::string(R"({"dishGetHistory":{"current":"1","powerIn":[41.5]}})");
      return refuse(req);
    };
    sim.router = [&](std::string_view) { return RouterAnswer{router_text}; };
    // Only this branch replaces the two ports that take a member list. Every dish request except
    // get_status is passed on whole, so the status and the router's answer are the only ones cut.
    if (members_only) {
      sim.ports.dish_members = [&, status](std::string_view req,
                                           const std::vector<std::string>& members) -> Result<Reply> {
        if (req != "get_status") return sim.ports.dish_request(req);
        return cut(status, members);
      };
      sim.ports.router_members = [&](std::string_view, const std::vector<std::string>& members,
                                     std::chrono::milliseconds) {
        RouterReply r;
        r.answer = cut(router_text, members);
        return r;
      };
    }
    sim.ports.glance.on_sample = [&](const GlanceSample&, const std::optional<std::string>& s) {
      out.states.push_back(s);
    };
    Driver d(sim);
    stderr_of([&] { d.run_for(1000ms); });
    out.telemetry = d.loop.telemetry;
    out.metrics = d.loop.metrics;
    out.terminal = sim.st.device_id.get();
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded whole = poll(c.status, false);
    const Recorded cut_down = poll(c.status, true);
    // The sizes are asserted first: two polls that recorded nothing would otherwise be indexed
    // past their end.
    ASSERT_EQ(whole.telemetry.size(), 1u);
    ASSERT_EQ(cut_down.telemetry.size(), 1u);
    const TelemetrySample& a = whole.telemetry[0];
    const TelemetrySample& b = cut_down.telemetry[0];
    EXPECT_EQ(a.download, b.download);
    EXPECT_EQ(a.upload, b.upload);
    EXPECT_EQ(a.latency, b.latency);
    EXPECT_EQ(a.drop_rate, b.drop_rate);
    EXPECT_EQ(a.satellites, b.satellites);
    EXPECT_EQ(a.obstruction, b.obstruction);
    EXPECT_EQ(a.power, b.power);
    EXPECT_EQ(whole.states, cut_down.states);
    EXPECT_EQ(whole.terminal, cut_down.terminal);
    ASSERT_EQ(whole.metrics.size(), 1u);
    ASSERT_EQ(cut_down.metrics.size(), 1u);
    const RouterMetricsRow& m = whole.metrics[0];
    const RouterMetricsRow& n = cut_down.metrics[0];
    EXPECT_EQ(m.dish_latency, n.dish_latency);
    EXPECT_EQ(m.pop_latency, n.pop_latency);
    EXPECT_EQ(m.pop_ipv6_latency, n.pop_ipv6_latency);
    EXPECT_EQ(m.internet_latency, n.internet_latency);
    EXPECT_EQ(m.dish_drop, n.dish_drop);
    EXPECT_EQ(m.pop_drop, n.pop_drop);
    EXPECT_EQ(m.pop_ipv6_drop, n.pop_ipv6_drop);
    EXPECT_EQ(m.internet_drop, n.internet_drop);
    // Comparing the two polls alone would also succeed if both had lost the figure; a fixed value
    // shows that it was really read.
    EXPECT_EQ(n.internet_drop, 0.04);
  }
}

// The counter names the next slot to write, so the newest reading is one before it, wrapped around
// the 900 entries. Element i holds 100 + i: counter 901 gives index 900 mod 900 = 0 and so 100,
// counter 2 gives index 1 and so 101.
TEST(DishPoll, PowerIsTheElementBeforeTheRingCounter) {
  Json power = Json::array();
  for (int i = 0; i < 900; ++i) power.push_back(100 + i);
  struct Case {
    Json current;
    std::optional<double> power;
  };
  // The counter may come as a number or as text, with a plus sign too. Zero, a negative number, a
  // fraction, other text or no counter at all selects the last element, 999. A negative counter is
  // not wrapped: -3 would then lead to index 896 and 996.
  const Case cases[] = {{901, 100.0}, {"901", 100.0}, {"+901", 100.0}, {0, 999.0}, {nullptr, 999.0},
                        {-3, 999.0},  {1.5, 999.0},   {"x", 999.0},    {2, 101.0}};
  for (const auto& c : cases) {
    Json history = {{"dishGetHistory", {{"powerIn", power}}}};
    // Null in the table stands for a history without the member, not for a member holding null.
    if (!c.current.is_null()) history["dishGetHistory"]["current"] = c.current;
    OnePoll p(testing::status_answer(), history.dump());
    EXPECT_EQ(p.sample.power, c.power) << c.current;
    EXPECT_EQ(p.sim.count("collector:power"), 1u);
  }
  // The counter picks the one element, 0, which counts as no reading: the sample has no power and
  // the event is left out instead of carrying a zero.
  OnePoll zero(testing::status_answer(), R"({"dishGetHistory":{"current":"1","powerIn":[0]}})");
  EXPECT_FALSE(zero.sample.power.has_value());
  EXPECT_EQ(zero.sim.count("collector:power"), 0u);
}

TEST(DishPoll, EventsOfAPollComeInOrder) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  sim.dish = [](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer();
    if (req == "get_history") return std::string(R"({"dishGetHistory":{"current":"1","powerIn":[40]}})");
    return std::string(R"({"getLocation":{"lla":{"lat":48.1,"lon":11.5,"alt":520}}})");
  };
  sim.router = [](std::string_view) { return RouterAnswer{std::string(R"({"wifiGetStatus":{}})")}; };
  Driver d(sim);
  d.run_for(1000ms);
  // The dish event closes the poll, so a listener that acts on it has already been given the
  // power, position and router answer of the same poll.
  EXPECT_EQ(sim.event_names(),
            (std::vector<std::string>{"collector:power", "collector:gps", "collector:router", "collector:dish"}));
  // The history holds the integer 40, but the payload is written as a floating-point number.
  EXPECT_EQ(sim.events[0].payload, "40.0");
  EXPECT_EQ(d.loop.telemetry[0].gps_alt, 520.0);
  EXPECT_EQ(sim.st.position.get().lat, 48.1);
}

TEST(DishPoll, AnswersGoToAHostThatTakesJsonTextAsTheTextAndOnlyWhileEventsAreOn) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  const std::string location = R"({"getLocation":{"lla":{"lat":48.1,"lon":11.5,"alt":520}}})";
  const std::string router = R"({"wifiGetStatus":{"pingLatencyMs":20}})";
  sim.dish = [&](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer();
    if (req == "get_history") return std::string(R"({"dishGetHistory":{"current":"1","powerIn":[40]}})");
    return location;
  };
  sim.router = [&](std::string_view) { return RouterAnswer{router}; };
  std::vector<std::pair<std::string, std::string>> texts;
  // With this port set, the three raw answers go through it and no longer through the recorded
  // events. The power figure is no raw answer and keeps the ordinary way, which is why it alone is
  // left in event_names.
  sim.ports.emit_json = [&](std::string_view name, std::string text, std::string_view window) {
    EXPECT_EQ(window, "main");
    texts.emplace_back(name, std::move(text));
  };
  Driver d(sim);
  d.run_for(1000ms);
  // Whole strings are compared, so an answer that was parsed and written again with other spacing
  // or member order would fail.
  EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::string>>{{"collector:gps", location},
                                                                     {"collector:router", router},
                                                                     {"collector:dish", testing::status_answer()}}));
  EXPECT_EQ(sim.event_names(), std::vector<std::string>{"collector:power"});
  texts.clear();
  // The flag is turned off while the loop runs and has to act on the polls that follow. Both ways
  // out are checked: the texts stay empty and the power event is not repeated.
  sim.st.ui_events.store(false);
  d.run_for(3000ms);
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(sim.event_names(), std::vector<std::string>{"collector:power"});
}

TEST(DishPoll, ThreeFailuresEnterProbeModeOnceAndRecoveryWritesOnline) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  bool down = true;
  // The default fake is copied before it is replaced, because the new function calls it once the
  // dish is up again.
  auto good = sim.dish;
  sim.dish = [&](std::string_view req) -> Result<std::string> { return down ? refuse(req) : good(req); };
  int offline_markers = 0;
  sim.ports.glance.on_offline = [&](std::int64_t) { ++offline_markers; };
  Driver d(sim);
  // The 31 s hold eight polls and eight dish requests are counted, so a refused status ends its
  // poll: neither history nor location is asked for after it.
  std::string err = stderr_of([&] { d.run_for(31s); });
  EXPECT_EQ(sim.count("collector:dish-offline"), 1u);
  EXPECT_EQ(offline_markers, 1);
  ASSERT_EQ(sim.connection_events.size(), 1u);
  EXPECT_EQ(std::get<1>(sim.connection_events[0]), "offline");
  EXPECT_EQ(std::get<2>(sim.connection_events[0]), "probe_timeout");
  EXPECT_NE(err.find("[Collector] Dish offline — entering probe mode after 3 failures\n"), std::string::npos);
  // Polls at 1, 2, 3 s, then every 5 s: 8, 13, 18, 23, 28 s.
  EXPECT_EQ(sim.dish_calls.size(), 8u);
  // The last probe was at 28 s, so the next one falls at 33 s, inside the 5 s that follow. One
  // success is enough to leave probe mode.
  down = false;
  err = stderr_of([&] { d.run_for(5s); });
  EXPECT_NE(err.find("[Collector] Dish back online\n"), std::string::npos);
  ASSERT_EQ(sim.connection_events.size(), 2u);
  EXPECT_EQ(std::get<1>(sim.connection_events[1]), "online");
  // An offline event names its reason; the return has none to give.
  EXPECT_FALSE(std::get<2>(sim.connection_events[1]).has_value());
  EXPECT_EQ(sim.count("collector:dish-offline"), 1u);
}

TEST(DishPoll, LocationPollingStopsAfterFiveFailures) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  sim.st.position.set({1.0, 2.0, 3.0});
  Driver d(sim);
  std::string err = stderr_of([&] { d.run_for(8s); });
  // The first four failures are numbered; the fifth is reported by the line that ends the polling,
  // so it is not looked for here.
  for (int n = 1; n <= 4; ++n)
    EXPECT_NE(err.find("[Collector] GPS fetch failed (" + std::to_string(n) + "/5): gRPC error: permission denied\n"),
              std::string::npos)
        << err;
  EXPECT_NE(err.find("[Collector] GPS get_location failed 5 times, disabling polling\n"), std::string::npos);
  // Eight polls ran, but the requests stop at the fifth failure.
  EXPECT_EQ(std::count(sim.dish_calls.begin(), sim.dish_calls.end(), "get_location"), 5);
  // Giving up on the dish's own location does not clear the shared position, which goes on being
  // recorded with each sample.
  EXPECT_EQ(d.loop.telemetry.back().gps_lat, 1.0);
}

TEST(DishPoll, LocationOffNeverAsksAndAFixNeedsBothCoordinates) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  sim.st.dish_location_off.store(true);
  Driver d(sim);
  d.run_for(3s);
  EXPECT_EQ(std::count(sim.dish_calls.begin(), sim.dish_calls.end(), "get_location"), 0);
  EXPECT_FALSE(d.loop.telemetry.back().gps_lat.has_value());

  Sim half;
  half.st.device_id.set("ut-term-a");
  // Starting from two failures makes both possible mistakes visible: an answer with only a
  // latitude must neither raise the count nor reset it as a fix would.
  half.st.dish_location_failures.store(2);
  half.dish = [](std::string_view req) -> Result<std::string> {
    if (req == "get_location") return std::string(R"({"getLocation":{"lat":48.0}})");
    return req == "get_status" ? Result<std::string>(testing::status_answer()) : refuse(req);
  };
  Driver h(half);
  h.run_for(1s);
  // The raw answer is still passed on as an event although it yields no position.
  EXPECT_EQ(half.count("collector:gps"), 1u);
  EXPECT_EQ(half.st.dish_location_failures.load(), 2u);
  EXPECT_FALSE(half.st.position.get().lat.has_value());
}

// The dish's own position is held to the rule every source is: one out of
// bounds is neither stored, recorded nor shown; the shared one stands.
TEST(DishPoll, AnOutOfBoundsDishPositionIsRefused) {
  struct Case {
    std::string name, location;
    bool refused;
  };
  // One case breaks the bounds of latitude and longitude, the other has a plausible place and only
  // an impossible altitude, so each part has to be checked and one bad part refuses the entire
  // position.
  const Case cases[] = {
      {"latitude past the pole", R"({"getLocation":{"lla":{"lat":91,"lon":181,"alt":500}}})", true},
      {"an absurd altitude", R"({"getLocation":{"lla":{"lat":48.1,"lon":11.5,"alt":1e308}}})", true},
      {"a place", R"({"getLocation":{"lla":{"lat":48.1,"lon":11.5,"alt":520}}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    sim.st.position.set({1.0, 2.0, 3.0});
    sim.dish = [&c](std::string_view req) -> Result<std::string> {
      if (req == "get_location") return c.location;
      return req == "get_status" ? Result<std::string>(testing::status_answer()) : refuse(req);
    };
    Driver d(sim);
    std::string err = stderr_of([&] { d.run_for(3s); });
    const bool told = err.find("[Collector] The dish's position is refused: ") != std::string::npos;
    EXPECT_EQ(told, c.refused) << err;
    // The first and the last occurrence are the same when the text appears once, and also when it
    // is absent, so one check serves both kinds of case while three polls give a repeat the chance
    // to appear.
    EXPECT_EQ(err.find("position is refused"), err.rfind("position is refused")) << "said once: " << err;
    EXPECT_EQ(sim.st.position.get().lat, c.refused ? 1.0 : 48.1);
    // The sample falls back to the shared altitude of 3.0; a refused position does not leave it
    // empty.
    EXPECT_EQ(d.loop.telemetry.back().gps_alt, c.refused ? std::optional<double>(3.0) : std::optional<double>(520));
    EXPECT_EQ(sim.count("collector:gps") > 0, !c.refused);
  }
}

// An external receiver's fix (or its loss) that comes in while the poll
// waits for its side answers belongs to the next sample, not to the one
// stamped before it.
TEST(DishPoll, ASampleTakesThePositionOfTheInstantItIsStamped) {
  struct Case {
    std::string name;
    Position stamped, arriving;
  };
  const Case cases[] = {
      {"a fix regained meanwhile", {}, {48.1, 11.5, 520.0}},
      {"a fix lost meanwhile", {48.1, 11.5, 520.0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    sim.st.device_id.set("ut-term-a");
    // With the dish's own location off, the shared position is the only source, so the sample can
    // hold nothing but one of the two values in the table.
    sim.st.dish_location_off.store(true);
    sim.st.position.set(c.stamped);
    sim.dish = [&](std::string_view req) -> Result<std::string> {
      // The history request goes out after the status was read, so setting the position here
      // changes it in the middle of the poll.
      if (req == "get_history") sim.st.position.set(c.arriving);
      return req == "get_status" ? Result<std::string>(testing::status_answer()) : refuse(req);
    };
    Driver d(sim);
    // One poll at 1 s and none after it: a second one would rightly carry the arriving position.
    d.run_for(1500ms);
    ASSERT_FALSE(d.loop.telemetry.empty());
    EXPECT_EQ(d.loop.telemetry.front().gps_lat, c.stamped.lat);
    EXPECT_EQ(d.loop.telemetry.front().gps_alt, c.stamped.alt);
  }
}

TEST(RouterPoll, BacksOffAfterTwoCountedFailures) {
  struct Case {
    std::string name;
    std::function<RouterAnswer(int)> answer;  // by request number
    bool backoff;
  };
  const Case cases[] = {
      {"one failure then success",
       [](int n) {
         return n == 1 ? RouterAnswer{std::nullopt, "x"} : RouterAnswer{std::string("{}")};
       },
       false},
      {"never answers",
       [](int) {
         return RouterAnswer{std::nullopt, "x"};
       },
       true},
      {"misses its deadline",
       [](int) {
         return RouterAnswer{std::nullopt, "router request exceeded 2s tick budget", true};
       },
       true},
  };
  // Every case runs twice, once through the plain router port and once with the calls read on the
  // loop's own thread, because both ways have to count failures alike.
  for (const auto& c : cases)
    for (const bool on_loop : {false, true}) {
      SCOPED_TRACE(c.name + (on_loop ? ", read on the loop's thread" : ""));
      Sim sim;
      testing::LoopCalls calls;
      // The wiring changes the ports of sim and therefore comes before the driver is built on
      // them.
      if (on_loop) calls.wire(sim);
      sim.st.device_id.set("ut-term-a");
      int n = 0;
      sim.router = [&](std::string_view) { return c.answer(++n); };
      Driver d(sim);
      std::string err = stderr_of([&] { d.run_for(4s); });
      // The state and the log line are checked against the same expectation, so neither can change
      // without the other. An answer flagged as late counts as a failure like any other, and a
      // single failure followed by success does not start the back-off.
      EXPECT_EQ(d.loop.router_backoff, c.backoff);
      EXPECT_EQ(err.find("entering back-off") != std::string::npos, c.backoff) << err;
      if (c.backoff) {
        EXPECT_NE(err.find("[Collector] Router unreachable 2x — entering back-off (probe every 30s)\n"),
                  std::string::npos);
        // Second request at 2 s; the third only 30 s later.
        stderr_of([&] { d.run_for(27s); });
        // The clock is at 31 s here, one second short of the probe: 4 s and 27 s have passed, and
        // the second request was at 2 s.
        EXPECT_EQ(std::count(sim.router_calls.begin(), sim.router_calls.end(), "get_status"), 2);
        stderr_of([&] { d.run_for(1s); });
        EXPECT_EQ(std::count(sim.router_calls.begin(), sim.router_calls.end(), "get_status"), 3);
      } else {
        // Without back-off there is one request for each of the four seconds, the failed one
        // included.
        EXPECT_EQ(std::count(sim.router_calls.begin(), sim.router_calls.end(), "get_status"), 4);
      }
    }
}

// Where the loop reads its calls itself, history and location go out with
// the router's request and serve the same poll; one that has not answered
// serves a later poll, and no second call of it piles up behind it.
TEST(DishPoll, CallsReadOnTheLoopsThreadServeTheirPollOrALaterOne) {
  Sim sim;
  testing::LoopCalls calls;
  calls.wire(sim);
  sim.st.device_id.set("ut-term-a");
  sim.dish = [](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer();
    if (req == "get_history") return std::string(R"({"dishGetHistory":{"current":"1","powerIn":[41.5]}})");
    if (req == "get_location") return std::string(R"({"dishGetLocation":{"lla":{"lat":47.5,"lon":10.25}}})");
    return refuse(req);
  };
  sim.router = [](std::string_view) {
    return RouterAnswer{std::string(R"({"wifiGetStatus":{"pingLatencyMs":31.5}})")};
  };
  Driver d(sim);
  stderr_of([&] { d.run_for(1000ms); });
  ASSERT_EQ(d.loop.telemetry.size(), 1u);
  EXPECT_EQ(d.loop.telemetry[0].power, 41.5);
  EXPECT_EQ(d.loop.telemetry[0].gps_lat, 47.5);
  ASSERT_EQ(d.loop.metrics.size(), 1u);
  EXPECT_EQ(d.loop.metrics[0].internet_latency, 31.5);
  // The side calls start ahead of the router's get_status. The dish's own get_status is not among
  // them; it shows up in dish_calls, before the other two, because the poll needs the status
  // first.
  EXPECT_EQ(calls.started, (std::vector<std::string>{"get_history", "get_location", "get_status"}));
  EXPECT_EQ(sim.dish_calls, (std::vector<std::string>{"get_status", "get_history", "get_location"}));

  // From here on a history call starts but gets no answer, while location and router go on as
  // before.
  calls.hold("get_history", true);
  stderr_of([&] { d.run_for(3000ms); });
  ASSERT_EQ(d.loop.telemetry.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    // A poll without a history answer records no power. It must not repeat the 41.5 of the first
    // poll as if it were new.
    EXPECT_FALSE(d.loop.telemetry[i].power.has_value());
    EXPECT_EQ(d.loop.telemetry[i].gps_lat, 47.5);
  }
  // One history call was answered and one is pending, although three polls have passed; the
  // location, which is answered each time, was asked for in all four.
  EXPECT_EQ(calls.count("get_history"), 2u);
  EXPECT_EQ(calls.count("get_location"), 4u);

  calls.hold("get_history", false);
  stderr_of([&] { d.run_for(1000ms); });
  ASSERT_EQ(d.loop.telemetry.size(), 5u);
  EXPECT_EQ(d.loop.telemetry[4].power, 41.5);  // the late answer, in the poll that took it
  // The poll that takes the late answer does not start another call; the third one comes only with
  // the poll after it.
  EXPECT_EQ(calls.count("get_history"), 2u);
  stderr_of([&] { d.run_for(1000ms); });
  EXPECT_EQ(calls.count("get_history"), 3u);
  EXPECT_EQ(d.loop.telemetry[5].power, 41.5);
  d.finish();
}

TEST(RouterPoll, MetricRowsEverySuccessAndASnapshotAMinute) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  // The answer has no wifiGetStatus wrapper, and the figure at its top level still has to be
  // found.
  sim.router = [](std::string_view) { return RouterAnswer{std::string(R"({"pingLatencyMs":31.5,"x":1})")}; };
  Driver d(sim);
  std::string err = stderr_of([&] { d.run_for(125s); });
  // 125 polls give 120 rows in the database: the buffer is written every 10 s, and the last five
  // rows are still waiting in it. Counting after 125 s instead of 120 s shows that the rows are
  // written in batches.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM router_metrics"), 120);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM router_metrics WHERE internet_latency = 31.5"), 120);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM router_snapshots"), 2);
}

TEST(RouterPoll, RouterAbsentProbesEveryThirtySeconds) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  // With the flag set, requests keep their 30 s spacing even though each one is answered: 3 in 61
  // s, where polling on every tick would make 61.
  sim.st.router_absent.store(true);
  sim.router = [](std::string_view) { return RouterAnswer{std::string("{}")}; };
  Driver d(sim);
  std::string err = stderr_of([&] { d.run_for(61s); });
  EXPECT_EQ(std::count(sim.router_calls.begin(), sim.router_calls.end(), "get_status"), 3);  // 1 s, 31 s, 61 s
  EXPECT_NE(err.find("[Collector] Router reachable — resuming per-tick router polling\n"), std::string::npos);
}

TEST(TerminalChange, BufferedRowsGoToTheOldTerminalAndTheRouterIsForgiven) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  // The fake holds this string by reference, so assigning to it later makes the same dish report
  // another terminal.
  std::string id = "ut-term-a";
  sim.dish = [&id](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer(id);
    return refuse(req);
  };
  Driver d(sim);
  // Seven polls stay below the 10 s flush, so all seven samples are still in the buffer when the
  // terminal changes.
  std::string err = stderr_of([&] { d.run_for(7s); });
  // The ping rows are put into the sweep's buffer directly. They carry no terminal id of their own
  // here, so the flush decides which terminal they are stored under.
  d.loop.sweep->buffer.push_back(PingSample{1, {}, "1.1.1.1", "k", {}, {}, 5.0, true});
  d.loop.sweep->buffer.push_back(PingSample{1, {}, "8.8.8.8", "g", {}, {}, 9.0, true});
  id = "ut-term-b";
  err = stderr_of([&] { d.run_for(1s); });
  // Seven samples and two pings make nine. They have to be written before the new id takes over,
  // or the old dish's measurements would be stored as ut-term-b's.
  EXPECT_NE(err.find("[Collector] Flushed 9 buffered row(s) to ut-term-a before terminal change\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[Collector] Terminal changed: ut-term-a -> ut-term-b\n"), std::string::npos);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples WHERE device_id='ut-term-a'"), 7);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM ping_samples WHERE device_id='ut-term-a'"), 2);
  EXPECT_EQ(d.loop.router_grace, 89u);  // the poll after the change already failed once
  stderr_of([&] { d.run_for(10s); });
  // The new terminal's samples of 8, 9 and 10 s are written at 10 s; the eight after them are
  // still buffered when the run ends at 18 s.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM telemetry_samples WHERE device_id='ut-term-b'"), 3);  // the flush at 10 s
  // Two failures are normally enough for the back-off. During the grace period the router may go
  // on failing without entering it.
  EXPECT_FALSE(d.loop.router_backoff);
}

TEST(TerminalChange, FirstStatusIdentifiesAndFirmwareChangesAreRecorded) {
  Sim sim;
  // No terminal id is set in this test, so the first status has to supply it. The version is held
  // by reference and changes between polls.
  std::string version = "1.2";
  sim.dish = [&version](std::string_view req) -> Result<std::string> {
    if (req == "get_status") return testing::status_answer("ut-term-a", 1e6, 30, version);
    return refuse(req);
  };
  Driver d(sim);
  std::string err = stderr_of([&] {
    d.run_for(2s);
    version = "1.3";
    d.run_for(2s);
    version = "1.2";
    d.run_for(2s);
  });
  EXPECT_NE(err.find("[Collector] Terminal identified from dish status: ut-term-a\n"), std::string::npos);
  EXPECT_NE(err.find("[Collector] Firmware changed: 1.2 → 1.3\n"), std::string::npos);
  EXPECT_NE(err.find("[Collector] Firmware changed: 1.3 → 1.2\n"), std::string::npos);
  // Three versions were reported in turn but only two rows exist: the first one seen has nothing
  // to be compared with and is no change. Going back to 1.2 counts like any other change.
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM firmware_events WHERE device_id='ut-term-a'"), 2);
  EXPECT_EQ(sim.scalar("SELECT COUNT(*) FROM firmware_events WHERE firmware='1.3' AND previous='1.2'"), 1);
}

// A request that hangs until the test lets it go (10 s at most: an answer
// that came by the time-out means nobody let it go, i.e. the loop waited).
struct Gate {
  // Guards both flags, since wait runs on a request's thread and release on the test's.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool timed_out = false;
  void wait() {
    std::unique_lock lock(mu);
    // The condition is checked before sleeping and after each wake-up, so a release that came
    // first is not missed and a spurious wake-up does not end the wait.
    if (!cv.wait_for(lock, 10s, [&] { return open; })) timed_out = true;
  }
  // The gate stays open afterwards, so requests that arrive later pass without waiting.
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

using test::eventually;

// The slow requests of a poll and of the snapshots run beside the loop:
// while they hang the loop keeps its schedule, and what they answer later
// is written by the loop at its own step.
TEST(DishPoll, StalledSideRequestsNeverHoldUpTheLoop) {
  Sim sim;
  sim.st.device_id.set("ut-term-a");
  // The weather request needs a key and a position; the position is set by hand because the dish's
  // location hangs for the first part of the test.
  sim.st.weather_key.set("k");
  sim.st.manual_position.set({48.1, 11.5});
  // The gates are declared before the job threads and the driver and so are destroyed after them.
  // A thread still waiting when an assertion ends the test early never uses a gate that is gone.
  Gate history_gate, location_gate, weather_gate;
  // Atomic because the fake counts on a job's thread while the test reads the number on its own.
  std::atomic<int> history_calls{0};
  // Straight to the fake, not through the recording port: its lock would
  // hold the loop's next request behind a hanging one.
  sim.ports.dish_request = [&](std::string_view req) -> Result<Reply> {
    if (req == "get_status") return reply_from_text(testing::status_answer());
    if (req == "get_history") {
      // Only the first history call hangs. If the loop started a second one meanwhile, that one
      // would return at once, and both the count and the absent power checked below would give it
      // away.
      if (++history_calls == 1) history_gate.wait();
      return reply_from_text(R"({"dishGetHistory":{"current":"1","powerIn":[41.5]}})");
    }
    if (req == "get_location") {
      location_gate.wait();
      return reply_from_text(R"({"dishGetLocation":{"lla":{"lat":47.5,"lon":10.25,"alt":600}}})");
    }
    return fail("gRPC error: connection refused");
  };
  sim.ports.weather = [&](double, double, const std::string&) -> Result<std::string> {
    weather_gate.wait();
    return std::string(R"({"temp":3})");
  };
  std::vector<std::jthread> jobs;
  // Each job gets a real thread, as running it in place would block the loop at the first gate.
  // The threads are joined when the vector is cleared or destroyed.
  sim.ports.spawn_blocking = [&](std::function<void()> job) { jobs.emplace_back(std::move(job)); };
  auto weather_rows = [&] { return sim.scalar("SELECT COUNT(*) FROM weather_snapshots"); };

  {
    Driver d(sim);
    // Moving the timer back by the interval less one second leaves one second to wait, which is
    // when the first poll runs.
    d.loop.weather_timer -= kWeatherInterval - 1s;  // due with the first poll
    stderr_of([&] {
      for (int i = 0; i < 3; ++i) d.scheduled_pass();
    });
    // The three passes finish while all three requests hang. Had the loop waited for one of them,
    // the gate's time limit would have ended the wait and left its mark.
    ASSERT_EQ(d.loop.telemetry.size(), 3u);
    for (const auto& s : d.loop.telemetry) {
      EXPECT_FALSE(s.power.has_value());
      EXPECT_FALSE(s.gps_lat.has_value());
    }
    EXPECT_EQ(history_calls.load(), 1);  // no pile-up behind the hanging one
    EXPECT_EQ(weather_rows(), 0);

    history_gate.release();
    location_gate.release();
    weather_gate.release();
    // The answers arrive on other threads in real time, which the simulated clock does not move.
    // Without this wait the next pass could run before they are in and find nothing to take.
    ASSERT_TRUE(eventually([&] {
      return !side_request_busy(*d.loop.history_request) && !side_request_busy(*d.loop.location_request) &&
             !side_request_busy(*d.loop.weather_request);
    }));
    stderr_of([&] { d.scheduled_pass(); });
    ASSERT_EQ(d.loop.telemetry.size(), 4u);
    // The fourth sample is stamped 4000 ms after the start, so the stall has not shifted the
    // schedule.
    EXPECT_EQ(d.loop.telemetry.back().timestamp, testing::kStartWallMs + 4000);
    EXPECT_EQ(d.loop.telemetry.back().power, 41.5);
    EXPECT_EQ(d.loop.telemetry.back().gps_lat, 47.5);
    // The weather answer came in between two passes, but its row is written by the pass that
    // follows.
    EXPECT_EQ(weather_rows(), 1);
    d.finish();
  }
  // Joining the threads first makes it sound to read timed_out without the lock: nothing can write
  // to it any more.
  jobs.clear();
  EXPECT_FALSE(history_gate.timed_out);
  EXPECT_FALSE(location_gate.timed_out);
  EXPECT_FALSE(weather_gate.timed_out);
}

}  // namespace
}  // namespace talvo::collector
