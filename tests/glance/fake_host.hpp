/*
 * Keeps windows, tray and events as plain records so that tests can drive the popover code without
 * a desktop. Calls made through the host interface change the window records or append to the
 * lists, and tests read these back or set fields such as dark before a call. Tasks posted to the
 * main thread run inside the posting call, even delayed ones, so there is no loop to pump. The
 * clock at the end moves only when a test advances it.
 */
#pragma once
// An in-process window host for the popover's tests: windows are records,
// main-thread posts run at once, and everything asked of it is recorded.
#include <map>
#include <string>
#include <vector>

#include "common/host.hpp"
#include "glance/png.hpp"

namespace talvo::test {

class FakeHost final : public host::Host {
 public:
  struct Emitted {
    std::string event;
    Json payload;
    std::string window;
  };
  struct Window {
    host::WindowSpec spec;
    bool visible = false;
    std::vector<host::WindowEventHandler> handlers;
  };

  // The transparent comparison lets find and count take a string_view without building a string.
  std::map<std::string, Window, std::less<>> windows;
  std::vector<Emitted> emitted;
  std::vector<std::string> tray_images;  // PNG bytes in order (pictures handed over as pixels encoded here)
  int tray_pixel_handovers = 0;          // pictures that came as pixels
  std::vector<std::string> tray_labels;
  std::vector<std::vector<host::TrayMenuItem>> tray_menu_texts;    // each relabelling in order
  std::vector<host::CrashNoticeTexts> crash_notice_texts;          // likewise
  std::vector<std::string> calls;                                  // "show main", "policy regular", ...
  std::optional<bool> dark;                                        // the desktop's scheme
  // An entry without a value was set to follow the system.
  std::map<std::string, std::optional<bool>, std::less<>> themes;  // each window's, as set
  std::optional<int> exit_code;
  bool delivers_activation = true;  // the tray reports primary clicks
  std::function<void(double, double)> tray_activate;

  bool window_exists(std::string_view label) override { return windows.count(label) > 0; }
  Status create_window(const host::WindowSpec& spec) override {
    // Creating a label again replaces its record, and the handlers of the former window go with
    // it.
    windows[spec.label] = Window{spec, spec.visible, {}};
    calls.push_back("create " + spec.label);
    return {};
  }
  Status show_window(std::string_view l) override { return op("show", l, true); }
  Status hide_window(std::string_view l) override { return op("hide", l, false); }
  Status unminimise_window(std::string_view l) override { return op("unminimise", l, std::nullopt); }
  Status focus_window(std::string_view l) override { return op("focus", l, std::nullopt); }
  Status close_window(std::string_view l) override {
    if (!window_exists(l)) return fail("window not found");
    // Erasing an iterator to the end is undefined, so the check above has to come first. Unlike
    // the calls that go through op, a close of an unknown window leaves no entry in calls.
    windows.erase(windows.find(l));
    calls.push_back("close " + std::string(l));
    return {};
  }
  Status set_window_size(std::string_view l, double w, double h) override {
    // Recorded before the window is looked up, so a refused resize is listed too. The window's
    // spec keeps its first size.
    calls.push_back("size " + std::string(l) + " " + std::to_string(static_cast<int>(w)) + "x" +
                    std::to_string(static_cast<int>(h)));
    return window_exists(l) ? Status{} : Status{fail("window not found")};
  }
  Status set_window_position(std::string_view l, double x, double y) override {
    calls.push_back("position " + std::string(l) + " " + std::to_string(static_cast<int>(x)) + "," +
                    std::to_string(static_cast<int>(y)));
    return window_exists(l) ? Status{} : Status{fail("window not found")};
  }
  bool window_visible(std::string_view l) override {
    auto it = windows.find(l);
    // An unknown window counts as not visible.
    return it != windows.end() && it->second.visible;
  }
  void on_window_event(std::string_view l, host::WindowEventHandler h) override {
    auto it = windows.find(l);
    // A handler for a window that does not exist yet is dropped, so the window has to be created
    // before anyone subscribes.
    if (it != windows.end()) it->second.handlers.push_back(std::move(h));
  }
  Status set_activation_policy(host::ActivationPolicy p) override {
    calls.push_back(p == host::ActivationPolicy::Regular ? "policy regular" : "policy accessory");
    return {};
  }
  void emit(std::string_view event, const Json& payload, std::string_view window) override {
    // An event for a named window needs that window to exist; one with no window name is always
    // recorded.
    if (!window.empty() && !window_exists(window)) return;
    emitted.push_back({std::string(event), payload, std::string(window)});
  }
  void post_main(std::function<void()> task) override { task(); }
  // The delay is ignored and the task runs before this returns. Tests about the time in between
  // need FakeBackend, whose timers wait.
  void post_main_after(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  // Only notes the code; the test goes on running.
  void exit(int code) override { exit_code = code; }
  Status set_tray_icon(const host::TrayIcon&) override { return {}; }
  Status set_tray_image(std::string_view, const std::string& png) override {
    tray_images.push_back(png);
    return {};
  }
  Status set_tray_pixels(std::string_view, host::TrayPixels pixels) override {
    ++tray_pixel_handovers;
    glance::RgbaImage img;
    img.width = pixels.width;
    img.height = pixels.height;
    img.pixels = std::move(pixels.rgba);
    auto png = glance::encode_png(img);
    // A picture that cannot be encoded still adds an empty entry, so the number of images matches
    // the number of calls.
    tray_images.push_back(png ? *png : std::string());
    return {};
  }
  Status set_tray_label(std::string_view, std::string_view text) override {
    tray_labels.emplace_back(text);
    return {};
  }
  Status set_tray_menu_texts(std::string_view, const std::vector<host::TrayMenuItem>& items) override {
    tray_menu_texts.push_back(items);
    return {};
  }
  void set_crash_notice_texts(const host::CrashNoticeTexts& texts) override { crash_notice_texts.push_back(texts); }
  void on_tray_menu(std::function<void(std::string_view)>) override {}
  void on_tray_icon_event(std::function<void(const host::TrayIconEvent&)>) override {}
  bool on_tray_activate(std::function<void(double, double)> handler) override {
    // A refusal stores nothing, so tray_activate stays empty and the caller learns from the answer
    // that no activations will come.
    if (!delivers_activation) return false;
    tray_activate = std::move(handler);
    return true;
  }
  std::vector<std::string> preferred_languages() override { return {}; }
  Status open_with_system(std::string_view) override { return {}; }
  std::optional<bool> prefers_dark() override { return dark; }
  Status set_window_theme(std::string_view label, std::optional<bool> theme) override {
    // The label needs no window record, so a theme can be set for a window that was never created.
    themes[std::string(label)] = theme;
    return {};
  }
  std::optional<bool> window_theme(std::string_view label) override {
    auto it = themes.find(label);
    // A window never given a theme and one set to follow the system both answer with no value.
    return it == themes.end() ? std::nullopt : it->second;
  }
  host::Rect work_area(std::string_view) override { return {0, 0, 1920, 1080}; }

  // Sends a focus change to a window's handlers.
  void focus_event(std::string_view label, bool focused) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    host::WindowEvent ev{host::WindowEvent::Kind::Focused};
    ev.focused = focused;
    // Runs over a copy, because a handler may subscribe another or close the window, which would
    // invalidate the list during the loop.
    auto handlers = it->second.handlers;
    for (auto& h : handlers) h(ev);
  }
  // Payloads are returned as JSON text, so a theme of true is compared with the string "true".
  std::vector<std::string> events_named(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& e : emitted)
      if (e.event == name) out.push_back(e.payload.dump());
    return out;
  }

 private:
  Status op(const char* verb, std::string_view l, std::optional<bool> visible) {
    // Noted before the lookup, so calls also lists requests that fail.
    calls.push_back(std::string(verb) + " " + std::string(l));
    auto it = windows.find(l);
    if (it == windows.end()) return fail("window not found");
    // Unminimise and focus pass no value and leave the visibility as it is.
    if (visible) it->second.visible = *visible;
    return {};
  }
};

// A steady clock the test moves by hand.
struct FakeClock {
  // Starts an hour after the clock's epoch, so the first reading differs from a default
  // time_point.
  std::chrono::steady_clock::time_point t{std::chrono::hours{1}};
  void advance(std::chrono::milliseconds d) { t += d; }
};

}  // namespace talvo::test
