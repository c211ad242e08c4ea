// What the desktop offers the application: its languages and colour
// scheme, the system's handler for links and files, notifications and the
// clipboard.
#include "host/desktop/services.hpp"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/paths.hpp"
#include "common/xdg.hpp"
#include "host/desktop/pictures.hpp"
#include "host/gobject.hpp"

namespace talvo::host::desktop {
namespace {

class SystemServices final : public DesktopServices {
 public:
  SystemServices(std::string product_name, std::string identifier, const Themes& themes)
      : product_name_(std::move(product_name)), identifier_(std::move(identifier)), themes_(themes) {}

  std::optional<bool> prefers_dark() override { return themes_.system_dark(); }

  std::vector<std::string> preferred_languages() override { return preferred_languages_from_env(); }

  Status open_with_system(std::string_view target) override {
    // Neither a link nor a path: refused before any handler guesses at it.
    if (target.empty() || target.front() == '-') return fail("refused to open `" + std::string(target) + "`");
    std::string t(target);
    // The desktop's own default handler (a portal inside a sandbox), with a
    // launch context so that the handler's window may take the focus.
    GError* err = nullptr;
    gchar* uri = t.front() == '/' ? g_filename_to_uri(t.c_str(), nullptr, &err) : g_strdup(t.c_str());
    GObjectPtr<GdkAppLaunchContext> launch(gdk_display_get_app_launch_context(gdk_display_get_default()));
    // What it opens runs as the user's program, with the user's own mask:
    // the handler inherits ours, and GIO offers no hook into its start.
    const mode_t own_mask = ::umask(common::user_umask());
    const bool opened = uri && g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(launch.get()), &err);
    ::umask(own_mask);
    g_free(uri);
    if (!opened) {
      std::string msg = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return fail("Failed to open `" + t + "`: " + msg);
    }
    return {};
  }

  Status notify(std::string_view title, std::string_view body) override {
    if (!notify_is_initted() && !notify_init(product_name_.c_str())) return fail("notifications unavailable");
    std::string t(title), b(body);
    // The program's icon, and its desktop file for servers that show the
    // entry's name and icon or group by it.
    GObjectPtr<NotifyNotification> n(
        notify_notification_new(t.c_str(), b.empty() ? nullptr : b.c_str(), identifier_.c_str()));
    notify_notification_set_hint(n.get(), "desktop-entry", g_variant_new_string(identifier_.c_str()));
    GError* err = nullptr;
    if (!notify_notification_show(n.get(), &err)) {
      std::string msg = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return fail(msg);
    }
    return {};
  }

  Status copy_picture_to_clipboard(const std::string& png) override {
    GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_png(png));
    if (!pixbuf) return fail("the picture could not be read back");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return fail("no clipboard on this display");
    // GTK offers the image as image/png (and its other formats) for as long
    // as the process owns the clipboard.
    gtk_clipboard_set_image(clipboard, pixbuf.get());
    return {};
  }

 private:
  std::string product_name_;
  std::string identifier_;
  const Themes& themes_;
};

}  // namespace

std::unique_ptr<DesktopServices> make_services(std::string product_name, std::string identifier, const Themes& themes) {
  return std::make_unique<SystemServices>(std::move(product_name), std::move(identifier), themes);
}

}  // namespace talvo::host::desktop
