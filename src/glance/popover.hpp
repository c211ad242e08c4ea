#pragma once
// The popover window's life: built on the first click, shown once its page
// reported its height (or 1,500 ms later), anchored under the tray icon,
// hidden on focus loss, fitted to its page and torn down after ten minutes
// hidden. The rules run over PopoverBackend so that every timing can be
// driven by a fake window and clock; the real backend is the host.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "common/host.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::glance {

inline constexpr double kPopoverWidth = 320;
inline constexpr double kPopoverMinHeight = 380;
inline constexpr double kPopoverMaxHeight = 720;
inline constexpr double kScreenMargin = 8;
inline constexpr double kAnchorGap = 6;
inline constexpr auto kFocusLossGrace = std::chrono::milliseconds{500};
inline constexpr auto kClickAfterFocusLoss = std::chrono::milliseconds{350};
inline constexpr auto kShowWithoutFit = std::chrono::milliseconds{1500};
inline constexpr auto kIdleTeardown = std::chrono::seconds{600};

enum class HideReason : unsigned { FocusLost = 0, Toggled = 1, PageAsked = 2, OpenedMain = 3 };

// The window operations the popover needs, all on the main thread except
// emit, post_main and after.
class PopoverBackend {
 public:
  virtual ~PopoverBackend() = default;
  virtual bool exists() = 0;
  // Creates the window (hidden) and routes its focus changes to `on_focus`.
  virtual Status build(const host::WindowSpec& spec, std::function<void(bool focused)> on_focus) = 0;
  virtual std::optional<bool> visible() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status destroy() = 0;
  virtual Status set_size(double width, double height) = 0;
  virtual std::optional<double> height() = 0;  // logical points
  virtual Status move_to(double x, double y) = 0;
  // The usable area of the screen the popover is on.
  virtual std::optional<host::Rect> work_area() = 0;
  // The tray icon's rectangle as the host last saw it.
  virtual std::optional<host::Rect> tray_rect() = 0;
  virtual std::optional<bool> theme_dark() = 0;
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void post_main(std::function<void()> task) = 0;
  // Runs `task` on its own short-lived thread after `delay`.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Activation policy regular; show, unminimise and focus "main".
  virtual void open_main() = 0;
};

// The backend over the host app/ handed in (set_host).
PopoverBackend& host_popover_backend();
// The backend the commands and the tray handlers use: the host's unless a
// test put another in its place (nullptr restores the host's).
PopoverBackend& popover_backend();
void set_popover_backend(PopoverBackend* backend);

// The window the popover opens.
host::WindowSpec glance_window_spec();

// Where the tray icon is: its rectangle, or a point (width and height 0)
// from a click. Main thread.
void set_tray_anchor(const host::Rect& rect);

void toggle_glance(PopoverBackend& b);
void hide_glance(PopoverBackend& b, HideReason reason);
void anchor_and_show_glance(PopoverBackend& b);
bool anchor_under_tray(PopoverBackend& b);
void on_glance_focus_changed(PopoverBackend& b, bool focused);
// `height` already clamped to 380..720.
void fit_glance_on_main(PopoverBackend& b, double height);
void open_main_from_glance(PopoverBackend& b);
void teardown_idle_glance(PopoverBackend& b);

// The collector's test after each successful poll: a popover hidden for
// 600 s or more is torn down on the main thread.
void maybe_teardown_idle_glance(PopoverBackend& b);

// The popover window's theme as last read (nullopt while it does not exist).
std::optional<bool> glance_window_dark();

// Forgets the window and the tray position (tests).
void reset_popover();

// glance_fit's clamp: 380 when not finite, else 380..720.
double clamp_glance_height(double height);

}  // namespace talvo::glance
