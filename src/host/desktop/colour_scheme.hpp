#pragma once
// The desktop's colour scheme as its settings portal publishes it
// (org.freedesktop.appearance color-scheme): read once at start, then
// followed as the user changes it. GIO only, so that it is tested on a
// private bus without a display.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>

namespace talvo::host {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
inline constexpr const char* kAppearance = "org.freedesktop.appearance";
inline constexpr const char* kColourSchemeKey = "color-scheme";

// The portal's values: 1 prefers dark, 2 prefers light, 0 (and anything
// else) states no preference.
std::optional<bool> dark_from_colour_scheme(guint32 value);

class ColourScheme {
 public:
  // `changed` runs (on the thread whose main context was current here) with
  // the new preference whenever the portal announces one; nullopt: the
  // desktop states none, or its portal went away.
  ColourScheme(GDBusConnection* bus, std::function<void(std::optional<bool>)> changed);
  ~ColourScheme();
  ColourScheme(const ColourScheme&) = delete;
  ColourScheme& operator=(const ColourScheme&) = delete;

  // What the portal said last (read at construction, waiting up to a
  // second for a portal that is being started); nullopt as above.
  std::optional<bool> dark() const { return dark_; }

 private:
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer data);
  static void on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data);
  std::optional<bool> read();
  void set(std::optional<bool> dark);

  GDBusConnection* bus_ = nullptr;  // a reference
  std::function<void(std::optional<bool>)> changed_;
  std::optional<bool> dark_;
  guint subscription_ = 0;
  guint watch_ = 0;
  bool portal_reported_ = false;  // the name watch's first report came
  bool portal_gone_ = false;
  bool answered_ = false;  // the last read had the portal's answer
};

}  // namespace talvo::host
