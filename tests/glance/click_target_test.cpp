// One click toggles once, whichever roads it takes.
#include <gtest/gtest.h>

#include "fake_backend.hpp"
#include "glance/click_target.hpp"
#include "glance_fixture.hpp"

namespace talvo::test {
namespace {

using namespace std::chrono_literals;
using Kind = host::TrayIconEvent::Kind;
using Button = host::TrayIconEvent::Button;

// Checks that one press on the tray icon toggles the popover once, though it can arrive both as an
// activation with a position and as a tray icon event. The tests feed clicks into the glance
// functions, move the fixture's clock by hand and read the outcome from a FakeBackend. A toggle on
// an absent popover builds it hidden, so a test that needs it visible calls fit() first.
class ClickTargetTest : public GlanceTest {
 protected:
  void SetUp() override {
    GlanceTest::SetUp();
    // The backend is passed by pointer; GlanceTest::TearDown sets it back to nullptr before b is
    // destroyed.
    glance::set_popover_backend(&b);
  }
  // How many times the popover was toggled: each toggle builds, shows or hides.
  int toggles() const { return b.count("build") + b.count("show") + b.count("hide") - built_shows; }
  void fit() {
    glance::fit_glance_on_main(b, 380);  // the first show belongs to the build's toggle
    // Build and first show are one toggle but two log entries, so this show is taken off again: 1
    // build + 1 show - 1 = 1.
    ++built_shows;
  }
  static host::TrayIconEvent tray(Kind kind, Button button = Button::Left, bool released = true) {
    host::TrayIconEvent e;
    e.kind = kind;
    e.button = button;
    e.released = released;
    e.x = 1700;
    e.width = 24;
    e.height = 24;
    return e;
  }
  FakeBackend b;
  int built_shows = 0;
};

TEST_F(ClickTargetTest, ActivationAndItsTrayEchoToggleOnce) {
  glance::on_glance_click(host, 1710, 12);
  fit();
  clock.advance(100ms);
  glance::on_tray_icon_event(host, tray(Kind::Click));  // the same click by the other road
  EXPECT_EQ(toggles(), 1);
  EXPECT_TRUE(b.shown);
}

TEST_F(ClickTargetTest, ClicksApartBothAct) {
  glance::on_glance_click(host, 1710, 12);
  fit();
  clock.advance(400ms);
  glance::on_glance_click(host, 1710, 12);
  EXPECT_EQ(toggles(), 2);
  EXPECT_FALSE(b.shown);
}

TEST_F(ClickTargetTest, OnlyALeftReleaseFromTheTrayToggles) {
  struct Case {
    host::TrayIconEvent event;
    bool toggles;
  };
  const Case cases[] = {
      {tray(Kind::Click, Button::Right), false},
      {tray(Kind::Click, Button::Middle), false},
      {tray(Kind::Click, Button::Left, false), false},
      {tray(Kind::DoubleClick), false},
      {tray(Kind::Enter), false},
      {tray(Kind::Move), false},
      {tray(Kind::Leave), false},
      {tray(Kind::Click), true},
  };
  for (const auto& c : cases) {
    glance::reset_state();
    // A new backend per case starts absent, and the first toggle builds it, so built alone tells
    // whether the event acted.
    FakeBackend fresh;
    glance::set_popover_backend(&fresh);
    glance::on_tray_icon_event(host, c.event);
    EXPECT_EQ(fresh.built, c.toggles) << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button);
    // fresh dies at the end of this pass, so the pointer must go back to b first.
    glance::set_popover_backend(&b);
  }
}

TEST_F(ClickTargetTest, TrayEventRemembersWhereTheIconIs) {
  glance::on_tray_icon_event(host, tray(Kind::Move));
  glance::on_tray_icon_event(host, tray(Kind::Click));
  b.log.clear();
  glance::anchor_under_tray(b);
  // The icon's x of 1700 is too far right for the popover: 1920 - 320 - 8 = 1592. Below the icon,
  // 24 + 6 = 30.
  EXPECT_EQ(b.log, (std::vector<std::string>{"move 1592,30"}));
}

TEST_F(ClickTargetTest, InstallAnswersWhetherActivationsArrive) {
  host.delivers_activation = false;
  EXPECT_FALSE(glance::install_glance_click_target(host));
  EXPECT_FALSE(host.tray_activate);
  host.delivers_activation = true;
  EXPECT_TRUE(glance::install_glance_click_target(host));
  auto first = host.tray_activate;
  // Emptying the slot makes a second registration visible; the copy in first still proves that the
  // earlier install filled it.
  host.tray_activate = nullptr;
  EXPECT_TRUE(glance::install_glance_click_target(host));  // a second install is a no-op
  EXPECT_FALSE(host.tray_activate);
  ASSERT_TRUE(first);
}

// The tray's activation is the click target: it toggles, remembers where
// the click was, and silences the tray's own echo of the same click.
TEST_F(ClickTargetTest, TrayActivationIsTheClickTarget) {
  ASSERT_TRUE(glance::install_glance_click_target(host));
  ASSERT_TRUE(host.tray_activate);
  host.tray_activate(1200, 12);
  fit();
  EXPECT_TRUE(b.shown);
  auto moved =
      std::find_if(b.log.rbegin(), b.log.rend(), [](const std::string& l) { return l.rfind("move ", 0) == 0; });
  ASSERT_NE(moved, b.log.rend());
  EXPECT_EQ(*moved, "move 1040,18");  // centred on the click, 6 points below it
  clock.advance(349ms);
  glance::on_tray_icon_event(host, tray(Kind::Click));
  EXPECT_TRUE(b.shown);
  // This makes 400 ms since the activation but only 51 ms since the echo. The next activation
  // still acts, so an ignored echo does not start the wait again.
  clock.advance(51ms);
  host.tray_activate(1200, 12);
  EXPECT_FALSE(b.shown);
  EXPECT_EQ(toggles(), 2);
}

TEST_F(ClickTargetTest, MenuItemTogglesForMenuOnlyPanels) {
  EXPECT_EQ(glance::glance_menu_item().id, "glance");
  // An id that belongs to another menu item is answered with false and toggles nothing.
  EXPECT_FALSE(glance::on_glance_menu_item(host, "show"));
  EXPECT_EQ(toggles(), 0);
  EXPECT_TRUE(glance::on_glance_menu_item(host, "glance"));
  EXPECT_TRUE(b.built);
}

}  // namespace
}  // namespace talvo::test
