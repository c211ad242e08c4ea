// The popover window's timing rules, over a fake window and clock.
#include <gtest/gtest.h>

#include "fake_backend.hpp"
#include "glance_fixture.hpp"

namespace talvo::test {
namespace {

using namespace std::chrono_literals;
using glance::HideReason;

class PopoverTest : public GlanceTest {
 protected:
  // A click that builds, and the page's first height report.
  void open_with_fit(double height = 380) {
    glance::toggle_glance(b);
    glance::fit_glance_on_main(b, height);
  }
  FakeBackend b;
};

TEST_F(PopoverTest, FirstClickBuildsHiddenAndTheFitShowsIt) {
  glance::set_tray_anchor({1500, 0, 24, 24});
  glance::toggle_glance(b);
  EXPECT_TRUE(b.built);
  EXPECT_FALSE(b.shown);
  ASSERT_EQ(b.timers.size(), 1u);
  EXPECT_EQ(b.timers[0].first, 1500ms);

  glance::fit_glance_on_main(b, 420);
  EXPECT_TRUE(b.shown);
  EXPECT_EQ(b.height_pt, 420);
  ASSERT_EQ(b.events.size(), 2u);
  EXPECT_EQ(b.events[0], (std::pair<std::string, Json>{"glance:theme", false}));
  EXPECT_EQ(b.events[1].first, "glance:shown");

  // The delay thread fires later and finds the show already done.
  clock.advance(1500ms);
  b.timers[0].second();
  EXPECT_EQ(b.count("show"), 1);
}

TEST_F(PopoverTest, WithoutAFitTheDelayShowsIt) {
  glance::toggle_glance(b);
  ASSERT_EQ(b.timers.size(), 1u);
  EXPECT_EQ(b.timers[0].first, 1500ms);
  EXPECT_FALSE(b.shown);  // built hidden, waiting for the page
  clock.advance(1500ms);
  testing::internal::CaptureStderr();
  b.timers[0].second();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(b.shown);
  EXPECT_NE(logged.find("[Glance] Page did not report its height; showing anyway 1500 ms after the click"),
            std::string::npos)
      << logged;
  // A late fit after that only resizes when the height differs.
  glance::fit_glance_on_main(b, 380);
  EXPECT_EQ(b.count("show"), 1);
}

TEST_F(PopoverTest, FocusLossThenTheSameClickStaysClosed) {
  open_with_fit();
  clock.advance(2s);
  b.on_focus(false);  // the click on the tray takes the focus first
  EXPECT_FALSE(b.shown);
  clock.advance(200ms);
  glance::toggle_glance(b);  // then the click itself arrives
  EXPECT_FALSE(b.shown);
  // A later click opens it again.
  clock.advance(1s);
  glance::toggle_glance(b);
  EXPECT_TRUE(b.shown);
}

TEST_F(PopoverTest, FocusLossGraceAfterShowing) {
  struct Case {
    std::chrono::milliseconds after_show;
    bool stays_open;
  };
  for (const Case& c : {Case{0ms, true}, Case{499ms, true}, Case{500ms, false}, Case{3s, false}}) {
    glance::reset_state();
    FakeBackend fresh;
    glance::toggle_glance(fresh);
    glance::fit_glance_on_main(fresh, 380);
    clock.advance(c.after_show);
    fresh.on_focus(false);
    EXPECT_EQ(fresh.shown, c.stays_open) << c.after_show.count();
    fresh.on_focus(true);  // gaining the focus never hides
    EXPECT_EQ(fresh.shown, c.stays_open);
  }
}

TEST_F(PopoverTest, ClickToggles) {
  open_with_fit();
  clock.advance(2s);
  glance::toggle_glance(b);
  EXPECT_FALSE(b.shown);
  EXPECT_FALSE(glance::state().last_focus_loss_hide.get().has_value());  // reason 1
  clock.advance(100ms);
  glance::toggle_glance(b);
  EXPECT_TRUE(b.shown);
}

TEST_F(PopoverTest, FitOnlyResizesByAWholePoint) {
  struct Case {
    double current, asked;
    bool resized;
  };
  open_with_fit();
  for (const Case& c :
       {Case{500.4, 500, false}, Case{500, 500.99, false}, Case{500, 501, true}, Case{600, 380, true}}) {
    b.height_pt = c.current;
    b.log.clear();
    glance::fit_glance_on_main(b, c.asked);
    EXPECT_EQ(b.count("size 320x" + std::to_string(c.asked)), c.resized ? 1 : 0) << c.current << " " << c.asked;
    EXPECT_EQ(b.log.empty(), !c.resized);  // no re-anchor either
  }
}

TEST_F(PopoverTest, AnchorIsClampedToTheWorkArea) {
  struct Case {
    host::Rect tray;
    std::string move;
  };
  const Case cases[] = {
      {{1000, 0, 24, 24}, "move 1000,30"},  // under the icon, 6 below its bottom
      {{1900, 0, 24, 24}, "move 1592,30"},  // right edge 8 inside: 1920 - 320 - 8
      {{2, 0, 24, 24}, "move 8,30"},        // left edge 8 inside
      {{960, 1060, 0, 0}, "move 800,294"},  // a click on a bottom panel: centred, opening upwards
  };
  for (const auto& c : cases) {
    glance::reset_state();
    glance::set_tray_anchor(c.tray);
    FakeBackend fresh;
    glance::toggle_glance(fresh);
    glance::fit_glance_on_main(fresh, 760);  // clamped by the command before; the window is 760 here
    fresh.log.clear();
    fresh.height_pt = 760;
    glance::anchor_under_tray(fresh);
    ASSERT_EQ(fresh.log.size(), 1u);
    EXPECT_EQ(fresh.log[0], c.move) << c.tray.x;
  }
}

TEST_F(PopoverTest, WithoutTrayPositionTheHostsTrayRectOrTheCornerIsUsed) {
  b.tray = host::Rect{100, 0, 20, 20};
  open_with_fit();
  EXPECT_EQ(b.count("move 100,26"), 2);  // the fit's anchor and the show's
  glance::reset_popover();
  FakeBackend corner;
  glance::toggle_glance(corner);
  glance::fit_glance_on_main(corner, 380);
  EXPECT_EQ(corner.count("move 1592,6"), 1);
  EXPECT_TRUE(corner.shown);
}

TEST_F(PopoverTest, IdleTeardownOnlyOfAHiddenWindow) {
  open_with_fit();
  clock.advance(1s);
  glance::hide_glance(b, HideReason::PageAsked);
  clock.advance(599s);
  glance::maybe_teardown_idle_glance(b);
  EXPECT_TRUE(b.built);
  clock.advance(1s);
  glance::maybe_teardown_idle_glance(b);
  EXPECT_FALSE(b.built);
  EXPECT_FALSE(glance::state().last_hide.get().has_value());

  // Shown again after being hidden: the show clears last_hide, nothing is torn down.
  FakeBackend shown;
  glance::toggle_glance(shown);
  glance::fit_glance_on_main(shown, 380);
  glance::hide_glance(shown, HideReason::Toggled);
  clock.advance(10s);
  glance::toggle_glance(shown);
  clock.advance(700s);
  glance::maybe_teardown_idle_glance(shown);
  EXPECT_TRUE(shown.built);
  // A visible window whose last_hide is old anyway is kept by the main-thread step.
  glance::teardown_idle_glance(shown);
  EXPECT_TRUE(shown.built);
}

TEST_F(PopoverTest, HideTurnsEventsOffAndOpenMainHidesFirst) {
  open_with_fit();
  glance::state().events_enabled.store(true);
  glance::open_main_from_glance(b);
  EXPECT_FALSE(glance::state().events_enabled.load());
  auto hide = std::find(b.log.begin(), b.log.end(), "hide");
  auto main = std::find(b.log.begin(), b.log.end(), "open main");
  ASSERT_NE(hide, b.log.end());
  EXPECT_LT(hide, main);
}

TEST_F(PopoverTest, FailedBuildLeavesItAbsentForTheNextClick) {
  b.fail_build = true;
  glance::toggle_glance(b);
  EXPECT_FALSE(b.built);
  EXPECT_TRUE(b.timers.empty());
  b.fail_build = false;
  glance::toggle_glance(b);
  EXPECT_TRUE(b.built);
}

}  // namespace
}  // namespace talvo::test
