// The desktop host: GTK 3 windows, each holding one WebKitGTK web view that
// shows a page of the embedded asset table through the talvo:// scheme, a
// tray icon of our own (a status-notifier item on the session bus, or a
// system-tray icon where no panel takes one) and libnotify notifications.
// Only this folder sees toolkit headers.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libnotify/notify.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "common/app_state.hpp"
#include "common/embedded.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/xdg.hpp"
#include "host/bridge.hpp"
#include "host/context.hpp"
#include "host/current.hpp"
#include "host/desktop/colour_scheme.hpp"
#include "host/desktop/sni_item.hpp"
#include "host/gobject.hpp"
#include "host/plugins.hpp"
#include "host/plugins/plugin_ops.hpp"
#include "host/run_host.hpp"

namespace talvo::host {
namespace {

constexpr std::string_view kAppUriPrefix = "talvo://localhost/";

// The exports of our pages are blob downloads of the page's own origin.
constexpr std::string_view kAppBlobPrefix = "blob:talvo://localhost/";

bool is_app_blob_uri(std::string_view uri) { return uri.substr(0, kAppBlobPrefix.size()) == kAppBlobPrefix; }

// The page suggests the file name; only its last part is taken, and never a
// hidden or empty one.
std::string download_file_name(const char* suggested) {
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : std::string();
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  return name.empty() ? std::string("download") : name;
}

// An existing file is never overwritten: "name (2).ext" and so on.
std::filesystem::path free_download_path(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path first = dir / name;
  std::error_code ec;
  if (!std::filesystem::exists(first, ec)) return first;
  std::filesystem::path stem = first.stem();
  std::filesystem::path ext = first.extension();
  for (int n = 2; n < 1000; ++n) {
    std::filesystem::path next = dir / (stem.string() + " (" + std::to_string(n) + ")" + ext.string());
    if (!std::filesystem::exists(next, ec)) return next;
  }
  return first;
}

std::string page_uri(const WindowSpec& spec) {
  std::string page = spec.url;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  return std::string(kAppUriPrefix) + page;
}

bool is_app_uri(std::string_view uri) {
  return uri.substr(0, kAppUriPrefix.size()) == kAppUriPrefix || uri == "talvo://localhost";
}

// Addresses a page may hand to the system's handler.
bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (uri.substr(0, scheme.size()) == scheme) return true;
  return false;
}

// How the web views draw. Compositing keeps every layer of a page in GL
// textures and draws the whole window again for each frame: cheap with a
// GPU driver. Without one (no DRM render node: small machines, virtual
// machines, a virtual X server) that GL is the software rasteriser, whose
// threads keep most of a core busy in the web process while the live view
// moves a few pixels a second, and whose textures double the process's
// memory; there the pages paint without compositing, which redraws only
// what changed, on X and on Wayland alike. Where WebKit's own WEBKIT_DISABLE_COMPOSITING_MODE or
// WEBKIT_FORCE_COMPOSITING_MODE is set, WebKit decides (for trying either
// way on one machine).
enum class Drawing { WebKitDecides, Composited, Painted };

// A Wayland compositor places the windows itself (set_window_size).
bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

// WebKit's memory-pressure monitor in this process wakes every second for as
// long as the program runs, closed to the tray too, to read the system's
// memory figures for the web processes: about 0.2 ms of CPU a second, a
// twelfth of what recording costs with the window hidden. The program keeps
// one page and its popover; without the monitor the web process is not asked
// to drop its caches when the whole system runs short, and nothing else
// changes. A value the user set for WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR
// stays as it is.
void quiet_memory_pressure_monitor() { setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0); }

Drawing choose_drawing() {
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE"))
    return Drawing::WebKitDecides;
  if (const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE"); soft && *soft && std::string_view(soft) != "0")
    return Drawing::Painted;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return Drawing::Composited;
  return Drawing::Painted;
}

// A page's answer channel for one call: WebKit's reply object and the
// script context its value must be made in.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(ctx ? JSC_CONTEXT(g_object_ref(ctx)) : nullptr) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    if (ctx_) g_object_unref(ctx_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const OJson& message) {
    std::string text = json::dump(message);
    JSCValue* value = ctx_ ? jsc_value_new_from_json(ctx_, text.c_str()) : nullptr;
    if (value) {
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// The web views' own stores (the pages' local storage, the engine's
// caches) under the application's identifier beside its other files, for
// the owner only: they hold what the pages saw. Stores an older version kept
// under the program's short name are moved there once.
constexpr const char* kOldStoreName = "talvo";
constexpr const char* kStoreFolder = "webkit";

std::filesystem::path web_view_store(const char* base, std::string_view identifier) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(base) / std::string(identifier);
  fs::path store = root / kStoreFolder;
  const fs::path old = fs::path(base) / kOldStoreName;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (!fs::exists(store, ec) && fs::is_directory(fs::symlink_status(old, ec))) {
    fs::rename(old, store, ec);
    if (ec)
      log::line("[Window]",
                "Could not move the web views' store " + old.string() + " to " + store.string() + ": " + ec.message());
    else
      log::line("[Window]", "Moved the web views' store " + old.string() + " to " + store.string());
  }
  // 0700 folders and 0600 files, including what an older version left.
  if (Status s = common::secure_app_data_dir(store); !s) log::line("[Window]", s.error());
  ::chmod(root.c_str(), 0700);
  return store;
}

WebKitWebsiteDataManager* web_view_stores(std::string_view identifier) {
  const std::string data = web_view_store(g_get_user_data_dir(), identifier).string();
  const std::string cache = web_view_store(g_get_user_cache_dir(), identifier).string();
  return WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr));
}

class DesktopHost;

// The crash-loop notice before any page gave its texts.
CrashNoticeTexts english_notice(const host::AppContext& ctx) {
  return {"This window stopped working",
          "The page in this window closed unexpectedly several times within a minute, so it is no longer reloaded.",
          "Recording goes on in the background; nothing measured is lost. Try again, or quit and restart " +
              ctx.product_name + " if it keeps happening.",
          "Try Again"};
}

// Until a page gives its texts, the notice speaks the language a page
// would start in: a page that ends before it could say anything ends in a
// loop just as well. The front end's build sets the texts aside for it.
CrashNoticeTexts first_notice(const host::AppContext& ctx) {
  CrashNoticeTexts say = english_notice(ctx);
  const embedded::File* table = ctx.assets ? embedded::find(*ctx.assets, "crash-notice.json") : nullptr;
  if (!table) return say;
  std::optional<std::string> settings;
  if (auto dir = common::app_data_dir()) {
    std::ifstream in(*dir / "config.json", std::ios::binary);
    if (in) settings = std::string(std::istreambuf_iterator<char>(in), {});
  }
  if (auto texts = plugin::first_crash_notice(settings, table->bytes, preferred_languages_from_env())) {
    for (auto [given, kept] : {std::pair{&texts->title, &say.title},
                               {&texts->body, &say.body},
                               {&texts->recording, &say.recording},
                               {&texts->try_again, &say.try_again}})
      if (!given->empty()) *kept = *given;
  }
  return say;
}

enum class Instance { First, HandedOver, Unchecked };

// How long a system-tray icon may take to be embedded before the desktop
// counts as one without a tray.
constexpr guint kEmbedWaitMs = 1500;

// How long focus changes are ours after a window is mapped again.
constexpr int kRemapSettleMs = 300;

// A page whose web process ends is loaded again in a new one, unless it
// ended this many times within the span: then it ends on its own again and
// again (a page that crashes the engine as it loads), and the window says
// so instead of reloading for ever.
constexpr int kMaxReloads = 3;
constexpr std::chrono::seconds kReloadSpan{60};

struct DesktopWindow {
  DesktopHost* host = nullptr;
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

class DesktopHost final : public Host {
 public:
  DesktopHost(const host::AppBuilder& builder, const host::AppContext& ctx)
      : builder_(builder), ctx_(ctx), main_thread_(std::this_thread::get_id()), notice_texts_(first_notice(ctx)) {}

  Status init() {
    // The desktop's colour scheme: its portal's setting, else the toolkit's
    // own preference, both followed while the program runs.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      scheme_ = std::make_unique<ColourScheme>(bus, [this](std::optional<bool>) { system_theme_changed(); });
      g_object_unref(bus);
    }
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_signal_connect_swapped(settings, "notify::gtk-application-prefer-dark-theme",
                               G_CALLBACK(&DesktopHost::on_toolkit_theme), this);
      g_signal_connect_swapped(settings, "notify::gtk-theme-name", G_CALLBACK(&DesktopHost::on_toolkit_theme), this);
    }
    system_dark_ = read_system_dark();
    first_theme_ = first_page_theme();
    quiet_memory_pressure_monitor();  // before the first web context starts WebKit's processes
    GObjectPtr<WebKitWebsiteDataManager> stores(web_view_stores(ctx_.identifier));
    web_context_.reset(stores ? webkit_web_context_new_with_website_data_manager(stores.get())
                              : webkit_web_context_new());
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(bridge::kAppScheme).c_str(),
                                           &DesktopHost::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(bridge::kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(bridge::kAppScheme).c_str());
    g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(&DesktopHost::on_download_started), this);
    drawing_ = choose_drawing();
    if (drawing_ == Drawing::Composited) log::line("[Window]", "Web views composite on the GPU");
    if (drawing_ == Drawing::Painted) log::line("[Window]", "No GPU: web views paint without compositing");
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
    gtk_main();
    sni_.reset();  // leaves the panel before the process ends
    return exit_code_;
  }

  // Windows ---------------------------------------------------------------
  bool window_exists(std::string_view label) override { return windows_.count(label) > 0; }

  Status create_window(const WindowSpec& spec) override {
    if (window_exists(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
    auto w = std::make_unique<DesktopWindow>();
    w->host = this;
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
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&DesktopHost::on_script_message), w.get());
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
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (drawing_ != Drawing::WebKitDecides)
      webkit_settings_set_hardware_acceleration_policy(settings, drawing_ == Drawing::Composited
                                                                     ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (const char* dev = std::getenv("TALVO_DEVTOOLS"); dev && std::string_view(dev) == "1")
      webkit_settings_set_enable_developer_extras(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(win), view);
    w->window = win;
    w->view = WEBKIT_WEB_VIEW(view);
    // From the first frame the window has the page's colours, not the
    // toolkit's white, until the page says otherwise.
    w->theme = first_theme_;
    if (!spec.transparent) paint_theme(*w, first_theme_);
    // The page learns the desktop's scheme before its first script runs, and
    // again whenever it changes (system_theme_changed).
    set_system_theme_note(*w);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&DesktopHost::on_decide_policy), w.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&DesktopHost::on_web_process_terminated), w.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(&DesktopHost::on_view_press), nullptr);
    g_signal_connect(win, "delete-event", G_CALLBACK(&DesktopHost::on_delete), w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(&DesktopHost::on_destroy), w.get());
    g_signal_connect(win, "focus-in-event", G_CALLBACK(&DesktopHost::on_focus), w.get());
    g_signal_connect(win, "focus-out-event", G_CALLBACK(&DesktopHost::on_focus), w.get());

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
    if (label == kMainWindow && tray_shown_ == false) {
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
      post_main_after(std::chrono::milliseconds{kRemapSettleMs}, [this, label = w->spec.label] {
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

  // Without a tray the task bar is the way back to the windows.
  bool skip_taskbar() const { return accessory_ && tray_shown_ != false; }
  void apply_taskbar_hints() {
    for (auto& [_, w] : windows_)
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), skip_taskbar() || w->spec.skip_taskbar);
  }

  std::optional<bool> tray_shown() override { return tray_shown_; }

  // Whether a panel shows the icon: our item taken by a watcher, or the
  // system-tray icon embedded in a tray. The system-tray icon is given a
  // moment to be embedded before the desktop counts as having no tray.
  void update_tray_shown() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = status_icon_ && gtk_status_icon_is_embedded(status_icon_.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (item_registered_ || embedded) {
      set_tray_shown(true);
      return;
    }
    if (embed_wait_) return;
    embed_wait_ = g_timeout_add(kEmbedWaitMs, &DesktopHost::on_embed_wait_over, this);
  }

  static gboolean on_embed_wait_over(gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    self->embed_wait_ = 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = self->status_icon_ && gtk_status_icon_is_embedded(self->status_icon_.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    self->set_tray_shown(self->item_registered_ || embedded);
    return G_SOURCE_REMOVE;
  }

  static void on_status_icon_embedded(GObject*, GParamSpec*, gpointer data) {
    static_cast<DesktopHost*>(data)->update_tray_shown();
  }

  void set_tray_shown(bool shown) {
    if (tray_shown_ == shown) return;
    tray_shown_ = shown;
    log::line("[Tray]", shown ? "The desktop shows the tray icon"
                              : "The desktop shows no tray icon: the window stays reachable instead");
    apply_taskbar_hints();
    emit("tray-shown", Json(shown), {});
    if (shown) return;
    // A start at login, or a window closed to the tray: it comes back as a
    // window with its task-bar entry (a minimised one would stop drawing
    // its page until it is opened, and say nothing of why).
    auto* w = find(kMainWindow);
    if (!w || gtk_widget_get_visible(w->window)) return;
    (void)show_window(kMainWindow);
    (void)focus_window(kMainWindow);
  }

  void emit(std::string_view event, const Json& payload, std::string_view window) override {
    emit_ordered(event, OJson(payload), window);
  }

  void emit_ordered(std::string_view event, const OJson& payload, std::string_view window) override {
    post_main([this, event = std::string(event), payload, window = std::string(window)] {
      for (auto& [label, w] : windows_) {
        if (!window.empty() && label != window) continue;
        std::string script = bridge::receive_script(bridge::event_message(event, label, payload));
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  void emit_json(std::string_view event, std::string payload_json, std::string_view window) override {
    post_main([this, event = std::string(event), payload = std::move(payload_json), window = std::string(window)] {
      for (auto& [label, w] : windows_) {
        if (!window.empty() && label != window) continue;
        auto message = bridge::event_message_text(event, label, payload);
        if (!message) return;
        std::string script = bridge::receive_script_text(*message);
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  void post_main(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void post_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void exit(int code) override {
    post_main([this, code] {
      if (quitting_) return;
      quitting_ = true;
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  // Tray ------------------------------------------------------------------
  // One icon in the panel: our status-notifier item while a panel's watcher
  // holds it, else a system-tray icon. The item reports a primary click with
  // its screen position (on_tray_activate) and exports the menu; the
  // system-tray icon reports clicks with its own rectangle (on_tray_icon_event).
  Status set_tray_icon(const TrayIcon& icon) override {
    if (tray_menu_widget_) return fail("the tray icon `" + icon.id + "` already exists");
    tray_id_ = icon.id;
    tray_png_ = icon.png;
    tray_template_ = icon.template_image;

    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    std::vector<sni::MenuItem> items;
    for (const auto& item : icon.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(mi), "talvo-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(&DesktopHost::on_menu_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      items.push_back({item.id, item.text});
    }
    tray_items_ = icon.menu;
    gtk_widget_show_all(menu);
    tray_menu_widget_.reset(menu);

    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      log::line("[Tray]", std::string("No session bus, using the system tray: ") + (err ? err->message : "unknown"));
      if (err) g_error_free(err);
      show_status_icon(true);
      update_tray_shown();
      return {};
    }
    session_bus_.reset(bus);
    sni::Events events;
    events.activate = [this](int x, int y) { on_item_activate(x, y); };
    events.context_menu = [this](int x, int y) { popup_tray_menu_at(x, y); };
    events.menu_item = [this](std::string_view id) {
      if (tray_menu_) tray_menu_(id);
    };
    events.registration = [this](bool registered) {
      item_registered_ = registered;
      show_status_icon(!registered);
      update_tray_shown();
    };
    auto item = sni::Item::create(bus, {"talvo-" + icon.id, ctx_.product_name}, std::move(events));
    if (!item) {
      log::line("[Tray]", "Using the system tray: " + item.error());
      show_status_icon(true);
      update_tray_shown();
      return {};
    }
    sni_ = std::move(*item);
    sni_->set_menu(std::move(items));
    sni_->set_icon(tray_pixmaps());
    return {};
  }

  // Both menus follow: the GTK one of the system-tray icon and the exported
  // one of the status-notifier item (which announces its new layout).
  Status set_tray_menu_texts(std::string_view id, const std::vector<TrayMenuItem>& texts) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    for (const auto& t : texts) {
      for (auto& item : tray_items_)
        if (item.id == t.id) item.text = t.text;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu_widget_.get()));
    for (GList* l = children; l; l = l->next) {
      auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "talvo-item-id"));
      if (!item_id) continue;
      for (const auto& item : tray_items_)
        if (item.id == item_id) gtk_menu_item_set_label(GTK_MENU_ITEM(l->data), item.text.c_str());
    }
    g_list_free(children);
    if (sni_) {
      std::vector<sni::MenuItem> items;
      for (const auto& item : tray_items_) items.push_back({item.id, item.text});
      sni_->set_menu(std::move(items));
    }
    return {};
  }

  Status set_tray_image(std::string_view id, const std::string& png) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    tray_png_ = png;
    tray_pixels_.reset();
    refresh_tray_pictures();
    return {};
  }

  // The status item takes ARGB32 rows itself: a picture drawn in memory is
  // only reordered, never encoded and decoded on the way.
  Status set_tray_pixels(std::string_view id, TrayPixels pixels) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgba.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 4)
      return fail("the tray picture's size does not match its pixels");
    tray_pixels_ = sni::pixmap_from_rgba(pixels.width, pixels.height, pixels.width * 4, 4, pixels.rgba.data());
    refresh_tray_pictures();
    return {};
  }

  Status set_tray_label(std::string_view id, std::string_view text) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    tray_label_ = std::string(text);
    if (sni_) sni_->set_label(text);
    if (status_icon_) {
      std::string tip = tray_label_.empty() ? ctx_.product_name : ctx_.product_name + " " + tray_label_;
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_tooltip_text(status_icon_.get(), tip.c_str());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return {};
  }

  std::optional<bool> prefers_dark() override { return system_dark_; }

  Status set_window_theme(std::string_view label, std::optional<bool> dark) override {
    auto* w = find(label);
    if (!w) return fail("window not found");
    w->theme = dark;
    if (!w->spec.transparent) paint_theme(*w, dark);
    return {};
  }

  std::optional<bool> window_theme(std::string_view label) override {
    auto* w = find(label);
    return w ? w->theme : std::nullopt;
  }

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

  void on_tray_menu(std::function<void(std::string_view)> handler) override { tray_menu_ = std::move(handler); }
  void on_tray_icon_event(std::function<void(const TrayIconEvent&)> handler) override {
    tray_icon_ = std::move(handler);
  }
  bool on_tray_activate(std::function<void(double, double)> handler) override {
    tray_activate_ = std::move(handler);
    return sni_ != nullptr;
  }

  Rect tray_rect() override {
    if (!status_icon_) return Rect{};
    GdkRectangle area{};
    gboolean known = FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    known = gtk_status_icon_get_geometry(status_icon_.get(), nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!known) return Rect{};
    return Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
  }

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
    if (!notify_is_initted() && !notify_init(ctx_.product_name.c_str())) return fail("notifications unavailable");
    std::string t(title), b(body);
    // The program's icon, and its desktop file for servers that show the
    // entry's name and icon or group by it.
    GObjectPtr<NotifyNotification> n(
        notify_notification_new(t.c_str(), b.empty() ? nullptr : b.c_str(), ctx_.identifier.c_str()));
    notify_notification_set_hint(n.get(), "desktop-entry", g_variant_new_string(ctx_.identifier.c_str()));
    GError* err = nullptr;
    if (!notify_notification_show(n.get(), &err)) {
      std::string msg = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return fail(msg);
    }
    return {};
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
    if (!monitor) return Host::work_area(label);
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

  Rect primary_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return Rect{};
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
  }

  // The window's background and the toolkit's dark or light variant, which
  // draws the native parts of the page (the pop-up lists of select boxes).
  // nullopt: the system's own preference.
  void paint_theme(DesktopWindow& w, std::optional<bool> dark) {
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

  static void on_toolkit_theme(gpointer data) { static_cast<DesktopHost*>(data)->system_theme_changed(); }

  // The desktop's scheme changed: windows that follow it are painted again,
  // every page is told (a page on the "system" theme follows at once), and
  // the tray's picture is drawn for the panel again.
  void system_theme_changed() {
    const std::optional<bool> now = read_system_dark();
    if (now == system_dark_) return;
    system_dark_ = now;
    log::line("[Window]",
              std::string("The desktop's colour scheme is now ") + (now ? (*now ? "dark" : "light") : "unstated"));
    for (auto& [_, w] : windows_) {
      if (!w->theme && !w->spec.transparent) paint_theme(*w, std::nullopt);
      set_system_theme_note(*w);
      std::string script = std::string("window.__TALVO_SYSTEM_DARK__ = ") +
                           (system_dark_.value_or(true) ? "true" : "false") +
                           "; window.dispatchEvent(new Event('talvo-system-theme'));";
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    refresh_tray_pictures();
  }

  // The scheme a page reads at its start (and after a reload).
  void set_system_theme_note(DesktopWindow& w) {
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

  DesktopWindow* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  static GdkPixbuf* pixbuf_from_png(const std::string& png) {
    if (png.empty()) return nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
              gdk_pixbuf_loader_close(loader.get(), &err);
    if (err) g_error_free(err);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
  }

  // The view's pixels are premultiplied ARGB; the pixbuf is straight RGBA,
  // which is what the PNG holds.
  static Result<WindowPicture> picture_from_surface(cairo_surface_t* surface) {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return fail("the picture is not an image surface");
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (width <= 0 || height <= 0) return fail("the picture is empty");
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_from_surface(surface, 0, 0, width, height));
    if (!pixbuf) return fail("the picture could not be converted");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* err = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &err, nullptr)) {
      std::string msg = err ? err->message : "PNG encoding failed";
      if (err) g_error_free(err);
      return fail(msg);
    }
    WindowPicture picture{width, height, std::string(buffer, size)};
    g_free(buffer);
    return picture;
  }

  // The panel is taken to follow the desktop's colour scheme: a template
  // picture's ink is drawn light on a dark one.
  bool dark_panel() const { return tray_template_ && system_dark_.value_or(false); }

  // The current picture: the drawn one, else the PNG's.
  std::vector<sni::Pixmap> tray_pixmaps() const {
    if (tray_pixels_) {
      sni::Pixmap p = *tray_pixels_;
      sni::tint_template_ink(p, dark_panel());
      return {std::move(p)};
    }
    GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_png(tray_png_));
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) return {};
    sni::Pixmap p = sni::pixmap_from_rgba(
        gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()), gdk_pixbuf_get_rowstride(pixbuf.get()),
        gdk_pixbuf_get_n_channels(pixbuf.get()), gdk_pixbuf_read_pixels(pixbuf.get()));
    if (p.argb.empty()) return {};
    sni::tint_template_ink(p, dark_panel());
    return {std::move(p)};
  }

  // The same picture as a pixbuf, for the system-tray icon.
  GdkPixbuf* tray_pixbuf() const {
    std::vector<sni::Pixmap> maps = tray_pixmaps();
    if (maps.empty()) return nullptr;
    const sni::Pixmap& p = maps.front();
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height);
    if (!pixbuf) return nullptr;
    guchar* out = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const std::uint8_t* in = &p.argb[(std::size_t(y) * p.width + x) * 4];
        guchar* px = out + std::size_t(y) * stride + std::size_t(x) * 4;
        px[0] = in[1];
        px[1] = in[2];
        px[2] = in[3];
        px[3] = in[0];
      }
    return pixbuf;
  }

  void refresh_tray_pictures() {
    if (tray_png_.empty() && !tray_pixels_) return;
    if (sni_) sni_->set_icon(tray_pixmaps());
    if (status_icon_) {
      GObjectPtr<GdkPixbuf> pixbuf(tray_pixbuf());
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (pixbuf) gtk_status_icon_set_from_pixbuf(status_icon_.get(), pixbuf.get());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }

  // Without an activation handler a primary click still reaches the tray
  // event stream, as a left click at a point.
  void on_item_activate(int x, int y) {
    if (tray_activate_) {
      tray_activate_(x, y);
    } else if (tray_icon_) {
      TrayIconEvent e;
      e.x = x;
      e.y = y;
      tray_icon_(e);
    }
  }

  void popup_tray_menu_at(int x, int y) {
    if (!tray_menu_widget_) return;
    GdkWindow* root = gdk_get_default_root_window();
    GdkRectangle at{x, y, 1, 1};
    // The click happened in the panel's process: the menu's grab needs an
    // event of ours to name the pointer and the time.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
      gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    gtk_menu_popup_at_rect(GTK_MENU(tray_menu_widget_.get()), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
  }

  // The system-tray icon stands in while no panel holds our item.
  void show_status_icon(bool show) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!show) {
      if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), FALSE);
      return;
    }
    if (!status_icon_) {
      status_icon_.reset(gtk_status_icon_new());
      gtk_status_icon_set_title(status_icon_.get(), ctx_.product_name.c_str());
      gtk_status_icon_set_tooltip_text(status_icon_.get(), ctx_.product_name.c_str());
      GObjectPtr<GdkPixbuf> pixbuf(tray_pixbuf());
      if (pixbuf) gtk_status_icon_set_from_pixbuf(status_icon_.get(), pixbuf.get());
      g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(&DesktopHost::on_status_icon_activate), this);
      g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(&DesktopHost::on_status_icon_menu), this);
      g_signal_connect(status_icon_.get(), "notify::embedded", G_CALLBACK(&DesktopHost::on_status_icon_embedded), this);
    }
    gtk_status_icon_set_visible(status_icon_.get(), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void on_status_icon_activate(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    TrayIconEvent e;  // a left click, released
    Rect r = self->tray_rect();
    e.x = r.x;
    e.y = r.y;
    e.width = r.width;
    e.height = r.height;
    if (self->tray_icon_) self->tray_icon_(e);
  }

  static void on_status_icon_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    if (!self->tray_menu_widget_) return;
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_pointer(GTK_MENU(self->tray_menu_widget_.get()), trigger);
    if (trigger) gdk_event_free(trigger);
  }

  void deliver(DesktopWindow* w, std::string_view text, std::shared_ptr<PendingReply> reply) {
    auto parsed = bridge::parse_call(text, w->spec.label);
    if (!parsed) {
      reply->send(bridge::answer_message(nullptr, common::Answer::failure(parsed.error())));
      return;
    }
    Json id = parsed->id;
    bridge::route(builder_, std::move(parsed->call), [this, id, reply](common::Answer a) {
      OJson message = bridge::answer_message(id, a);
      if (on_main_thread()) {
        reply->send(message);
      } else {
        post_main([reply, message] { reply->send(message); });
      }
    });
  }

  // Signal handlers ---------------------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    std::string_view path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const embedded::File* file = nullptr;
    if (uri && is_app_uri(uri) && self->ctx_.assets) {
      std::string rel(path);
      while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
      if (rel.empty()) rel = "index.html";
      file = embedded::find(*self->ctx_.assets, rel);
    }
    static constexpr std::string_view kNotFound = "Not Found";
    std::string_view bytes = file ? file->bytes : kNotFound;
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(bytes.size()));
    std::string type(file ? bridge::mime_type(file->path) : "text/plain");
    if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    if (file) {
      webkit_uri_scheme_response_set_status(response, 200, nullptr);
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string message = text ? text : "";
    g_free(text);
    w->host->deliver(w, message, pending);
    return TRUE;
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
    if (followed && is_external_link(uri)) (void)w->host->open_with_system(uri);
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

  // A page's web process that ended ------------------------------------------
  // The back end lives in this process and goes on; only the page is lost,
  // and loading it again in a new web process brings the window back with
  // the back end's state. The reloaded page learns why from a script that
  // runs before its own (window.__TALVO_RELOADED__), so it can skip its
  // start-up screen and say so in its activity log.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, on the way out
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    // The reload waits for the signal to return: WebKit is still taking the
    // old process down.
    DesktopHost* self = w->host;
    self->post_main([self, label = w->spec.label, why = std::string(why)] {
      if (auto* win = self->find(label)) self->recover_page(*win, why);
    });
  }

  void recover_page(DesktopWindow& w, const std::string& why) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(w.ends, [&](auto t) { return now - t > kReloadSpan; });
    w.ends.push_back(now);
    const std::string what = "The page of window `" + w.spec.label + "` " + why;
    if (int(w.ends.size()) > kMaxReloads) {
      log::line("[Window]", what + " again: " + std::to_string(w.ends.size()) + " times within " +
                                std::to_string(kReloadSpan.count()) + " s, so it is not reloaded");
      show_crash_notice(w);
      return;
    }
    ++w.reloads;
    log::line("[Window]", what + "; reloading it (" + std::to_string(w.ends.size()) + " of " +
                              std::to_string(kMaxReloads) + " within " + std::to_string(kReloadSpan.count()) + " s)");
    reload_page(w);
  }

  void reload_page(DesktopWindow& w) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    if (w.reload_note) {
      webkit_user_content_manager_remove_script(content, w.reload_note);
      webkit_user_script_unref(w.reload_note);
    }
    std::string note =
        "window.__TALVO_RELOADED__ = Object.freeze({\"reason\": \"crashed\", \"count\": " + std::to_string(w.reloads) +
        "});";
    w.reload_note = webkit_user_script_new(note.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, w.reload_note);
    webkit_web_view_load_uri(w.view, page_uri(w.spec).c_str());
  }

  // Instead of a window that stays dark: what happened, that recording goes
  // on, and a way to try once more. Drawn by the toolkit, not by a page:
  // a page is what keeps failing, so its texts are the ones a page last
  // gave (its language), else those of the language a page would start in.
  void show_crash_notice(DesktopWindow& w) {
    if (w.notice) return;
    const CrashNoticeTexts& say = notice_texts_;
    w.parked.reset(GTK_WIDGET(g_object_ref(w.view)));
    gtk_container_remove(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    GtkWidget* title = gtk_label_new(nullptr);
    gchar* heading = g_markup_escape_text(say.title.c_str(), -1);
    gtk_label_set_markup(GTK_LABEL(title), (std::string("<b><big>") + heading + "</big></b>").c_str());
    g_free(heading);
    GtkWidget* text = gtk_label_new((say.body + "\n" + say.recording).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
    GtkWidget* again = gtk_button_new_with_label(say.try_again.c_str());
    gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
    g_object_set_data_full(G_OBJECT(again), "talvo-window", g_strdup(w.spec.label.c_str()), g_free);
    g_signal_connect(again, "clicked", G_CALLBACK(&DesktopHost::on_try_again), this);
    // The toolkit's own text colour is its theme's, which need not be the
    // page's: its dark grey is all but invisible on the dark background.
    if (!w.notice_css) w.notice_css.reset(gtk_css_provider_new());
    for (GtkWidget* label : {title, text})
      gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(w.notice_css.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (!w.spec.transparent) paint_theme(w, w.theme);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), again, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), box);
    gtk_widget_show_all(box);
    w.notice = box;
    log::line("[Window]", "The window `" + w.spec.label + "` shows a notice in the page's place: \"" + say.title +
                              "\" with \"" + say.try_again + "\"");
  }

  void set_crash_notice_texts(const CrashNoticeTexts& texts) override {
    auto take = [](const std::string& given, std::string& kept) {
      if (!given.empty()) kept = given;
    };
    take(texts.title, notice_texts_.title);
    take(texts.body, notice_texts_.body);
    take(texts.recording, notice_texts_.recording);
    take(texts.try_again, notice_texts_.try_again);
  }

  static void on_try_again(GtkButton* button, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "talvo-window"));
    auto* w = label ? self->find(label) : nullptr;
    if (!w || !w->notice) return;
    gtk_widget_destroy(w->notice);  // takes the button along; `label` is not used past here
    w->notice = nullptr;
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    w->parked.reset();
    w->ends.clear();
    ++w->reloads;
    log::line("[Window]", "The page of window `" + w->spec.label + "` is loaded again, as asked");
    self->reload_page(*w);
  }

  // Downloads ------------------------------------------------------------
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&DesktopHost::on_download_destination), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(&DesktopHost::on_download_finished), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(&DesktopHost::on_download_failed), nullptr);
  }

  static gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto dir = common::downloads_dir();
    if (!dir) {
      log::line("[Window]", "Download refused: " + dir.error());
      webkit_download_cancel(download);
      return TRUE;
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    std::filesystem::path target = free_download_path(*dir, download_file_name(suggested));
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (!uri) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  static void on_download_finished(WebKitDownload* download, gpointer) {
    const gchar* uri = webkit_download_get_destination(download);
    gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    // An export is the user's to share: the user's own mode, not the
    // program's private one the web process wrote it with.
    if (path) ::chmod(path, common::shared_file_mode());
    if (path) log::line("[Window]", std::string("Download saved: ") + path);
    g_free(path);
  }

  static void on_download_failed(WebKitDownload*, GError* error, gpointer) {
    log::line("[Window]", std::string("Download failed: ") + (error ? error->message : "unknown"));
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

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    WindowEvent ev{WindowEvent::Kind::CloseRequested};
    auto handlers = w->handlers;
    for (auto& h : handlers) h(ev);
    return ev.prevent_close ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<DesktopWindow*>(data);
    DesktopHost* self = w->host;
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
    if (self->windows_.empty()) self->exit(0);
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

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "talvo-item-id"));
    if (self->tray_menu_ && id) self->tray_menu_(id);
  }

  const host::AppBuilder& builder_;
  const host::AppContext& ctx_;
  std::thread::id main_thread_;
  GObjectPtr<GtkApplication> app_;  // the application's id on the session bus
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<DesktopWindow>, std::less<>> windows_;
  bool accessory_ = false;
  Drawing drawing_ = Drawing::WebKitDecides;
  std::unique_ptr<ColourScheme> scheme_;  // the portal's colour scheme, followed
  std::optional<bool> system_dark_;       // the desktop's preference, as last read
  std::optional<bool> first_theme_;       // the page's stored theme (nullopt: system)

  GObjectPtr<GtkWidget> tray_menu_widget_;
  std::vector<TrayMenuItem> tray_items_;  // the menu's ids and current texts
  GObjectPtr<GDBusConnection> session_bus_;
  std::unique_ptr<sni::Item> sni_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  std::string tray_id_;
  std::string tray_png_;
  std::optional<sni::Pixmap> tray_pixels_;  // the drawn picture, when one replaced the PNG
  bool tray_template_ = false;
  bool item_registered_ = false;    // a watcher holds our item
  std::optional<bool> tray_shown_;  // nullopt: not known yet
  guint embed_wait_ = 0;
  std::string tray_label_;
  std::function<void(std::string_view)> tray_menu_;
  std::function<void(const TrayIconEvent&)> tray_icon_;
  std::function<void(double, double)> tray_activate_;

  CrashNoticeTexts notice_texts_;  // the crash-loop notice's, as a page last gave them

  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace

namespace {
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
