// The desktop host's windows: a GTK toplevel each, holding the web view
// of its page, made, shown, placed and pictured by label.
#include "host/desktop/windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "common/log.hpp"
#include "host/bridge.hpp"
#include "host/desktop/pictures.hpp"
#include "host/desktop/recovery.hpp"
#include "host/plugins/plugin_ops.hpp"

namespace talvo::host::desktop {
namespace {

// How long focus changes are ours after a window is mapped again.
constexpr int kRemapSettleMs = 300;

class PageWindows final : public DesktopWindows {
 public:
  PageWindows(WindowsNeeds needs, Themes& themes)
      : needs_(std::move(needs)),
        themes_(themes),
        recovery_(make_recovery(needs_.first_notice, themes, [this](std::string_view label) { return find(label); })) {}

  bool window_exists(std::string_view label) override { return windows_.count(label) > 0; }

  Status create_window(const WindowSpec& spec) override {
    if (window_exists(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
    auto w = std::make_unique<DesktopWindow>();
    w->owner = this;
    w->spec = spec;

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
    // The size asked for, made to fit the screen's work area: without a
    // window manager that shrinks it, a larger window leaves its right edge
    // and bottom off-screen.
    Rect first =
        plugin::fit_first_size(Rect{0, 0, double(spec.width), double(spec.height)},
                               Rect{0, 0, double(spec.min_width), double(spec.min_height)}, primary_work_area());
    gtk_window_set_default_size(GTK_WINDOW(win), int(first.width), int(first.height));
    // Only a window the screen could not hold is placed here; the others
    // (the popover) keep the placement they make themselves.
    if (first.width < spec.width || first.height < spec.height)
      gtk_window_move(GTK_WINDOW(win), int(first.x), int(first.y));
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), spec.skip_taskbar || skip_taskbar());
    gtk_window_set_role(GTK_WINDOW(win), spec.label.c_str());

    // One content manager per window, so that a call knows its window.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string handler(bridge::kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    needs_.connect_calls(content, handler, w.get());
    std::string info = bridge::host_info_script("webkit", spec.label, "");
    WebKitUserScript* script = webkit_user_script_new(info.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (!spec.init_script.empty()) {
      WebKitUserScript* init = webkit_user_script_new(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, init);
      webkit_user_script_unref(init);
    }

    // Every window has a web process of its own. Two pages in one process
    // (a related view) do not survive here: without a GPU the second page's
    // first paint ends the shared process, with both windows' pages, and
    // composited through the software GL it never paints at all. A page that
    // takes its process down takes only its own window with it, and is
    // reloaded (on_web_process_terminated).
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", needs_.web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (needs_.drawing != Drawing::WebKitDecides)
      webkit_settings_set_hardware_acceleration_policy(settings, needs_.drawing == Drawing::Composited
                                                                     ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (const char* dev = std::getenv("TALVO_DEVTOOLS"); dev && std::string_view(dev) == "1")
      webkit_settings_set_enable_developer_extras(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(win), view);
    w->window = win;
    w->view = WEBKIT_WEB_VIEW(view);
    // From the first frame the window has the page's colours, not the
    // toolkit's white, until the page says otherwise.
    w->theme = themes_.first_theme();
    if (!spec.transparent) themes_.paint(*w, w->theme);
    // The page learns the desktop's scheme before its first script runs, and
    // again whenever it changes (system_theme_changed).
    themes_.note(*w);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&PageWindows::on_decide_policy), w.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&PageWindows::on_web_process_terminated), w.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(&PageWindows::on_view_press), nullptr);
    g_signal_connect(win, "delete-event", G_CALLBACK(&PageWindows::on_delete), w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(&PageWindows::on_destroy), w.get());
    g_signal_connect(win, "focus-in-event", G_CALLBACK(&PageWindows::on_focus), w.get());
    g_signal_connect(win, "focus-out-event", G_CALLBACK(&PageWindows::on_focus), w.get());

    webkit_web_view_load_uri(w->view, page_uri(spec).c_str());
    gtk_widget_show(view);
    if (spec.visible) {
      gtk_widget_show(win);
    } else {
      // A hidden window is realized at once so that its page loads and its
      // first show maps without setting up the view's drawing first.
      gtk_widget_realize(win);
    }
    windows_.emplace(spec.label, std::move(w));
    return {};
  }

  Status show_window(std::string_view label) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }
  Status hide_window(std::string_view label) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    // Hidden with no tray to bring it back, the main window would be out
    // of reach: it is minimised instead and keeps its task-bar entry.
    if (label == kMainWindow && needs_.tray_shown() == false) {
      gtk_window_iconify(GTK_WINDOW(w->window));
      return {};
    }
    gtk_widget_hide(w->window);
    return {};
  }
  Status unminimise_window(std::string_view label) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }
  Status focus_window(std::string_view label) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    gtk_window_present(GTK_WINDOW(w->window));
    if (!w->notice) gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  }
  Status close_window(std::string_view label) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    gtk_widget_destroy(w->window);  // on_destroy drops the entry
    return {};
  }
  Status set_window_size(std::string_view label, double width, double height) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    const int wide = std::max(1, int(std::lround(width)));
    const int high = std::max(1, int(std::lround(height)));
    int was_wide = 0, was_high = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &was_wide, &was_high);
    // A Wayland compositor places a window once, when it maps, so that it
    // fits the screen; one that grows afterwards (the popover fitting its
    // page) would run off the screen's edge. It is mapped again at its new
    // size, and the compositor places it whole.
    if (on_wayland() && !w->spec.decorations && gtk_widget_get_visible(w->window) &&
        (wide > was_wide || high > was_high)) {
      w->remapping = true;
      gtk_widget_hide(w->window);
      gtk_window_resize(GTK_WINDOW(w->window), wide, high);
      gtk_widget_show(w->window);
      gtk_window_present(GTK_WINDOW(w->window));
      needs_.loop.post_main_after(std::chrono::milliseconds{kRemapSettleMs}, [this, label = w->spec.label] {
        if (auto* again = find(label)) again->remapping = false;
      });
      return {};
    }
    gtk_window_resize(GTK_WINDOW(w->window), wide, high);
    return {};
  }
  Status set_window_position(std::string_view label, double x, double y) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    gtk_window_move(GTK_WINDOW(w->window), int(std::lround(x)), int(std::lround(y)));
    return {};
  }
  bool window_visible(std::string_view label) override {
    auto* w = find(label);
    return w && gtk_widget_get_visible(w->window);
  }
  void on_window_event(std::string_view label, WindowEventHandler handler) override {
    if (auto* w = find(label)) w->handlers.push_back(std::move(handler));
  }

  // The Linux form of an accessory application: no task-bar entries.
  Status set_activation_policy(ActivationPolicy policy) override {
    accessory_ = policy == ActivationPolicy::Accessory;
    apply_taskbar_hints();
    return {};
  }

  bool skip_taskbar() const { return accessory_ && needs_.tray_shown() != false; }
  void apply_taskbar_hints() {
    for (auto& [_, w] : windows_)
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), skip_taskbar() || w->spec.skip_taskbar);
  }

  Status set_window_theme(std::string_view label, std::optional<bool> dark) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    w->theme = dark;
    if (!w->spec.transparent) themes_.paint(*w, dark);
    return {};
  }

  std::optional<bool> window_theme(std::string_view label) override {
    auto* w = find(label);
    return w ? w->theme : std::nullopt;
  }

  std::optional<Rect> window_rect(std::string_view label) override {
    auto* w = find(label);
    if (!w) return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return Rect{double(x), double(y), double(width), double(height)};
  }

  Rect work_area(std::string_view label) override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (auto* w = find(label); w && gtk_widget_get_window(w->window))
      monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(w->window));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Windows::work_area(label);
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
  }

  // Our own view draws the picture (webkit_web_view_get_snapshot), so no
  // other window on screen, whatever its title, can ever be caught.
  void capture_page(std::string_view label, PictureHandler done) override {
    auto* w = find(label);
    if (!w || !w->view || w->notice) return done(fail("window `" + std::string(label) + "` has no page"));
    struct Pending {
      PictureHandler done;
    };
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* err = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
          if (!surface) {
            std::string msg = err ? err->message : "the web view gave no picture";
            if (err) g_error_free(err);
            return pending->done(fail(msg));
          }
          pending->done(picture_from_surface(surface));
          cairo_surface_destroy(surface);
        },
        new Pending{std::move(done)});
  }

  // Whether a panel shows the tray icon changed. Without a tray the task bar
  // is the way back to the windows.
  void tray_shown_changed(bool shown) override {
    apply_taskbar_hints();
    if (shown) return;
    // A start at login, or a window closed to the tray: it comes back as a
    // window with its task-bar entry (a minimised one would stop drawing
    // its page until it is opened, and say nothing of why).
    auto* w = find(kMainWindow);
    if (!w || gtk_widget_get_visible(w->window)) return;
    (void)show_window(kMainWindow);
    (void)focus_window(kMainWindow);
  }

  // The desktop's scheme changed: windows that follow it are painted again
  // and every page is told (a page on the "system" theme follows at once).
  void desktop_theme_changed() override {
    const std::string script = themes_.change_script();
    for (auto& [_, w] : windows_) {
      if (!w->theme && !w->spec.transparent) themes_.paint(*w, std::nullopt);
      themes_.note(*w);
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  void set_crash_notice_texts(const CrashNoticeTexts& texts) override { recovery_->set_texts(texts); }

  DesktopWindow* find(std::string_view label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::vector<DesktopWindow*> all() override {
    std::vector<DesktopWindow*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }

 private:
  Rect primary_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Rect{};
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the host's default
    auto* w = static_cast<DesktopWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // A page's export: saved into the Downloads folder, never shown.
    if (is_app_blob_uri(uri)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // Only our embedded pages may hold the bridge: every other navigation
    // (a dropped file, a link, a redirect) is refused; links the user
    // followed to the web go to the system's browser instead.
    bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed && is_external_link(uri)) static_cast<PageWindows*>(w->owner)->needs_.open_link(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // WebKit passes a key press to the page at once, but a mouse press only
  // once the page has taken the pointer's last move: on a busy page a key
  // typed right after a click arrives first, before the click has focused
  // the field it was typed for, and reads as a shortcut. The page learns of
  // each press here, ahead of the keys that follow it (our script goes to
  // the page as soon as the press is seen), and holds such keys until the
  // press has landed. Runs before WebKit's own handler.
  static gboolean on_view_press(GtkWidget* view, GdkEventButton* event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS)
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view),
                                          "window.__TALVO_PRESSES__ = (window.__TALVO_PRESSES__ | 0) + 1;", -1, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, on the way out
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    // The reload waits for the signal to return: WebKit is still taking the
    // old process down.
    auto* self = static_cast<PageWindows*>(w->owner);
    self->needs_.loop.post_main([self, label = w->spec.label, why = std::string(why)] {
      if (auto* win = self->find(label)) self->recovery_->recover(*win, why);
    });
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    WindowEvent ev{WindowEvent::Kind::CloseRequested};
    auto handlers = w->handlers;
    for (auto& h : handlers) h(ev);
    return ev.prevent_close ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    auto* self = static_cast<PageWindows*>(w->owner);
    std::string label = w->spec.label;
    auto handlers = w->handlers;
    auto it = self->windows_.find(label);
    std::unique_ptr<DesktopWindow> keep;
    if (it != self->windows_.end()) {
      keep = std::move(it->second);  // the signal data lives until we return
      self->windows_.erase(it);
    }
    WindowEvent ev{WindowEvent::Kind::Destroyed};
    for (auto& h : handlers) h(ev);
    // The application ends when its last window has closed.
    if (self->windows_.empty()) self->needs_.loop.exit(0);
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    if (w->remapping) return FALSE;  // our own unmap, not the user leaving
    WindowEvent ev{WindowEvent::Kind::Focused};
    ev.focused = event->in != 0;
    auto handlers = w->handlers;
    for (auto& h : handlers) h(ev);
    return FALSE;
  }

  WindowsNeeds needs_;
  Themes& themes_;
  std::unique_ptr<Recovery> recovery_;
  std::map<std::string, std::unique_ptr<DesktopWindow>, std::less<>> windows_;
  bool accessory_ = false;
};

}  // namespace

std::unique_ptr<DesktopWindows> make_windows(WindowsNeeds needs, Themes& themes) {
  return std::make_unique<PageWindows>(std::move(needs), themes);
}

}  // namespace talvo::host::desktop
