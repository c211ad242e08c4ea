// The headless host's stdin: one call a line, whatever a line holds.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace talvo {
namespace {

using Clock = std::chrono::steady_clock;

// Lines past the size limit are refused as soon as they pass it, are never
// kept whole, and leave the next line to be answered as usual.
TEST(HeadlessInput, LinesPastTheLimitAreRefusedAtOnce) {
  test::Headless app;
  ASSERT_EQ(app.call("get_system_locale")["value"], "en");
  const std::string big(32 * 1024 * 1024, 'a');
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> id;  // the refusal's id; none: only the log says it
  };
  const Case cases[] = {
      {"id first", R"({"id":"long","cmd":"frontend_log","args":{"msg":")" + big + R"("}})", "long"},
      {"id after the limit", R"({"cmd":"frontend_log","args":{"msg":")" + big + R"("},"id":"late"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    app.send_text(c.line);

    if (c.id) {
      auto answer = app.wait_for([&](const Json& l) { return l.value("id", Json()) == *c.id; }, std::chrono::seconds{30});
      ASSERT_TRUE(answer);
      EXPECT_EQ((*answer)["ok"], false);
      EXPECT_EQ((*answer)["value"], "Input line refused: longer than 16 MiB");
    }
    EXPECT_EQ(app.call("get_system_locale", Json::object(), "main", std::chrono::seconds{30})["value"], "en");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds{1});
  }
  EXPECT_NE(app.stderr_text().find("[Headless] Input line refused: longer than 16 MiB"), std::string::npos);
  for (const auto& l : app.lines()) EXPECT_NE(l.value("id", Json()), "late") << "a refused line ran";
  EXPECT_EQ(app.stderr_text().find("[Frontend] aaaa"), std::string::npos);

  // Just under the limit a line is still a call.
  const std::string under(15 * 1024 * 1024, 'b');
  app.send_text(R"({"id":"under","cmd":"frontend_log","args":{"msg":")" + under.substr(0, 1000) + R"(","pad":")" +
                under + R"("}})");
  auto answer = app.wait_for([](const Json& l) { return l.value("id", Json()) == "under"; }, std::chrono::seconds{30});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], true) << (*answer)["value"];
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo
