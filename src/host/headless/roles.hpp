#pragma once
// The headless host's parts, one a role: what a desktop would do is written
// to stdout as a host line ({"host":"show","window":"main"}), and what a
// desktop would report comes in on stdin.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.hpp"
#include "host/serve/server.hpp"

namespace talvo::host::headless {

// Tasks and timers for the main thread, which runs them until exit().
class Loop final : public MainLoop {
 public:
  void post_main(std::function<void()> task) override;
  void post_main_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void exit(int code) override;
  // Runs tasks until one has asked to exit; `ending` runs then, before the
  // status exit() was given is answered.
  int run(const std::function<void()>& ending);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  bool exiting_ = false;
  int exit_code_ = 0;
};

// Windows with no pixels: their state, and each change as a host line.
class HeadlessWindows final : public Windows {
 public:
  explicit HeadlessWindows(MainLoop& loop) : loop_(loop) {}

  bool window_exists(std::string_view label) override;
  Status create_window(const WindowSpec& spec) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status unminimise_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status set_window_size(std::string_view label, double w, double h) override;
  Status set_window_position(std::string_view label, double x, double y) override;
  bool window_visible(std::string_view label) override;
  void on_window_event(std::string_view label, WindowEventHandler handler) override;
  Status set_activation_policy(ActivationPolicy policy) override;
  std::optional<Rect> window_rect(std::string_view label) override;
  Rect work_area(std::string_view label) override;
  void capture_page(std::string_view label, PictureHandler done) override;

  // Main thread: every window's label, in order.
  std::vector<std::string> labels() const;
  // The user asked to close the window (a handler may keep it).
  void request_close(const std::string& label);
  // The window gained or lost the focus.
  void focus_changed(const std::string& label, bool focused);

 private:
  struct State {
    WindowSpec spec;
    bool visible = false;
    std::vector<WindowEventHandler> handlers;
    Rect rect;
  };
  Status change_rect(std::string_view label, const OJson& line, const std::function<void(Rect&)>& change);
  Status window_op(std::string_view label, const char* verb, std::optional<bool> visible);
  void destroy(const std::string& label);

  MainLoop& loop_;
  std::map<std::string, State, std::less<>> windows_;
};

// The tray as host lines; its clicks and menu items come in on stdin. It
// has no popover to offer.
class HeadlessTray final : public Tray {
 public:
  Status set_tray_icon(const TrayIcon& icon) override;
  Status set_tray_image(std::string_view id, const std::string& png) override;
  Status set_tray_pixels(std::string_view id, TrayPixels pixels) override;
  Status set_tray_menu_texts(std::string_view id, const std::vector<TrayMenuItem>& items) override;
  void on_tray_menu(std::function<void(std::string_view)> handler) override { menu_ = std::move(handler); }
  void on_tray_icon_event(std::function<void(const TrayIconEvent&)> handler) override { icon_ = std::move(handler); }
  bool menu_has_glance_item() const override { return false; }
  Rect tray_rect() override { return rect_; }

  void menu_item(const std::string& id);
  void clicked(const TrayIconEvent& event);

 private:
  std::function<void(std::string_view)> menu_;
  std::function<void(const TrayIconEvent&)> icon_;
  Rect rect_;
};

class HeadlessServices final : public DesktopServices {
 public:
  std::vector<std::string> preferred_languages() override;
  Status open_with_system(std::string_view target) override;
  Status notify(std::string_view title, std::string_view body) override;
};

// Events as lines on stdout, and to the browser bridge's pages when it
// serves.
class HeadlessPages final : public PageEvents {
 public:
  HeadlessPages(MainLoop& loop, HeadlessWindows& windows) : loop_(loop), windows_(windows) {}

  void emit(std::string_view event, const Json& payload, std::string_view window) override;
  void emit_ordered(std::string_view event, const OJson& payload, std::string_view window) override;
  void emit_json(std::string_view event, std::string payload_json, std::string_view window) override;

  // Main thread.
  void set_server(serve::Server* server) { server_ = server; }

 private:
  MainLoop& loop_;
  HeadlessWindows& windows_;
  serve::Server* server_ = nullptr;
};

}  // namespace talvo::host::headless
