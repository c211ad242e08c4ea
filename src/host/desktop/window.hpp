#pragma once
// One window of the desktop host: its toplevel, the web view that shows its
// page, and what the parts that look after it keep of it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <vector>

#include "common/host.hpp"
#include "host/gobject.hpp"

namespace talvo::host::desktop {

class DesktopWindows;

struct DesktopWindow {
  DesktopWindows* owner = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;     // owned by GTK (toplevel); destroyed on close
  WebKitWebView* view = nullptr;   // child of window, or held by `parked` while the notice shows
  GObjectPtr<GtkCssProvider> css;  // the window's background colour
  std::vector<WindowEventHandler> handlers;
  std::vector<std::chrono::steady_clock::time_point> ends;  // of its web process, within kReloadSpan
  int reloads = 0;                                          // since the window was made
  WebKitUserScript* reload_note = nullptr;                  // tells the reloaded page why
  WebKitUserScript* system_note = nullptr;                  // the desktop's colour scheme
  std::optional<bool> theme;                                // the page's (nullopt: the desktop's)
  GtkWidget* notice = nullptr;                              // shown in the view's place after a crash loop
  GObjectPtr<GtkCssProvider> notice_css;                    // its texts' colour, the page's on its background
  GObjectPtr<GtkWidget> parked;                             // the view while the notice shows
  bool remapping = false;                                   // mapped again at a new size (Wayland)

  DesktopWindow() = default;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;
  ~DesktopWindow() {
    if (reload_note) webkit_user_script_unref(reload_note);
    if (system_note) webkit_user_script_unref(system_note);
  }
};

}  // namespace talvo::host::desktop
