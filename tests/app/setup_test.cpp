// The set-up step through the headless host: hidden start, close to tray,
// tray menu and a database that cannot open.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace talvo {
namespace {

using test::Headless;

bool is_host(const Json& l, const std::string& verb) { return l.contains("host") && l["host"] == verb; }

TEST(SetupStep, HiddenOnlyForTheExactArgument) {
  enum class Start { Shown, Hidden, Refused };
  struct Case {
    std::vector<std::string> args;
    Start start;
  };
  // Anything else that looks like it is no option of the program: refused
  // with the usage (status 2) before anything starts.
  const Case cases[] = {
      {{}, Start::Shown},
      {{"--hidden"}, Start::Hidden},
      {{"--serve", "127.0.0.1:0", "--hidden"}, Start::Hidden},
      {{"--x", "--hidden", "--y"}, Start::Refused},
      {{"-hidden"}, Start::Refused},
      {{"--hidden=1"}, Start::Refused},
      {{"--hiddenx"}, Start::Refused},
      {{"x--hidden"}, Start::Refused},
  };
  for (const auto& c : cases) {
    Headless::Options o;
    o.args = c.args;
    Headless app(o);
    if (c.start == Start::Refused) {
      EXPECT_EQ(app.wait_exit(), 2) << ::testing::PrintToString(c.args);
      EXPECT_NE(app.stderr_text().find("Usage: talvo"), std::string::npos) << app.stderr_text();
      continue;
    }
    const bool hidden = c.start == Start::Hidden;
    Json a = app.call("is_autostart_launch");
    EXPECT_EQ(a["value"], hidden) << ::testing::PrintToString(c.args);
    EXPECT_EQ(app.finish(), 0);
    bool shown = false, accessory = false, tray = false;
    for (const auto& l : app.lines()) {
      if (is_host(l, "show") && l["window"] == "main") shown = true;
      if (is_host(l, "policy") && l["value"] == "accessory") accessory = true;
      if (is_host(l, "tray")) tray = true;
    }
    EXPECT_EQ(shown, !hidden) << ::testing::PrintToString(c.args);
    EXPECT_EQ(accessory, hidden) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(tray);
  }
}

TEST(SetupStep, TrayCarriesOpenAndQuitWithoutLeftClickMenu) {
  Headless app;
  auto tray = app.wait_for([](const Json& l) { return is_host(l, "tray"); });
  ASSERT_TRUE(tray);
  EXPECT_EQ((*tray)["id"], "main");
  EXPECT_EQ((*tray)["template"], true);
  EXPECT_EQ((*tray)["menu_on_left_click"], false);
  EXPECT_GT((*tray)["image_bytes"].get<int>(), 0);
  EXPECT_EQ((*tray)["menu"], Json::parse(R"([{"id":"show","text":"Open"},{"id":"quit","text":"Quit"}])"));
  app.finish();
}

// The page's popover texts carry the tray's words in the page's language;
// the ids, and so what a click does, stay.
TEST(SetupStep, TrayMenuTakesThePopoverTextsLanguage) {
  Headless app;
  ASSERT_TRUE(app.wait_for([](const Json& l) { return is_host(l, "tray"); }));
  Json strings = {{"online", "Online"}, {"open", "Talvo Telemetry öffnen"}, {"quit", "Beenden"}};
  ASSERT_EQ(app.call("set_glance_strings", {{"strings", strings}})["ok"], true);
  auto texts = app.wait_for([](const Json& l) { return is_host(l, "tray-menu-texts"); });
  ASSERT_TRUE(texts);
  EXPECT_EQ((*texts)["id"], "main");
  EXPECT_EQ((*texts)["menu"],
            Json::parse(R"([{"id":"show","text":"Talvo Telemetry öffnen"},{"id":"quit","text":"Beenden"}])"));

  app.send({{"host", "tray-menu"}, {"id", "quit"}});
  auto exit = app.wait_for([](const Json& l) { return is_host(l, "exit"); });
  ASSERT_TRUE(exit);
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(SetupStep, CloseWithoutMinimiseToTrayEndsTheProcess) {
  Headless app;
  ASSERT_EQ(app.call("set_minimise_to_tray", {{"enabled", false}})["ok"], true);
  app.send({{"host", "close"}, {"window", "main"}});
  auto destroyed = app.wait_for([](const Json& l) { return is_host(l, "destroyed"); });
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(SetupStep, CloseToTrayHidesAndShowBringsItBack) {
  Headless app;
  ASSERT_EQ(app.call("set_minimise_to_tray", {{"enabled", true}})["ok"], true);
  app.send({{"host", "close"}, {"window", "main"}});
  ASSERT_TRUE(app.wait_for([](const Json& l) { return is_host(l, "hide") && l["window"] == "main"; }));
  ASSERT_TRUE(app.wait_for([](const Json& l) { return is_host(l, "policy") && l["value"] == "accessory"; }));
  // Still alive and answering.
  EXPECT_EQ(app.call("is_tray_title_supported")["value"], true);

  app.send({{"host", "tray-menu"}, {"id", "nothing-like-this"}});
  app.send({{"host", "tray-menu"}, {"id", "show"}});
  for (const char* verb : {"policy", "show", "unminimise", "focus"}) {
    auto l = app.wait_for([verb](const Json& j) { return is_host(j, verb); });
    ASSERT_TRUE(l) << verb;
    if (std::string(verb) == "policy") {
      EXPECT_EQ((*l)["value"], "regular");
    }
  }
  for (const auto& l : app.lines()) EXPECT_FALSE(is_host(l, "destroyed") || is_host(l, "exit")) << l;

  app.send({{"host", "tray-menu"}, {"id", "quit"}});
  auto exit = app.wait_for([](const Json& l) { return is_host(l, "exit"); });
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], 0);
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(SetupStep, DatabaseThatCannotOpenEndsStartUpBeforeTheTray) {
  Headless::Options o;
  Headless probe;  // only for a private folder to point at
  auto blocker = probe.home() / "not-a-folder";
  test::write_file(blocker, "x");
  // The application-data folder would have to live below a plain file.
  o.env = {{"XDG_DATA_HOME", blocker.string()}};
  Headless app(o);
  // The status --help and the man page give for a database that cannot open.
  EXPECT_EQ(app.wait_exit(), 101);
  for (const auto& l : app.lines()) EXPECT_FALSE(is_host(l, "tray") || is_host(l, "show")) << l;
  EXPECT_NE(app.stderr_text().find("Failed to setup app"), std::string::npos) << app.stderr_text();
  probe.finish();
}

}  // namespace
}  // namespace talvo
