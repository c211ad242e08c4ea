// The host plugins the pages use: the file-system scope, launch at login
// and window placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

#include "common/version.hpp"
#include "host/plugins/plugin_ops.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

TEST(FsPlugin, ReadsAndWritesOnlyInsideTheApplicationDataFolder) {
  test::Headless app;
  auto outside = app.home() / "data" / "beside.json";
  struct Case {
    std::string op;
    Json args;
    bool ok;
  };
  const Case cases[] = {
      {"mkdir", {{"path", ""}, {"recursive", true}}, true},
      {"write_text_file", {{"path", "config.json"}, {"data", "{\"schemaVersion\":26}"}}, true},
      {"exists", {{"path", "config.json"}}, true},
      {"mkdir", {{"path", "sessions/2026"}, {"recursive", true}}, true},
      {"write_text_file", {{"path", "sessions/2026/a.json"}, {"data", "[]"}}, true},
      {"write_text_file", {{"path", "../beside.json"}, {"data", "x"}}, false},
      {"write_text_file", {{"path", outside.string()}, {"data", "x"}}, false},
      {"write_text_file", {{"path", "sessions/../../beside.json"}, {"data", "x"}}, false},
      {"read_text_file", {{"path", "/etc/hostname"}}, false},
      {"remove", {{"path", ""}, {"recursive", true}}, false},
  };
  for (const auto& c : cases) {
    Json a = app.call("plugin:fs|" + c.op, c.args);
    EXPECT_EQ(a["ok"], c.ok) << c.op << " " << c.args << " -> " << a;
  }
  EXPECT_EQ(app.call("plugin:fs|read_text_file", {{"path", "config.json"}})["value"], "{\"schemaVersion\":26}");
  EXPECT_EQ(app.call("plugin:fs|exists", {{"path", "config.json"}})["value"], true);
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(test::read_file(app.data_dir() / "config.json"), "{\"schemaVersion\":26}");
  app.finish();
}

// A file is text only when it is well-formed UTF-8: one that merely looks
// like it would be handed to the page and written back altered.
TEST(FsPlugin, ReadsOnlyWellFormedUtf8AsText) {
  test::Headless app;
  struct Case {
    const char* name;
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"plain and multi-byte", "{\"name\":\"K\xc3\xa4mmen \xe2\x82\xac \xf0\x9f\x9b\xb0\"}", true},
      {"overlong slash", "a\xc0\xafz", false},
      {"overlong three-byte form", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", false},
      {"cut short", "ab\xe2\x82", false},
  };
  std::filesystem::create_directories(app.data_dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(app.data_dir() / "settings.json", c.bytes);
    Json a = app.call("plugin:fs|read_text_file", {{"path", "settings.json"}});
    EXPECT_EQ(a["ok"], c.text) << a;
    if (c.text) {
      EXPECT_EQ(a["value"], c.bytes);
    }
  }
  app.finish();
}

TEST(FsPlugin, LinksDoNotLeadOutOfTheScope) {
  test::TempDir dir;
  auto root = dir / "app";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "link");
  EXPECT_FALSE(host::plugin::resolve_in_scope(root, "link/x.json").ok());
  EXPECT_TRUE(host::plugin::resolve_in_scope(root, "sessions/new/x.json").ok());
  EXPECT_EQ(host::plugin::resolve_in_scope(root, "").value(), root.lexically_normal());
}

TEST(AutostartPlugin, EntryStartsTheProgramWithOnlyHidden) {
  test::Headless app;
  EXPECT_EQ(app.call("plugin:autostart|is_enabled")["value"], false);
  ASSERT_EQ(app.call("plugin:autostart|enable")["ok"], true);
  EXPECT_EQ(app.call("plugin:autostart|is_enabled")["value"], true);
  auto file = app.home() / "config" / "autostart" / "com.talvoapp.pro.desktop";
  std::string entry = test::read_file(file);
  std::string exec_line, try_exec_line, icon_line;
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Exec=", 0) == 0) exec_line = line;
    if (line.rfind("TryExec=", 0) == 0) try_exec_line = line;
    if (line.rfind("Icon=", 0) == 0) icon_line = line;
  }
  const std::string exe = std::filesystem::canonical(TALVO_BINARY).string();
  EXPECT_EQ(exec_line, "Exec=" + exe + " --hidden") << entry;
  // A login after the program is gone skips the entry; the icon is the theme's.
  EXPECT_EQ(try_exec_line, "TryExec=" + exe) << entry;
  EXPECT_EQ(icon_line, "Icon=com.talvoapp.pro") << entry;
  ASSERT_EQ(app.call("plugin:autostart|disable")["ok"], true);
  EXPECT_FALSE(std::filesystem::exists(file));
  app.finish();

  // Paths with blanks are quoted as the desktop-entry format wants in Exec;
  // TryExec is a plain string, blanks as they are.
  const std::string spaced = host::plugin::autostart_entry("/opt/my apps/talvo", {"--hidden"}, "T");
  EXPECT_NE(spaced.find("Exec=\"/opt/my apps/talvo\" --hidden\n"), std::string::npos) << spaced;
  EXPECT_NE(spaced.find("TryExec=/opt/my apps/talvo\n"), std::string::npos) << spaced;
}

// A session's settings tool turns the login item off by editing the entry
// in place; the setting reads it back as off, and enabling writes it anew.
TEST(AutostartPlugin, AnEntryTurnedOffInPlaceReadsAsOff) {
  test::Headless app;
  ASSERT_EQ(app.call("plugin:autostart|enable")["ok"], true);
  const auto file = app.home() / "config" / "autostart" / "com.talvoapp.pro.desktop";
  const std::string entry = test::read_file(file);
  struct Case {
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {entry, true},
      {entry + "Hidden=true\n", false},
      {entry + "Hidden = true\r\n", false},
      {entry + "Hidden=false\n", true},
      {std::regex_replace(entry, std::regex("X-GNOME-Autostart-enabled=true"), "X-GNOME-Autostart-enabled=false"),
       false},
      // Another group's keys are not the entry's.
      {entry + "[Desktop Action Quit]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(app.call("plugin:autostart|is_enabled")["value"], c.enabled) << c.text;
    EXPECT_EQ(host::plugin::autostart_entry_enabled(c.text), c.enabled) << c.text;
  }
  ASSERT_EQ(app.call("plugin:autostart|enable")["ok"], true);
  EXPECT_EQ(app.call("plugin:autostart|is_enabled")["value"], true);
  app.finish();
}

TEST(PositionerPlugin, PlacesWindowsOnTheWorkArea) {
  const host::Rect area{0, 30, 1000, 770};
  const host::Rect win{0, 0, 200, 100};
  const host::Rect tray{900, 0, 24, 30};
  struct Case {
    std::string position;
    host::Rect tray;
    std::optional<std::pair<double, double>> at;
  };
  const Case cases[] = {
      {"TopLeft", {}, {{0, 30}}},      {"BottomRight", {}, {{800, 700}}},
      {"Center", {}, {{400, 365}}},    {"TrayBottomCenter", tray, {{812, 30}}},
      {"TrayCenter", {}, {{800, 30}}},  // no tray known: top-right corner
      {"Nowhere", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = host::plugin::place_window(c.position, win, area, c.tray);
    ASSERT_EQ(r.has_value(), c.at.has_value()) << c.position;
    if (!r) continue;
    EXPECT_EQ(r->x, c.at->first) << c.position;
    EXPECT_EQ(r->y, c.at->second) << c.position;
  }
}

// The page and the back end show one version, and the platform by its name.
TEST(AppOsAndWindowPlugins, AnswerTheVersionLinuxAndTheTheme) {
  test::Headless app;
  Json version = app.call("plugin:app|version");
  ASSERT_EQ(version["ok"], true) << version;
  EXPECT_EQ(version["value"], common::app_version());
  EXPECT_FALSE(common::app_version().empty());
  EXPECT_EQ(app.call("plugin:os|os_type")["value"], "linux");
  EXPECT_EQ(app.call("plugin:app|nothing")["ok"], false);
  // The page tells the window its theme; the headless host has no window
  // colours to change and says yes.
  EXPECT_EQ(app.call("plugin:window|set_theme", {{"theme", "dark"}})["ok"], true);
  EXPECT_EQ(app.call("plugin:window|set_theme", {{"theme", nullptr}})["ok"], true);
  Json odd = app.call("plugin:window|set_theme", {{"theme", "blue"}});
  EXPECT_EQ(odd["ok"], false);
  EXPECT_EQ(odd["value"], "unknown theme `blue`");
  EXPECT_EQ(app.finish(), 0);
}

TEST(FirstWindowSize, FitsTheWorkAreaAndKeepsTheMinimum) {
  using host::Rect;
  struct Case {
    Rect asked, minimum, area, want;
  };
  const Case cases[] = {
      // A 1600 × 1100 window on a 1400 × 900 screen: the screen's size, at its origin.
      {{0, 0, 1600, 1100}, {0, 0, 900, 600}, {0, 0, 1400, 900}, {0, 0, 1400, 900}},
      // A panel at the top: the work area starts below it.
      {{0, 0, 1600, 1100}, {0, 0, 900, 600}, {0, 32, 1920, 1048}, {160, 32, 1600, 1048}},
      // Room enough: as asked, centred.
      {{0, 0, 1600, 1100}, {0, 0, 900, 600}, {0, 0, 2560, 1440}, {480, 170, 1600, 1100}},
      // A screen smaller than the minimum: the screen wins.
      {{0, 0, 1600, 1100}, {0, 0, 900, 600}, {0, 0, 800, 500}, {0, 0, 800, 500}},
      // No work area known: as asked.
      {{0, 0, 1600, 1100}, {0, 0, 900, 600}, {0, 0, 0, 0}, {0, 0, 1600, 1100}},
  };
  for (const auto& c : cases) {
    Rect got = host::plugin::fit_first_size(c.asked, c.minimum, c.area);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height) << c.area.width << "x" << c.area.height;
  }
}

TEST(FirstWindowTheme, FollowsTheStoredChoiceElseTheDarkDefault) {
  const std::pair<std::optional<std::string>, std::optional<bool>> cases[] = {
      {std::nullopt, true},
      {R"({"appearance":{"theme":"light"}})", false},
      {R"({"appearance":{"theme":"dark"}})", true},
      {R"({"appearance":{"theme":"system"}})", std::nullopt},
      {R"({"appearance":{"theme":7}})", true},
      {R"({"version":26})", true},
      {"not json", true},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(host::plugin::first_theme_dark(text), want) << text.value_or("(none)");
}

TEST(FirstCrashNotice, SpeaksTheLanguageAPageWouldStartIn) {
  const std::string table = R"({"de":{"crashTitle":"Dieses Fenster","crashBody":"b","crashRecording":"r",)"
                            R"("crashTryAgain":"Erneut"},"pt-BR":{"crashTitle":"Esta janela"},)"
                            R"("ja":{"crashTitle":"このウィンドウ"}})";
  struct Case {
    std::optional<std::string> settings;
    std::vector<std::string> system;
    std::optional<std::string> title;  // nullopt: English stays
  };
  const Case cases[] = {
      {R"({"language":"de"})", {"ja-JP"}, "Dieses Fenster"},
      // No choice stored: the system's languages, each also by its first part.
      {R"({"version":26})", {"fr-FR", "ja-JP"}, "このウィンドウ"},
      {std::nullopt, {"de-AT"}, "Dieses Fenster"},
      {R"({"language":"pt-BR"})", {}, "Esta janela"},
      {R"({"language":""})", {"de"}, "Dieses Fenster"},
      {"not json", {"en-GB"}, std::nullopt},
      {R"({"language":"th"})", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = host::plugin::first_crash_notice(c.settings, table, c.system);
    EXPECT_EQ(got ? std::optional(got->title) : std::nullopt, c.title) << c.settings.value_or("(none)");
  }
  auto de = host::plugin::first_crash_notice(R"({"language":"de"})", table, {});
  ASSERT_TRUE(de);
  EXPECT_EQ(de->try_again, "Erneut");
  EXPECT_FALSE(host::plugin::first_crash_notice(R"({"language":"de"})", "not json", {}));
}

// What the window draws itself (the crash-loop notice) reads at least as
// well as the page's body text must: WCAG AA, 4.5:1, in both themes.
TEST(WindowColours, TextOnTheBackgroundMeetsWcagAa) {
  auto luminance = [](unsigned rgb) {
    auto channel = [](unsigned v) {
      const double c = v / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xff) + 0.7152 * channel((rgb >> 8) & 0xff) + 0.0722 * channel(rgb & 0xff);
  };
  for (bool dark : {true, false}) {
    const double a = luminance(host::plugin::page_text_rgb(dark));
    const double b = luminance(host::plugin::page_background_rgb(dark));
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << (dark ? "dark" : "light");
  }
}

}  // namespace
}  // namespace talvo
