// The shell through the real binary: dispatch, shell commands, start-up.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/test_support.hpp"

namespace talvo {
namespace {

using test::Headless;

// Each case is one call to the same running process, so a refused call must leave it able to
// answer the next one. The exit status is read first and stderr after it, when the process has
// ended and its log is complete.
TEST(Headless, AnswersUnknownAndBadCalls) {
  Headless app;
  struct Case {
    std::string cmd;
    Json args;
    bool ok;
    Json value;
  };
  // Command names match exactly: a capital letter or a trailing space is enough for "not found",
  // and the space is echoed, hence the two blanks in the second message. Bad arguments are refused
  // by name, with separate texts for a wrong type and a missing key. A command with nothing to
  // return answers ok with a null value.
  const Case cases[] = {
      {"Frontend_log", Json::object(), false, "Command Frontend_log not found"},
      {"frontend_log ", Json::object(), false, "Command frontend_log  not found"},
      {"frontend_log",
       {{"msg", 5}},
       false,
       "invalid args `msg` for command `frontend_log`: invalid type: integer `5`, expected a string"},
      {"frontend_log", Json::object(), false,
       "invalid args `msg` for command `frontend_log`: command frontend_log missing required key msg"},
      {"set_minimise_to_tray",
       {{"enabled", "yes"}},
       false,
       "invalid args `enabled` for command `set_minimise_to_tray`: invalid type: string \"yes\", expected a boolean"},
      {"is_tray_title_supported", Json::object(), true, true},
      {"is_autostart_launch", Json::object(), true, false},
      {"set_minimise_to_tray", {{"enabled", true}}, true, nullptr},
  };
  for (const auto& c : cases) {
    Json a = app.call(c.cmd, c.args);
    EXPECT_EQ(a["ok"], c.ok) << c.cmd << " " << a;
    EXPECT_EQ(a["value"], c.value) << c.cmd;
  }
  EXPECT_EQ(app.finish(), 0);
  // Both calls of the real frontend_log fail on their arguments, so not even the log prefix may
  // have been written.
  EXPECT_EQ(app.stderr_text().find("[Frontend]"), std::string::npos);
}

TEST(Headless, FrontendLogWritesUnchangedLines) {
  Headless app;
  EXPECT_EQ(app.call("frontend_log", {{"msg", "a\nb"}})["ok"], true);
  EXPECT_EQ(app.call("frontend_log", {{"msg", ""}})["ok"], true);
  EXPECT_EQ(app.call("frontend_log", {{"msg", "from glance"}}, "glance")["ok"], true);
  EXPECT_EQ(app.finish(), 0);
  std::string err = app.stderr_text();
  // One search for the joined text checks more than three would: the lines come in call order with
  // nothing between them, the inner line break is kept, an empty message still gets its prefix,
  // and the calling window leaves no trace.
  EXPECT_NE(err.find("[Frontend] a\nb\n[Frontend] \n[Frontend] from glance\n"), std::string::npos) << err;
}

TEST(Headless, SystemLocaleFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> language, lang;
    std::string expected;
  };
  // LANGUAGE wins over LANG and only its first entry counts, so "fr_CA:fr" gives fr-CA. The
  // encoding after the dot and the modifier after the @ are dropped, the underscore becomes a
  // hyphen, and "C" or no setting at all falls back to "en".
  const Case cases[] = {
      {std::nullopt, "pt_BR.UTF-8", "pt-BR"}, {"fr_CA:fr", "en_US.UTF-8", "fr-CA"},  {std::nullopt, "C", "en"},
      {std::nullopt, std::nullopt, "en"},     {std::nullopt, "de_DE@euro", "de-DE"},
  };
  for (const auto& c : cases) {
    Headless::Options o;
    // LC_ALL and LC_MESSAGES are listed without a value so that the settings of the machine
    // running the test cannot decide the result.
    o.env = {{"LANGUAGE", c.language}, {"LANG", c.lang}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}};
    Headless app(o);
    EXPECT_EQ(app.call("get_system_locale")["value"], c.expected);
  }
}

TEST(Headless, EndOfInputExitsZero) {
  Headless app;
  EXPECT_EQ(app.finish(), 0);
}

TEST(Headless, ContextFailureExits101BeforeAnyWindow) {
  Headless::Options o;
  o.env = {{"TALVO_TEST_FAIL_CONTEXT", "1"}};
  Headless app(o);
  EXPECT_EQ(app.wait_exit(), 101);
  // A failure this early must leave nothing behind: no host line was written and the data folder
  // was not even created.
  for (const auto& l : app.lines()) EXPECT_FALSE(l.contains("host")) << l;
  EXPECT_FALSE(std::filesystem::exists(app.data_dir()));
  EXPECT_NE(app.stderr_text().find("application context"), std::string::npos);
}

// Two writers on one database would corrupt it: a second back end on the
// folder refuses with status 75 and names the holder, and the lock goes with
// its process however it ends (here SIGKILL, which runs no clean-up).
TEST(Headless, OneBackEndPerDataFolder) {
  Headless first;
  // The answer shows that the first process is up before the second one starts; without this wait
  // the two would race for the folder.
  ASSERT_EQ(first.call("get_system_locale")["ok"], true);
  Headless::Options same;
  same.env = {{"HOME", first.home().string()}, {"XDG_DATA_HOME", (first.home() / "data").string()}};
  {
    Headless second(same);
    EXPECT_EQ(second.wait_exit(), 75);
    const std::string err = second.stderr_text();
    EXPECT_NE(err.find("Another Talvo (process " + std::to_string(first.pid()) +
                       ") is already running on the data folder " + first.data_dir().string()),
              std::string::npos)
        << err;
    for (const auto& l : second.lines()) EXPECT_FALSE(l.contains("host")) << l;
  }
  // The first one goes on as if nothing happened.
  EXPECT_EQ(first.call("get_system_locale")["ok"], true);

  ::kill(first.pid(), SIGKILL);
  // Waiting for the killed process to be gone comes before the next start, which could otherwise
  // still meet the old lock.
  EXPECT_NE(first.wait_exit(), 0);
  Headless after(same);
  EXPECT_EQ(after.call("get_system_locale")["ok"], true) << after.stderr_text();
  EXPECT_EQ(after.finish(), 0);
}

// Lines a hostile driver could send: each is answered or refused with a log
// line, and the process still answers afterwards.
TEST(Headless, HostileLinesAreAnsweredOrRefusedNotFatal) {
  Headless app;
  struct Case {
    std::string line;
    std::optional<Json> id;    // the answer expected for this id, if any
    std::string message_part;  // in the answer's message, or else in stderr
  };
  // Both 1e400 and the 400 digits exceed what a double can hold. The last line nests a million
  // arrays, which the depth limit has to stop early. Even where the arguments cannot be read, the
  // answer carries the line's id, so the caller can match it.
  const Case cases[] = {
      {R"({"host":"tray-menu","id":5})", std::nullopt,
       "ignored host line `tray-menu`: `id`: invalid type: integer `5`"},
      {R"({"host":"tray-click","x":"a"})", std::nullopt, "`x`: invalid type: string \"a\", expected f64"},
      {R"({"host":"focus","window":7})", std::nullopt, "`window`: invalid type: integer `7`, expected a string"},
      {R"({"id":1,"cmd":"get_system_locale","window":5})", 1,
       "Malformed input line: `window`: invalid type: integer `5`, expected a string"},
      {R"({"id":2,"cmd":7})", 2, "Malformed input line: `cmd`: invalid type: integer `7`"},
      {R"({"id":3,"cmd":"frontend_log","args":{"msg":1e400}})", 3, "number overflow"},
      {"{\"id\":4,\"cmd\":\"frontend_log\",\"args\":{\"n\":" + std::string(400, '7') + "}}", 4, "number overflow"},
      {"{\"id\":5,\"cmd\":\"frontend_log\",\"args\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}",
       5, "nesting deeper than 128 levels"},
  };
  // All lines go out before any answer is read, so a line that broke the reading of its successors
  // would show up as a missing id below.
  for (const auto& c : cases) app.send_text(c.line);
  for (const auto& c : cases) {
    if (!c.id) continue;
    // A line without an id yields null here and so matches no case.
    auto a = app.wait_for([&](const Json& l) { return l.value("id", Json()) == *c.id; });
    ASSERT_TRUE(a) << c.line.substr(0, 80);
    EXPECT_EQ((*a)["ok"], false);
    EXPECT_NE((*a)["value"].get<std::string>().find(c.message_part), std::string::npos) << *a;
  }
  EXPECT_EQ(app.call("get_system_locale")["ok"], true);
  std::string err = app.stderr_text();
  for (const auto& c : cases) {
    if (!c.id) {
      EXPECT_NE(err.find(c.message_part), std::string::npos) << c.message_part << "\n" << err;
    }
  }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo
