#pragma once
// The desktop host's windows, by label.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.hpp"
#include "host/desktop/themes.hpp"
#include "host/desktop/web_context.hpp"
#include "host/desktop/window.hpp"

namespace talvo::host::desktop {

class DesktopWindows : public Windows {
 public:
  virtual DesktopWindow* find(std::string_view label) = 0;
  // Every window, in the order of their labels.
  virtual std::vector<DesktopWindow*> all() = 0;
  // Whether a panel shows the tray icon changed.
  virtual void tray_shown_changed(bool shown) = 0;
  // The desktop's colour scheme changed.
  virtual void desktop_theme_changed() = 0;
};

struct WindowsNeeds {
  MainLoop& loop;
  CrashNoticeTexts first_notice;            // the crash-loop notice's, until a page gives its own
  WebKitWebContext* web_context = nullptr;  // outlives the windows
  Drawing drawing = Drawing::WebKitDecides;
  // Whether a panel shows the tray icon (nullopt: not known, or no tray).
  std::function<std::optional<bool>()> tray_shown;
  // Takes the page calls of the window's content manager, on the message
  // handler of that name.
  std::function<void(WebKitUserContentManager*, const std::string& handler, DesktopWindow*)> connect_calls;
  // A link the user followed to the web.
  std::function<void(const std::string& uri)> open_link;
};

std::unique_ptr<DesktopWindows> make_windows(WindowsNeeds needs, Themes& themes);

}  // namespace talvo::host::desktop
