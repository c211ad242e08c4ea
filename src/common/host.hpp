#pragma once
// What the program asks of the window host. Two implementations exist: the
// desktop host (GTK 3 + WebKitGTK) and the headless host (NDJSON on stdin and
// stdout, for tests and scripts). Subsystems talk to the host only through
// this interface, never through a toolkit header.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::host {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kGlanceWindow = "glance";

enum class ActivationPolicy { Regular, Accessory };

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Moved, Resized };
  Kind kind = Kind::CloseRequested;
  bool prevent_close = false;  // a close handler sets it to keep the window
  bool focused = true;         // Focused: false when the window lost the focus
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// A picture drawn in memory for the tray: 8-bit straight RGBA, rows top to
// bottom. Handed over as it is, so nothing is encoded to be decoded again.
struct TrayPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4
};

// The notice a window shows in place of a page that keeps ending: no page
// runs then to draw it, so the host draws it with the texts a page last
// gave it. An empty text keeps the host's English.
struct CrashNoticeTexts {
  std::string title;
  std::string body;       // what happened
  std::string recording;  // that recording goes on, and what to do
  std::string try_again;  // the button
};

struct TrayIcon {
  std::string id;   // "main"
  std::string png;  // image bytes (PNG); empty: no image
  bool template_image = true;
  bool menu_on_left_click = false;
  std::vector<TrayMenuItem> menu;  // empty: no menu attached
};

// Events of the tray icon itself (clicks), for the popover.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  bool released = true;
  // The icon's rectangle on screen, logical units (zeros when unknown).
  double x = 0, y = 0, width = 0, height = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A picture of one window's page: PNG bytes (8-bit RGBA, not
// premultiplied) and its size in pixels.
struct WindowPicture {
  int width = 0, height = 0;
  std::string png;
};
using PictureHandler = std::function<void(Result<WindowPicture>)>;

struct WindowSpec {
  std::string label;
  std::string url;  // page of the embedded assets, e.g. "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  std::string init_script;  // run in the main frame before the page's own scripts
};

// The host's roles. A library is handed only the roles it uses (app/ does
// the handing); a host implements each role in a part of its own.

// The main thread's event loop.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `task` on the main thread. Callable from any thread.
  virtual void post_main(std::function<void()> task) = 0;
  // Runs `task` on the main thread once `delay` has passed (a timer of the
  // event loop, not a thread). Callable from any thread.
  virtual void post_main_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

// The windows, by label, and what they show of themselves.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool window_exists(std::string_view label) = 0;
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status unminimise_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  virtual Status set_window_size(std::string_view label, double width, double height) = 0;
  virtual Status set_window_position(std::string_view label, double x, double y) = 0;
  virtual bool window_visible(std::string_view label) = 0;
  virtual void on_window_event(std::string_view label, WindowEventHandler handler) = 0;

  virtual Status set_activation_policy(ActivationPolicy policy) = 0;

  // The window's own colours follow the page's theme: the background it
  // paints before and around the page, and the scheme of its native
  // controls (the pop-up lists of select boxes). nullopt: the system's.
  virtual Status set_window_theme(std::string_view /*label*/, std::optional<bool> /*dark*/) { return {}; }
  // The theme last set for the window (at first the settings file's); nullopt:
  // it follows the desktop's scheme.
  virtual std::optional<bool> window_theme(std::string_view /*label*/) { return std::nullopt; }
  // The crash-loop notice's texts in the page's language (a change of
  // language); a notice shown later uses the last ones given.
  virtual void set_crash_notice_texts(const CrashNoticeTexts& /*texts*/) {}

  // Geometry for placing windows (logical units). The window's outer
  // rectangle; the usable area of the screen it is on (or of the primary
  // screen).
  virtual std::optional<Rect> window_rect(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  virtual Rect work_area(std::string_view label) {
    (void)label;
    return Rect{0, 0, 1920, 1080};
  }

  // Takes a picture of the page in the window's own web view (never of
  // another window on screen). Main thread; `done` runs once, on the main
  // thread, with the picture or the host's reason.
  virtual void capture_page(std::string_view label, PictureHandler done) {
    (void)label;
    done(fail("this host has no window to capture"));
  }
};

// The tray icon, its menu and its clicks.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status set_tray_icon(const TrayIcon& icon) = 0;
  virtual Status set_tray_image(std::string_view id, const std::string& png) = 0;
  virtual Status set_tray_pixels(std::string_view id, TrayPixels pixels) = 0;
  virtual void on_tray_menu(std::function<void(std::string_view item_id)> handler) = 0;
  virtual void on_tray_icon_event(std::function<void(const TrayIconEvent&)> handler) = 0;
  // The tray icon's own primary activation: a left click with the
  // pointer's screen position (logical units; 0, 0 when unknown). Answers
  // whether this host's tray delivers such activations at all; where it
  // does not, clicks arrive only as tray icon events or menu items.
  virtual bool on_tray_activate(std::function<void(double x, double y)> handler) {
    (void)handler;
    return false;
  }
  // Whether the tray's menu offers the popover beside the main window: a
  // desktop shows it above the tray; the headless host has no popover.
  virtual bool menu_has_glance_item() const { return true; }

  // Whether the desktop shows the tray icon: true while a panel holds it,
  // false when none does (the window is then the only way in), nullopt
  // while that is not known yet or where the host has no tray.
  virtual std::optional<bool> tray_shown() { return std::nullopt; }

  // The tray icon's text beside (or instead of) its image, for panels that
  // would squash a wide image; empty clears it.
  virtual Status set_tray_label(std::string_view /*id*/, std::string_view /*text*/) { return {}; }
  // New texts for the tray icon's menu items, matched by id (a change of
  // language); items the list does not name keep their text.
  virtual Status set_tray_menu_texts(std::string_view /*id*/, const std::vector<TrayMenuItem>& /*items*/) { return {}; }
  // The tray icon's last known rectangle on screen (zeros when unknown).
  virtual Rect tray_rect() { return Rect{}; }
};

// What the desktop offers the application: its languages and colour
// scheme, links and files, notifications and the clipboard.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // The user's preferred languages, most preferred first (may be empty).
  virtual std::vector<std::string> preferred_languages() = 0;
  // Hands a link or a file to the system's default handler.
  virtual Status open_with_system(std::string_view target) = 0;
  // The desktop's colour-scheme preference; nullopt when unknown.
  virtual std::optional<bool> prefers_dark() { return std::nullopt; }
  // Shows one system notification on behalf of the application.
  virtual Status notify(std::string_view title, std::string_view body) {
    (void)title;
    (void)body;
    return fail("notifications are not available");
  }
  // Puts a PNG picture on the desktop's clipboard. Main thread.
  virtual Status copy_picture_to_clipboard(const std::string& png) {
    (void)png;
    return fail("this host has no clipboard");
  }
};

// Events to the pages.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // Sends an event to one window's pages, or to every window when `window`
  // is empty. Callable from any thread.
  virtual void emit(std::string_view event, const Json& payload, std::string_view window = {}) = 0;
  // The same for a record written field by field: its members reach the
  // pages in their declared order where the host carries them so.
  virtual void emit_ordered(std::string_view event, const OJson& payload, std::string_view window = {}) {
    emit(event, Json(payload), window);
  }
  // The same for a payload that is already JSON text: it reaches the pages
  // as the value the text holds. Hosts that can pass the text through as it
  // stands do so; text that is not one JSON value is dropped.
  virtual void emit_json(std::string_view event, std::string payload_json, std::string_view window = {}) {
    if (auto parsed = json::parse(payload_json)) emit(event, *parsed, window);
  }
};

// A whole host: every role, for the run step and app/, which hand the
// roles on.
class Host : public MainLoop, public Windows, public Tray, public DesktopServices, public PageEvents {};

// The application-data folder: $XDG_DATA_HOME/<identifier>, by default
// ~/.local/share/<identifier>. Not created here.
Result<std::filesystem::path> resolve_app_data_dir();
// The Downloads folder: $XDG_DOWNLOAD_DIR, then the user-dirs file, then
// ~/Downloads.
Result<std::filesystem::path> resolve_downloads_dir();

inline constexpr std::string_view kAppIdentifier = "com.talvoapp.pro";

}  // namespace talvo::host
