/*
 * Routes tray activations, icon events and the menu entry to one toggle of the glance popover. A
 * click can arrive as both an activation and an icon event, so on_glance_click stamps last_click
 * in the shared state and on_tray_icon_event checks that stamp before toggling.
 */
#include "glance/click_target.hpp"

#include "common/log.hpp"
#include "glance/popover.hpp"
#include "glance/state.hpp"

namespace talvo::glance {

bool install_glance_click_target(host::Tray& tray) {
  GlanceState& s = state();
  // Keeps a repeated call from registering a second handler. The flag is set only after success,
  // so a failed attempt can be repeated. The handler holds tray by reference, so tray must outlive
  // it.
  if (s.click_target_installed.load()) return true;
  // A tray that reports no primary activation (the headless host, a
  // menu-only panel) leaves the clicks to on_tray_icon_event.
  if (!tray.on_tray_activate([&tray](double x, double y) { on_glance_click(tray, x, y); })) return false;
  s.click_target_installed.store(true);
  return true;
}

void install_click_target_at_setup(host::Tray& tray) {
  if (install_glance_click_target(tray))
    log::line("[Glance]", "Click target installed on the status bar button");
  else
    log::line("[Glance]", "Status bar button not found at setup; will retry");
}

void on_glance_click(host::Tray& /*tray*/, double x, double y) {
  state().last_click.set(now());
  // An activation at (0, 0) leaves the earlier anchor in place.
  if (x != 0 || y != 0) set_tray_anchor({x, y, 0, 0});
  toggle_glance(popover_backend());
}

void on_tray_icon_event(host::Tray& /*tray*/, const host::TrayIconEvent& event) {
  using Kind = host::TrayIconEvent::Kind;
  // Comes before the filter below, so events that do not toggle can still refresh the anchor.
  if (event.kind != Kind::DoubleClick && (event.width > 0 || event.height > 0))
    set_tray_anchor({event.x, event.y, event.width, event.height});
  if (event.kind != Kind::Click || event.button != host::TrayIconEvent::Button::Left || !event.released) return;
  // The same click may already have come through on_glance_click.
  if (state().last_click.within(kClickAfterFocusLoss, now())) return;
  toggle_glance(popover_backend());
}

host::TrayMenuItem glance_menu_item() { return {std::string(kGlanceMenuItemId), "Glance"}; }

bool on_glance_menu_item(host::Tray& /*tray*/, std::string_view item_id) {
  if (item_id != kGlanceMenuItemId) return false;
  toggle_glance(popover_backend());
  return true;
}

}  // namespace talvo::glance
