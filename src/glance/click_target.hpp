#pragma once
// How clicks on the tray icon reach the popover. Two roads lead to one
// toggle: the status item's own primary activation (a click with the
// pointer's screen position) and the tray icon's event stream. A click that
// arrives by both roads toggles once.
#include <string_view>

#include "common/host.hpp"

namespace talvo::glance {

// Set-up step, main thread, after the tray icon "main" exists. Answers
// whether the tray delivers primary activations to on_glance_click; the
// set-up step logs the outcome. The popover works either way: without it
// clicks come through on_tray_icon_event alone.
bool install_glance_click_target(host::Tray& tray);

// The set-up step's closure: install and log "[Glance] Click target
// installed on the status bar button" or "[Glance] Status bar button not
// found at setup; will retry".
void install_click_target_at_setup(host::Tray& tray);

// The status item's primary activation (left click), main thread: `x`, `y`
// the pointer's screen position in logical units (0, 0 when unknown).
void on_glance_click(host::Tray& tray, double x, double y);

// The tray icon "main"'s event handler, main thread. Remembers the icon's
// rectangle and toggles on a left-button release, unless on_glance_click saw
// the same click within 350 ms.
void on_tray_icon_event(host::Tray& tray, const host::TrayIconEvent& event);

// For panels that only show menus: a tray menu item that toggles the
// popover. on_glance_menu_item answers true when it handled `item_id`.
inline constexpr std::string_view kGlanceMenuItemId = "glance";
host::TrayMenuItem glance_menu_item();
bool on_glance_menu_item(host::Tray& tray, std::string_view item_id);

}  // namespace talvo::glance
