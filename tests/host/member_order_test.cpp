// Records written field by field reach the pages and the headless driver
// with their members in the declared order; maps stay in byte order.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/json.hpp"
#include "common/process.hpp"
#include "host/bridge.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

namespace bridge = host::bridge;

// The member names of the object at `path` (a list of keys and array
// indices) in the order the text has them.
std::vector<std::string> keys_in(const std::string& text, const std::vector<Json>& path = {}) {
  auto parsed = json::parse_ordered(text);
  EXPECT_TRUE(parsed.ok()) << text;
  if (!parsed.ok()) return {};
  const OJson* at = &*parsed;
  for (const auto& step : path)
    at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<std::size_t>()];
  std::vector<std::string> out;
  for (auto it = at->begin(); it != at->end(); ++it) out.push_back(it.key());
  return out;
}

using Keys = std::vector<std::string>;

TEST(MemberOrder, MessagesCarryARecordsOrderAndSortAPlainValue) {
  OJson sample = OJson::object();
  sample["point"] = OJson{{"t", 1}, {"online", true}, {"download", nullptr}};
  sample["state"] = "online";
  std::string event = json::dump(bridge::event_message("glance:sample", "glance", sample));
  EXPECT_EQ(keys_in(event), (Keys{"event", "window", "payload"}));
  EXPECT_EQ(keys_in(event, {"payload"}), (Keys{"point", "state"}));
  EXPECT_EQ(keys_in(event, {"payload", "point"}), (Keys{"t", "online", "download"}));

  std::string ordered =
      json::dump(bridge::answer_message(4, common::Answer::success_ordered(OJson{{"z", 1}, {"a", 2}})));
  EXPECT_EQ(keys_in(ordered), (Keys{"id", "ok", "value"}));
  EXPECT_EQ(keys_in(ordered, {"value"}), (Keys{"z", "a"}));
  // A value assembled as a map keeps byte order.
  std::string plain = json::dump(bridge::answer_message(5, common::Answer::success(Json{{"z", 1}, {"a", 2}})));
  EXPECT_EQ(keys_in(plain, {"value"}), (Keys{"a", "z"}));
}

TEST(MemberOrder, TheRunningProgramAnswersRecordsInTheirDeclaredOrder) {
  // The driver's own lines as the program writes them: three calls, then
  // the end of input, after which it exits.
  test::TempDir home;
  common::RunOptions run;
  run.time_limit = std::chrono::seconds{60};
  run.input = R"({"id":1,"cmd":"get_glance_snapshot","args":{}})"
              "\n"
              R"({"id":2,"cmd":"gps_get_status","args":{}})"
              "\n"
              R"({"id":3,"cmd":"get_collector_status","args":{}})"
              "\n";
  run.env = {{"HOME", home.path().string()},
             {"XDG_DATA_HOME", (home.path() / "data").string()},
             {"XDG_CONFIG_HOME", (home.path() / "config").string()},
             {"XDG_CACHE_HOME", (home.path() / "cache").string()}};
  for (const char* name : {"TALVO_DISH_ADDRESS", "TALVO_ROUTER_ADDRESS", "TALVO_ACCOUNT_SERVICE_URL",
                           "TALVO_PUBLIC_IP_SERVICE_URL", "TALVO_WEATHER_SERVICE_URL", "TALVO_GEOCODING_SERVICE_URL",
                           "TALVO_TLE_SERVICE_URL", "TALVO_UPDATE_SERVICE_URL"})
    run.env.emplace_back(name, "http://127.0.0.1:9");
  auto out = common::run_external_command(TALVO_BINARY, {"--headless"}, run);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->success) << out->stderr_text;
  std::map<int, std::string> answers;
  std::istringstream lines(out->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.contains("ok") && j["id"].is_number_integer()) answers[j["id"].get<int>()] = line;
  }
  ASSERT_EQ(answers.size(), 3u) << out->stdout_text;
  EXPECT_EQ(keys_in(answers[1], {"value"}),
            (Keys{"dark", "online", "collecting", "state", "terminalName", "sessionName", "publicIp", "recording",
                  "strings", "latencyGoodMs", "latencyPoorMs", "points"}));
  EXPECT_EQ(keys_in(answers[2], {"value"}), (Keys{"connected", "source_type"}));
  // The collector's status is assembled as a map: its JSON text is in byte order.
  auto status = Json::parse(answers[3])["value"].get<std::string>();
  EXPECT_EQ(keys_in(status),
            (Keys{"deviceId", "pollIntervalMs", "running", "sessionId", "targetCount", "writeFailure"}));
}

}  // namespace
}  // namespace talvo
