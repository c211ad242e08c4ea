// The windows' colours: the page's theme painted by the window before and
// around its page, and the desktop's colour scheme followed and told to
// the pages.
#include "host/desktop/themes.hpp"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "host/desktop/colour_scheme.hpp"
#include "host/plugins/plugin_ops.hpp"

namespace talvo::host::desktop {
namespace {

class PageThemes final : public Themes {
 public:
  // The desktop's colour scheme: its portal's setting, else the toolkit's
  // own preference, both followed while the program runs.
  void follow_desktop(std::function<void()> changed) override {
    changed_ = std::move(changed);
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      scheme_ = std::make_unique<ColourScheme>(bus, [this](std::optional<bool>) { desktop_changed(); });
      g_object_unref(bus);
    }
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_signal_connect_swapped(settings, "notify::gtk-application-prefer-dark-theme",
                               G_CALLBACK(&PageThemes::on_toolkit_theme), this);
      g_signal_connect_swapped(settings, "notify::gtk-theme-name", G_CALLBACK(&PageThemes::on_toolkit_theme), this);
    }
    system_dark_ = read_system_dark();
    first_theme_ = first_page_theme();
  }

  std::optional<bool> system_dark() const override { return system_dark_; }
  std::optional<bool> first_theme() const override { return first_theme_; }

  // The window's background and the toolkit's dark or light variant, which
  // draws the native parts of the page (the pop-up lists of select boxes).
  // nullopt: the system's own preference.
  void paint(DesktopWindow& w, std::optional<bool> dark) override {
    const bool d = dark.value_or(system_dark_.value_or(true));
    const unsigned rgb = plugin::page_background_rgb(d);
    GdkRGBA colour{double((rgb >> 16) & 0xff) / 255.0, double((rgb >> 8) & 0xff) / 255.0, double(rgb & 0xff) / 255.0,
                   1.0};
    webkit_web_view_set_background_color(w.view, &colour);
    if (!w.css) {
      w.css.reset(gtk_css_provider_new());
      gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(w.css.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%06x; }", rgb);
    gtk_css_provider_load_from_data(w.css.get(), css, -1, nullptr);
    if (w.notice_css) {
      std::snprintf(css, sizeof css, "label { color: #%06x; }", plugin::page_text_rgb(d));
      gtk_css_provider_load_from_data(w.notice_css.get(), css, -1, nullptr);
    }
  }

  // The scheme a page reads at its start (and after a reload).
  void note(DesktopWindow& w) override {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    if (w.system_note) {
      webkit_user_content_manager_remove_script(content, w.system_note);
      webkit_user_script_unref(w.system_note);
    }
    std::string note =
        std::string("window.__TALVO_SYSTEM_DARK__ = ") + (system_dark_.value_or(true) ? "true" : "false") + ";";
    // The settings file's theme, for the page's first paint before its own
    // storage holds one (a first start, or stores just moved): a dark page
    // must not paint its first frames light.
    if (first_theme_)
      note += std::string(" window.__TALVO_PAGE_THEME__ = '") + (*first_theme_ ? "dark" : "light") + "';";
    w.system_note = webkit_user_script_new(note.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, w.system_note);
  }

  // The script that tells a running page the desktop's scheme now.
  std::string change_script() const override {
    return std::string("window.__TALVO_SYSTEM_DARK__ = ") + (system_dark_.value_or(true) ? "true" : "false") +
           "; window.dispatchEvent(new Event('talvo-system-theme'));";
  }

 private:
  // The portal's preference when it states one, else the toolkit's, which
  // this program never writes (it is the desktop's, not ours).
  std::optional<bool> read_system_dark() {
    if (scheme_ && scheme_->dark()) return scheme_->dark();
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return prefer_dark || name.find("dark") != std::string::npos;
  }

  // The page's stored theme, read once so that the window's first frame has
  // the page's colours; the page itself stays the settings file's owner.
  static std::optional<bool> first_page_theme() {
    std::optional<std::string> text;
    if (auto dir = common::app_data_dir()) {
      std::ifstream in(*dir / "config.json", std::ios::binary);
      if (in) text = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return plugin::first_theme_dark(text);
  }

  static void on_toolkit_theme(gpointer data) { static_cast<PageThemes*>(data)->desktop_changed(); }

  void desktop_changed() {
    const std::optional<bool> now = read_system_dark();
    if (now == system_dark_) return;
    system_dark_ = now;
    log::line("[Window]",
              std::string("The desktop's colour scheme is now ") + (now ? (*now ? "dark" : "light") : "unstated"));
    if (changed_) changed_();
  }

  std::unique_ptr<ColourScheme> scheme_;  // the portal's colour scheme, followed
  std::optional<bool> system_dark_;       // the desktop's preference, as last read
  std::optional<bool> first_theme_;       // the page's stored theme (nullopt: system)
  std::function<void()> changed_;
};

}  // namespace

std::unique_ptr<Themes> make_themes() { return std::make_unique<PageThemes>(); }

}  // namespace talvo::host::desktop
