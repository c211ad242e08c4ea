// The desktop host: GTK 3 windows, each holding one WebKitGTK web view that
// shows a page of the embedded asset table through the talvo:// scheme, a
// tray icon of our own (a status-notifier item on the session bus, or a
// system-tray icon where no panel takes one) and libnotify notifications.
// Only this folder sees toolkit headers. This file puts the host's parts
// together, one part a role (desktop/*.hpp), and runs the window module.
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <memory>
#include <string>

#include "common/app_state.hpp"
#include "common/log.hpp"
#include "host/context.hpp"
#include "host/current.hpp"
#include "host/desktop/main_loop.hpp"
#include "host/desktop/pages.hpp"
#include "host/desktop/recovery.hpp"
#include "host/desktop/services.hpp"
#include "host/desktop/themes.hpp"
#include "host/desktop/tray.hpp"
#include "host/desktop/web_context.hpp"
#include "host/desktop/windows.hpp"
#include "host/gobject.hpp"
#include "host/plugins.hpp"
#include "host/run_host.hpp"

namespace talvo::host {
namespace {

using namespace desktop;

enum class Instance { First, HandedOver, Unchecked };

// The whole host as app/ sees it: each role answered by its part.
class DesktopHost final : public Host {
 public:
  DesktopHost(const host::AppBuilder& builder, const host::AppContext& ctx)
      : ctx_(ctx),
        loop_(make_main_loop()),
        themes_(make_themes()),
        services_(make_services(ctx.product_name, ctx.identifier, *themes_)),
        tray_(make_tray({ctx.product_name, [this] { return themes_->system_dark(); },
                         [this](bool shown) { tray_shown_changed(shown); }})),
        pages_(make_pages({builder, *loop_, [this]() -> DesktopWindows& { return *windows_; }})) {}

  Status init() {
    themes_->follow_desktop([this] {
      windows_->desktop_theme_changed();
      tray_->refresh_pictures();
    });
    web_context_ = make_web_context(ctx_.identifier, ctx_.assets);
    const Drawing drawing = choose_drawing();
    if (drawing == Drawing::Composited) log::line("[Window]", "Web views composite on the GPU");
    if (drawing == Drawing::Painted) log::line("[Window]", "No GPU: web views paint without compositing");
    WindowsNeeds needs{*loop_, first_notice(ctx_), web_context_.get(), drawing};
    needs.tray_shown = [this] { return tray_->tray_shown(); };
    needs.connect_calls = [this](WebKitUserContentManager* content, const std::string& handler, DesktopWindow* w) {
      pages_->connect_calls(content, handler, w);
    };
    needs.open_link = [this](const std::string& uri) { (void)services_->open_with_system(uri); };
    windows_ = make_windows(std::move(needs), *themes_);
    return {};
  }

  // Registers the application's id on the session bus. When another
  // process has it, that one's window comes forward (unless this start is
  // the login item's, which wants no window) and this one is done.
  Instance claim_instance() {
#if GLIB_CHECK_VERSION(2, 74, 0)
    constexpr GApplicationFlags kFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
    constexpr GApplicationFlags kFlags = G_APPLICATION_FLAGS_NONE;
#endif
    app_.reset(gtk_application_new(ctx_.identifier.c_str(), kFlags));
    GError* err = nullptr;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &err)) {
      log::line("[App]", std::string("Not registered on the session bus, so a second start is not noticed: ") +
                             (err ? err->message : "unknown error"));
      if (err) g_error_free(err);
      return Instance::Unchecked;
    }
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      const bool hidden = common::has_hidden_flag(common::process_args());
      if (!hidden) {
        g_application_activate(G_APPLICATION(app_.get()));
        // The call is sent without waiting for an answer: it must have left
        // before this process does.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get())))
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      log::line("[App]", std::string(ctx_.product_name) + " is already running" +
                             (hidden ? "; nothing to do for a hidden start" : ": its window is brought forward"));
      return Instance::HandedOver;
    }
    g_signal_connect(app_.get(), "activate", G_CALLBACK(&DesktopHost::on_activate), this);
    return Instance::First;
  }

  int run() {
    const int code = loop_->run();
    tray_->leave();  // leaves the panel before the process ends
    return code;
  }

  // Main loop.
  void post_main(std::function<void()> task) override { loop_->post_main(std::move(task)); }
  void post_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    loop_->post_main_after(delay, std::move(task));
  }
  void exit(int code) override { loop_->exit(code); }

  // Windows.
  bool window_exists(std::string_view label) override { return windows_->window_exists(label); }
  Status create_window(const WindowSpec& spec) override { return windows_->create_window(spec); }
  Status show_window(std::string_view label) override { return windows_->show_window(label); }
  Status hide_window(std::string_view label) override { return windows_->hide_window(label); }
  Status unminimise_window(std::string_view label) override { return windows_->unminimise_window(label); }
  Status focus_window(std::string_view label) override { return windows_->focus_window(label); }
  Status close_window(std::string_view label) override { return windows_->close_window(label); }
  Status set_window_size(std::string_view label, double width, double height) override {
    return windows_->set_window_size(label, width, height);
  }
  Status set_window_position(std::string_view label, double x, double y) override {
    return windows_->set_window_position(label, x, y);
  }
  bool window_visible(std::string_view label) override { return windows_->window_visible(label); }
  void on_window_event(std::string_view label, WindowEventHandler handler) override {
    windows_->on_window_event(label, std::move(handler));
  }
  Status set_activation_policy(ActivationPolicy policy) override { return windows_->set_activation_policy(policy); }
  Status set_window_theme(std::string_view label, std::optional<bool> dark) override {
    return windows_->set_window_theme(label, dark);
  }
  std::optional<bool> window_theme(std::string_view label) override { return windows_->window_theme(label); }
  void set_crash_notice_texts(const CrashNoticeTexts& texts) override { windows_->set_crash_notice_texts(texts); }
  std::optional<Rect> window_rect(std::string_view label) override { return windows_->window_rect(label); }
  Rect work_area(std::string_view label) override { return windows_->work_area(label); }
  void capture_page(std::string_view label, PictureHandler done) override {
    windows_->capture_page(label, std::move(done));
  }

  // Tray.
  Status set_tray_icon(const TrayIcon& icon) override { return tray_->set_tray_icon(icon); }
  Status set_tray_image(std::string_view id, const std::string& png) override { return tray_->set_tray_image(id, png); }
  Status set_tray_pixels(std::string_view id, TrayPixels pixels) override {
    return tray_->set_tray_pixels(id, std::move(pixels));
  }
  void on_tray_menu(std::function<void(std::string_view)> handler) override { tray_->on_tray_menu(std::move(handler)); }
  void on_tray_icon_event(std::function<void(const TrayIconEvent&)> handler) override {
    tray_->on_tray_icon_event(std::move(handler));
  }
  bool on_tray_activate(std::function<void(double, double)> handler) override {
    return tray_->on_tray_activate(std::move(handler));
  }
  std::optional<bool> tray_shown() override { return tray_->tray_shown(); }
  Status set_tray_label(std::string_view id, std::string_view text) override { return tray_->set_tray_label(id, text); }
  Status set_tray_menu_texts(std::string_view id, const std::vector<TrayMenuItem>& items) override {
    return tray_->set_tray_menu_texts(id, items);
  }
  Rect tray_rect() override { return tray_->tray_rect(); }

  // Desktop services.
  std::vector<std::string> preferred_languages() override { return services_->preferred_languages(); }
  Status open_with_system(std::string_view target) override { return services_->open_with_system(target); }
  std::optional<bool> prefers_dark() override { return services_->prefers_dark(); }
  Status notify(std::string_view title, std::string_view body) override { return services_->notify(title, body); }
  Status copy_picture_to_clipboard(const std::string& png) override {
    return services_->copy_picture_to_clipboard(png);
  }

  // Page events.
  void emit(std::string_view event, const Json& payload, std::string_view window) override {
    pages_->emit(event, payload, window);
  }
  void emit_ordered(std::string_view event, const OJson& payload, std::string_view window) override {
    pages_->emit_ordered(event, payload, window);
  }
  void emit_json(std::string_view event, std::string payload_json, std::string_view window) override {
    pages_->emit_json(event, std::move(payload_json), window);
  }

 private:
  void tray_shown_changed(bool shown) {
    emit("tray-shown", Json(shown), {});
    windows_->tray_shown_changed(shown);
  }

  // A second start of the program: the main window as the tray's "Open"
  // shows it.
  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    log::line("[App]", "Started again: bringing the window forward");
    (void)self->set_activation_policy(ActivationPolicy::Regular);
    if (!self->window_exists(kMainWindow)) return;
    (void)self->show_window(kMainWindow);
    (void)self->unminimise_window(kMainWindow);
    (void)self->focus_window(kMainWindow);
  }

  const host::AppContext& ctx_;
  GObjectPtr<GtkApplication> app_;  // the application's id on the session bus
  std::unique_ptr<DesktopLoop> loop_;
  std::unique_ptr<Themes> themes_;
  std::unique_ptr<DesktopServices> services_;
  std::unique_ptr<DesktopTray> tray_;
  std::unique_ptr<DesktopPages> pages_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<DesktopWindows> windows_;  // made by init()
};

// A start that fails after the display opened says why in a window as well
// as on stderr: started from a menu or at login, nobody reads stderr, and
// the program would otherwise just not appear. No page runs yet, so the
// text is the back end's own.
void show_startup_failure(const std::string& why) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "Talvo could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", why.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Talvo");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

// Entered from the window module's loader (desktop/loader.cpp).
Result<int> run_window_module(const host::AppBuilder& builder, const host::AppContext& ctx, int argc, char** argv) {
  // One name everywhere, the desktop file's: the toolkit gives it to the
  // window as its Wayland app_id and X class, by which a shell finds the
  // running window's menu entry, name and icon.
  g_set_prgname(ctx.identifier.c_str());
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display (is DISPLAY set?)");
  gdk_set_program_class(ctx.identifier.c_str());
  static DesktopHost* host = new DesktopHost(builder, ctx);  // lives as long as the process
  // One program per session: the application's name on the session bus is
  // the first one's, and a later start only brings its window forward.
  switch (host->claim_instance()) {
    case Instance::HandedOver:
      return 0;
    case Instance::First:
    case Instance::Unchecked:
      break;
  }
  if (!ctx.folder_in_use.empty()) {
    log::raw(ctx.folder_in_use);
    show_startup_failure(ctx.folder_in_use);
    return kExitFolderInUse;
  }
  notify_init(ctx.product_name.c_str());
  // Every window's icon: the installed theme's (share/icons/hicolor).
  gtk_window_set_default_icon_name(ctx.identifier.c_str());
  if (Status s = host->init(); !s) return fail(s.error());
  set_current(host);
  if (Status s = install_plugins_and_windows(*host, builder, ctx); !s) return fail(s.error());
  if (Status s = builder.setup(*host); !s) {
    log::raw("Failed to setup app: error encountered during setup hook: " + s.error());
    // The pages loaded while the setup waited, and their calls would reach
    // a back end that never started (a store open that waits again, on the
    // thread the notice needs): no page outlives a failed start.
    for (const auto& spec : ctx.windows) (void)host->close_window(spec.label);
    show_startup_failure(s.error());
    return kExitStartFailed;
  }
  return host->run();
}

}  // namespace talvo::host

extern "C" __attribute__((visibility("default"))) void talvo_desktop_run(const talvo::host::AppBuilder* builder,
                                                                         const talvo::host::AppContext* ctx, int argc,
                                                                         char** argv, talvo::Result<int>* out) {
  *out = talvo::host::run_window_module(*builder, *ctx, argc, argv);
}
