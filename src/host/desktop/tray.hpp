#pragma once
// The desktop host's tray. The item reports a primary click with its screen
// position (on_tray_activate) and exports the menu; the system-tray icon
// reports clicks with its own rectangle (on_tray_icon_event).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/host.hpp"

namespace talvo::host::desktop {

class DesktopTray : public Tray {
 public:
  // The desktop's scheme changed: the picture is drawn for the panel again.
  virtual void refresh_pictures() = 0;
  // Leaves the panel, before the process ends.
  virtual void leave() = 0;
};

struct TrayNeeds {
  std::string product_name;
  // The desktop's colour scheme (a template picture's ink is drawn light on
  // a dark panel).
  std::function<std::optional<bool>()> system_dark;
  // Whether a panel shows the icon changed (tray_shown()).
  std::function<void(bool shown)> shown_changed;
};

std::unique_ptr<DesktopTray> make_tray(TrayNeeds needs);

}  // namespace talvo::host::desktop
