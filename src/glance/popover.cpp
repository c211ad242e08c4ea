/*
 * Runs the popover window from first click to tear-down, over a PopoverBackend that does the
 * actual window work. toggle_glance builds the window hidden and sets first_show_pending; the
 * page's height report or the fallback timer, whichever takes that flag first, shows it. Showing
 * and hiding leave time stamps in the shared state(), and these decide whether a focus loss is
 * ignored, whether a click reopens the window and when an idle window is destroyed. The file's own
 * cells keep the tray anchor, the height and the theme.
 */
#include "glance/popover.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "glance/state.hpp"

namespace talvo::glance {
namespace {

// Main-thread cells.
std::optional<host::Rect> g_anchor;

// -1 unknown, 0 light, 1 dark; written on the main thread, read by the
// snapshot on a command thread.
std::atomic<int> g_window_theme{-1};
// Gates the theme for glance_window_dark, so that no theme is reported while there is no window.
std::atomic<bool> g_window_built{false};
// The window is not resizable by the user: its height is the last one set.
double g_window_height = kPopoverMinHeight;

void show_glance_after_delay(PopoverBackend& b) {
  GlanceState& s = state();
  // The exchange lets only one of this function and fit_glance_on_main perform the first show; if
  // the page has already reported, nothing happens here.
  if (!s.first_show_pending.exchange(false)) return;
  std::string elapsed;
  if (auto started = s.build_started.get())
    elapsed = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now() - *started).count()) +
              " ms after the click";
  log::line("[Glance]", "Page did not report its height; showing anyway " + elapsed);
  // `after` may run its task off the main thread, so the window work is posted. Existence is
  // tested again inside the task because the window can be gone by then.
  b.post_main([&b] {
    if (b.exists()) anchor_and_show_glance(b);
  });
}

void remember_theme(PopoverBackend& b) {
  auto dark = b.theme_dark();
  g_window_theme.store(dark ? (*dark ? 1 : 0) : -1);
}

}  // namespace

host::WindowSpec glance_window_spec() {
  host::WindowSpec spec;
  spec.label = std::string(host::kGlanceWindow);
  spec.url = "glance.html";
  spec.title = "Talvo Telemetry";
  spec.width = static_cast<int>(kPopoverWidth);
  spec.height = static_cast<int>(kPopoverMinHeight);
  // Built hidden so that the page can report its height before anything is seen.
  spec.visible = false;
  spec.decorations = false;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.transparent = false;
  // No native material lies behind the page on this desktop: the page paints
  // its own panel background.
  spec.init_script = "window.__TALVO_GLANCE__ = { material: false, quit: true };";
  return spec;
}

void set_tray_anchor(const host::Rect& rect) { g_anchor = rect; }

void reset_popover() {
  g_anchor.reset();
  g_window_built.store(false);
  g_window_theme.store(-1);
  g_window_height = kPopoverMinHeight;
}

double clamp_glance_height(double height) {
  // Tested before the clamp because NaN would pass through std::clamp unchanged. Infinity also
  // gives 380, not 720, while a finite 800 gives 720.
  if (!std::isfinite(height)) return kPopoverMinHeight;
  return std::clamp(height, kPopoverMinHeight, kPopoverMaxHeight);
}

std::optional<bool> glance_window_dark() {
  if (!g_window_built.load()) return std::nullopt;
  int t = g_window_theme.load();
  if (t < 0) return std::nullopt;
  return t == 1;
}

void toggle_glance(PopoverBackend& b) {
  GlanceState& s = state();
  const Instant at = now();
  // A hide on focus loss less than the 350 ms limit ago means this same click caused it; reopening
  // now would make the popover impossible to close from the tray. The stamp is cleared so that the
  // next click opens it again.
  if (s.last_focus_loss_hide.within(kClickAfterFocusLoss, at)) {
    // This click took the focus away and so already closed the popover.
    s.last_focus_loss_hide.set(std::nullopt);
    return;
  }
  if (b.exists()) {
    if (b.visible().value_or(false))
      hide_glance(b, HideReason::Toggled);
    else
      anchor_and_show_glance(b);
    return;
  }
  s.build_started.set(at);
  // The focus callback and the timer below keep a reference to `b`, so the backend must outlive
  // both.
  Status built = b.build(glance_window_spec(), [&b](bool focused) { on_glance_focus_changed(b, focused); });
  if (!built) {
    log::line("[Glance]", "Could not build the popover: " + built.error());
    return;
  }
  g_window_built.store(true);
  remember_theme(b);
  // Set before the timer is armed. A height report is posted to the main thread, where this
  // function also runs, so it finds the flag set.
  s.first_show_pending.store(true);
  b.after(kShowWithoutFit, [&b] { show_glance_after_delay(b); });
}

void hide_glance(PopoverBackend& b, HideReason reason) {
  GlanceState& s = state();
  // Only the window call depends on visibility; the events flag and the stamps below are updated
  // in any case.
  if (b.exists() && b.visible().value_or(false)) (void)b.hide();
  s.events_enabled.store(false);
  const Instant at = now();
  // Starts the idle count that maybe_teardown_idle_glance reads.
  s.last_hide.set(at);
  if (reason == HideReason::FocusLost) s.last_focus_loss_hide.set(at);
}

bool anchor_under_tray(PopoverBackend& b) {
  if (!b.exists()) return false;
  // An anchor remembered from a click or tray event takes precedence over the host's own record.
  std::optional<host::Rect> anchor = g_anchor ? g_anchor : b.tray_rect();
  if (!anchor) return false;
  const host::Rect a = *anchor;
  const double height = b.height().value_or(kPopoverMinHeight);
  // A rectangle is the icon itself: hang from its left edge. A point is
  // where the click landed: centre on it.
  double x = a.width > 0 ? a.x : a.x - kPopoverWidth / 2;
  // Example with a work area of 1920 x 1040 at 0, 0, a popover 380 high and a 24 x 24 icon at
  // 1800, 1050: x is cut to 1920 - 320 - 8 = 1592. The icon lies below the middle, so y becomes
  // 1050 - 6 - 380 = 664 and is then cut to 1040 - 380 - 8 = 652.
  double y = a.y + a.height + kAnchorGap;
  if (auto wa = b.work_area()) {
    // The far edge is applied first and the near edge last, here and for y, so in an area too
    // small for the popover its left and top sides stay in view.
    x = std::min(x, wa->x + wa->width - kPopoverWidth - kScreenMargin);
    x = std::max(x, wa->x + kScreenMargin);
    // A panel at the bottom of the screen: open upwards.
    if (a.y > wa->y + wa->height / 2) y = a.y - kAnchorGap - height;
    y = std::min(y, wa->y + wa->height - height - kScreenMargin);
    y = std::max(y, wa->y + kScreenMargin);
  }
  return b.move_to(x, y).ok();
}

void anchor_and_show_glance(PopoverBackend& b) {
  GlanceState& s = state();
  // Both hide stamps are cleared so that a visible popover neither swallows the next click nor
  // counts as idle. last_show is set before the window is shown because the focus can be lost
  // during the show itself.
  s.last_focus_loss_hide.set(std::nullopt);
  s.last_hide.set(std::nullopt);
  s.last_show.set(now());
  if (!anchor_under_tray(b)) {
    // No tray position yet (a menu opened it): the top right of the work area.
    bool placed = false;
    if (auto wa = b.work_area())
      placed = b.move_to(wa->x + wa->width - kPopoverWidth - kScreenMargin, wa->y + kAnchorGap).ok();
    if (!placed) log::line("[Glance]", "Could not anchor the card: the tray icon's position is not known");
  }
  if (Status st = b.show(); !st) log::line("[Glance]", "Show failed: " + st.error());
  if (Status st = b.focus(); !st) log::line("[Glance]", "Focus failed: " + st.error());
  remember_theme(b);
  if (auto dark = b.theme_dark()) b.emit("glance:theme", *dark);
  b.emit("glance:shown", nullptr);
}

void on_glance_focus_changed(PopoverBackend& b, bool focused) {
  if (focused) return;
  // The activation during the show can take the focus away at once.
  if (state().last_show.within(kFocusLossGrace, now())) return;
  hide_glance(b, HideReason::FocusLost);
}

void fit_glance_on_main(PopoverBackend& b, double height) {
  if (!b.exists()) return;
  // Taking the flag here disarms the fallback timer's show.
  const bool pending = state().first_show_pending.exchange(false);
  const double current = b.height().value_or(0);
  // Differences under one point are ignored to avoid needless resizing, but the first report
  // always goes through because it also shows the window.
  if (pending || std::abs(current - height) >= 1.0) {
    (void)b.set_size(kPopoverWidth, height);
    // The position depends on the height: above a bottom panel, growing from 380 to 500 must raise
    // the top edge by 120.
    anchor_under_tray(b);
    if (pending) anchor_and_show_glance(b);
  }
}

void open_main_from_glance(PopoverBackend& b) {
  // Hiding first, with its own reason, means this step leaves no focus-loss stamp that would
  // swallow the next tray click.
  hide_glance(b, HideReason::OpenedMain);
  b.open_main();
}

void teardown_idle_glance(PopoverBackend& b) {
  if (!b.exists()) return;
  auto visible = b.visible();
  // The popover may have been shown between the posting and this run. Unknown visibility also
  // keeps the window.
  if (!visible || *visible) return;
  (void)b.destroy();
  g_window_built.store(false);
  g_window_theme.store(-1);
  log::line("[Glance]", "Popover torn down after " + std::to_string(kIdleTeardown.count()) + "s idle");
}

void maybe_teardown_idle_glance(PopoverBackend& b) {
  GlanceState& s = state();
  auto hidden = s.last_hide.get();
  if (!hidden || std::chrono::duration_cast<std::chrono::seconds>(now() - *hidden) < kIdleTeardown) return;
  // Cleared before posting, so later polls do not queue further tear-downs; the next hide starts a
  // new count.
  s.last_hide.set(std::nullopt);
  b.post_main([&b] { teardown_idle_glance(b); });
}

// ---- The host's backend -----------------------------------------------------

namespace {

class HostPopoverBackend final : public PopoverBackend {
 public:
  bool exists() override { return has() && roles().windows->window_exists(host::kGlanceWindow); }
  Status build(const host::WindowSpec& spec, std::function<void(bool)> on_focus) override {
    if (!has()) return fail("no window host");
    if (Status st = roles().windows->create_window(spec); !st) return st;
    g_window_height = spec.height;
    // Of the window's events only focus changes are passed on.
    roles().windows->on_window_event(host::kGlanceWindow, [on_focus = std::move(on_focus)](host::WindowEvent& e) {
      if (e.kind == host::WindowEvent::Kind::Focused) on_focus(e.focused);
    });
    return {};
  }
  std::optional<bool> visible() override {
    if (!exists()) return std::nullopt;
    return roles().windows->window_visible(host::kGlanceWindow);
  }
  Status show() override { return has() ? roles().windows->show_window(host::kGlanceWindow) : fail("no window host"); }
  Status hide() override { return has() ? roles().windows->hide_window(host::kGlanceWindow) : fail("no window host"); }
  Status focus() override {
    return has() ? roles().windows->focus_window(host::kGlanceWindow) : fail("no window host");
  }
  Status destroy() override {
    return has() ? roles().windows->close_window(host::kGlanceWindow) : fail("no window host");
  }
  Status set_size(double w, double h) override {
    if (!has()) return fail("no window host");
    Status st = roles().windows->set_window_size(host::kGlanceWindow, w, h);
    if (st) g_window_height = h;
    return st;
  }
  std::optional<double> height() override {
    if (!exists()) return std::nullopt;
    // The last height set successfully, not a measurement; build starts it at the spec's height.
    return g_window_height;
  }
  Status move_to(double x, double y) override {
    return has() ? roles().windows->set_window_position(host::kGlanceWindow, x, y) : fail("no window host");
  }
  std::optional<host::Rect> work_area() override {
    if (!has()) return std::nullopt;
    host::Rect r = roles().windows->work_area(host::kGlanceWindow);
    // An empty area counts as unknown, so callers skip the clamping instead of working with zeros.
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
  }
  std::optional<host::Rect> tray_rect() override {
    if (!has()) return std::nullopt;
    host::Rect r = roles().tray->tray_rect();
    // Only an all-zero rectangle counts as unknown; a point without size elsewhere on the screen
    // is a valid anchor.
    if (r.width <= 0 && r.height <= 0 && r.x == 0 && r.y == 0) return std::nullopt;
    return r;
  }
  // The main window's theme, the user's choice: the desktop's scheme only
  // while that follows the system.
  std::optional<bool> theme_dark() override {
    if (!has()) return std::nullopt;
    if (auto chosen = roles().windows->window_theme(host::kMainWindow)) return chosen;
    return roles().services->prefers_dark();
  }
  void emit(std::string_view event, const Json& payload) override {
    if (has()) roles().events->emit(event, payload, host::kGlanceWindow);
  }
  void post_main(std::function<void()> task) override {
    if (has()) roles().loop->post_main(std::move(task));
  }
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    if (has()) roles().loop->post_main_after(delay, std::move(task));
  }
  void open_main() override {
    if (!has()) return;
    (void)roles().windows->set_activation_policy(host::ActivationPolicy::Regular);
    if (!roles().windows->window_exists(host::kMainWindow)) return;
    (void)roles().windows->show_window(host::kMainWindow);
    (void)roles().windows->unminimise_window(host::kMainWindow);
    (void)roles().windows->focus_window(host::kMainWindow);
  }

 private:
  static bool has() { return static_cast<bool>(host_roles()); }
  // Roles are fetched anew on each call, not cached, so roles handed in or emptied later take
  // effect at once.
  static HostRoles roles() { return host_roles(); }
};

}  // namespace

PopoverBackend& host_popover_backend() {
  // Created once and never deleted, so references held by queued tasks and window callbacks stay
  // valid until the process ends.
  static HostPopoverBackend* b = new HostPopoverBackend();
  return *b;
}

namespace {
std::atomic<PopoverBackend*> g_backend{nullptr};
}  // namespace

PopoverBackend& popover_backend() {
  PopoverBackend* b = g_backend.load();
  return b ? *b : host_popover_backend();
}

// The pointer is borrowed: a replacement must outlive the tasks and callbacks that captured it.
void set_popover_backend(PopoverBackend* backend) { g_backend.store(backend); }

}  // namespace talvo::glance
