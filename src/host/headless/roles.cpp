/*
 * Plays the part of a desktop without drawing anything: windows are records in a map, and requests
 * to the tray or the desktop become lines on stdout. Input from outside arrives through
 * request_close, focus_changed, menu_item and clicked, which call the handlers the program
 * registered. The Loop runs queued tasks one by one on the main thread. The window map has no
 * lock, so page events, which may start on another thread, are posted to that queue before they
 * look at it. Losing the last window ends the loop.
 */
#include "host/headless/roles.hpp"

#include "common/xdg.hpp"
#include "host/bridge.hpp"
#include "host/headless/headless.hpp"
#include "host/headless/output.hpp"

namespace talvo::host::headless {
namespace {

// The screen the headless host pretends to have, for window placement.
constexpr double kScreenWidth = 1920;
constexpr double kScreenHeight = 1080;

}  // namespace

// Main loop -------------------------------------------------------------------

void Loop::post_main(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

// The wake-up matters even though nothing is due yet: a loop asleep until a timer 500 ms away has
// to work out its wait again for one of 200 ms.
void Loop::post_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  cv_.notify_one();
}

// Returns at once and may be called from another thread. Tasks already queued still run; run()
// returns right after this one, so the first exit posted decides the code and later tasks are left
// undone.
void Loop::exit(int code) {
  post_main([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    headless_write({{"host", "exit"}, {"code", code}});
  });
}

// Runs tasks until exit, then ending on the same thread, and returns the code given to exit.
// Timers join only once the queue is empty, so a due timer waits behind the tasks already there.
int Loop::run(const std::function<void()>& ending) {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      while (queue_.empty()) {
        // Timers that are due join the queue in their order.
        auto now = std::chrono::steady_clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
          queue_.push_back(std::move(timers_.begin()->second));
          timers_.erase(timers_.begin());
        }
        if (!queue_.empty()) break;
        if (timers_.empty())
          cv_.wait(lock);
        else
          cv_.wait_until(lock, timers_.begin()->first);
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, since tasks post further tasks and post_main takes the same mutex.
    task();
    if (exiting_) {
      ending();
      return exit_code_;
    }
  }
}

// Windows ---------------------------------------------------------------------

bool HeadlessWindows::window_exists(std::string_view label) { return windows_.count(std::string(label)) > 0; }

// A taken label is refused before anything changes. A new window starts at 0,0 with the size asked
// for and no handlers.
Status HeadlessWindows::create_window(const WindowSpec& spec) {
  if (window_exists(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
  windows_[spec.label] = State{spec, spec.visible, {}, Rect{0, 0, double(spec.width), double(spec.height)}};
  headless_write({{"host", "create"}, {"window", spec.label}, {"url", spec.url}, {"visible", spec.visible}});
  return {};
}

Status HeadlessWindows::show_window(std::string_view label) { return window_op(label, "show", true); }
Status HeadlessWindows::hide_window(std::string_view label) { return window_op(label, "hide", false); }
Status HeadlessWindows::unminimise_window(std::string_view label) {
  return window_op(label, "unminimise", std::nullopt);
}
// Neither focus nor unminimise touches visible, so a hidden window stays hidden. No Focused event
// follows either; here that comes from focus_changed.
Status HeadlessWindows::focus_window(std::string_view label) { return window_op(label, "focus", std::nullopt); }

// Skips the CloseRequested question that request_close puts to the handlers, so they cannot hold
// the window open; they only hear Destroyed.
Status HeadlessWindows::close_window(std::string_view label) {
  if (!window_exists(label)) return fail("window not found");
  destroy(std::string(label));
  return {};
}

Status HeadlessWindows::set_window_size(std::string_view label, double w, double h) {
  return change_rect(label, {{"host", "size"}, {"window", label}, {"width", w}, {"height", h}}, [&](Rect& r) {
    r.width = w;
    r.height = h;
  });
}

Status HeadlessWindows::set_window_position(std::string_view label, double x, double y) {
  return change_rect(label, {{"host", "position"}, {"window", label}, {"x", x}, {"y", y}}, [&](Rect& r) {
    r.x = x;
    r.y = y;
  });
}

bool HeadlessWindows::window_visible(std::string_view label) {
  auto it = windows_.find(std::string(label));
  return it != windows_.end() && it->second.visible;
}

// The window has to exist first: for an unknown label the handler is dropped without an error.
void HeadlessWindows::on_window_event(std::string_view label, WindowEventHandler handler) {
  auto it = windows_.find(std::string(label));
  if (it != windows_.end()) it->second.handlers.push_back(std::move(handler));
}

Status HeadlessWindows::set_activation_policy(ActivationPolicy policy) {
  headless_write({{"host", "policy"}, {"value", policy == ActivationPolicy::Regular ? "regular" : "accessory"}});
  return {};
}

std::optional<Rect> HeadlessWindows::window_rect(std::string_view label) {
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return std::nullopt;
  return it->second.rect;
}

// The whole screen whatever the label, known or not: 0,0 to 1920 by 1080, with nothing taken off
// for panels.
Rect HeadlessWindows::work_area(std::string_view) { return Rect{0, 0, kScreenWidth, kScreenHeight}; }

void HeadlessWindows::capture_page(std::string_view, PictureHandler done) {
  done(fail("the headless host draws no window, so there is no window to capture"));
}

std::vector<std::string> HeadlessWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

void HeadlessWindows::request_close(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // One event passes through the handlers in turn, and prevent_close as the last one leaves it
  // decides.
  WindowEvent ev{WindowEvent::Kind::CloseRequested};
  // A copy, because a handler may close this window itself, which erases the record and the list
  // in it. destroy then finds no such label and does nothing.
  auto handlers = it->second.handlers;
  for (auto& h : handlers) h(ev);
  if (!ev.prevent_close) destroy(label);
}

void HeadlessWindows::focus_changed(const std::string& label, bool focused) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  WindowEvent ev{WindowEvent::Kind::Focused};
  ev.focused = focused;
  for (auto& h : it->second.handlers) h(ev);
}

// Moves or sizes a window; the output line says how.
Status HeadlessWindows::change_rect(std::string_view label, const OJson& line,
                                    const std::function<void(Rect&)>& change) {
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return fail("window not found");
  // The record changes before the line is written; for an unknown label neither happens.
  change(it->second.rect);
  headless_write(line);
  return {};
}

Status HeadlessWindows::window_op(std::string_view label, const char* verb, std::optional<bool> visible) {
  auto it = windows_.find(std::string(label));
  if (it == windows_.end()) return fail("window not found");
  if (visible) it->second.visible = *visible;
  headless_write({{"host", verb}, {"window", label}});
  return {};
}

// The record goes before the handlers run, so they find window_exists false and may create a
// window under the same label. If one does, windows_ is not empty at the end and the loop goes on.
void HeadlessWindows::destroy(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto handlers = it->second.handlers;
  windows_.erase(it);
  headless_write({{"host", "destroyed"}, {"window", label}});
  WindowEvent ev{WindowEvent::Kind::Destroyed};
  for (auto& h : handlers) h(ev);
  // The application ends when its last window has closed.
  if (windows_.empty()) loop_.exit(0);
}

// Tray ------------------------------------------------------------------------

Status HeadlessTray::set_tray_icon(const TrayIcon& icon) {
  Json menu = Json::array();
  for (const auto& item : icon.menu) menu.push_back({{"id", item.id}, {"text", item.text}});
  // The picture is given as its size alone, so the line stays short however large the PNG is.
  headless_write({{"host", "tray"},
                  {"id", icon.id},
                  {"image_bytes", icon.png.size()},
                  {"template", icon.template_image},
                  {"menu_on_left_click", icon.menu_on_left_click},
                  {"menu", menu}});
  return {};
}

Status HeadlessTray::set_tray_image(std::string_view id, const std::string& png) {
  headless_write({{"host", "tray-image"}, {"id", id}, {"image_bytes", png.size()}});
  return {};
}

Status HeadlessTray::set_tray_pixels(std::string_view id, TrayPixels pixels) {
  headless_write({{"host", "tray-pixels"}, {"id", id}, {"width", pixels.width}, {"height", pixels.height}});
  return {};
}

Status HeadlessTray::set_tray_menu_texts(std::string_view id, const std::vector<TrayMenuItem>& items) {
  Json menu = Json::array();
  for (const auto& item : items) menu.push_back({{"id", item.id}, {"text", item.text}});
  headless_write({{"host", "tray-menu-texts"}, {"id", id}, {"menu", menu}});
  return {};
}

void HeadlessTray::menu_item(const std::string& id) {
  if (menu_) menu_(id);
}

void HeadlessTray::clicked(const TrayIconEvent& event) {
  // A click without a size, as in the bare {"host":"tray-click"}, leaves the rectangle of the last
  // sized one in place; the handler still gets the event with its zeros.
  if (event.width > 0 && event.height > 0) rect_ = Rect{event.x, event.y, event.width, event.height};
  if (icon_) icon_(event);
}

// Desktop services ------------------------------------------------------------

std::vector<std::string> HeadlessServices::preferred_languages() { return preferred_languages_from_env(); }

Status HeadlessServices::open_with_system(std::string_view target) {
  headless_write({{"host", "open"}, {"target", target}});
  return {};
}

Status HeadlessServices::notify(std::string_view title, std::string_view body) {
  headless_write({{"host", "notify"}, {"title", title}, {"body", body}});
  return {};
}

// Page events -----------------------------------------------------------------

void HeadlessPages::emit(std::string_view event, const Json& payload, std::string_view window) {
  emit_ordered(event, OJson(payload), window);
}

void HeadlessPages::emit_ordered(std::string_view event, const OJson& payload, std::string_view window) {
  // Window existence is read on the main thread; emit may come from any.
  loop_.post_main([this, event = std::string(event), payload, window = std::string(window)] {
    // The windows are those that exist when the task runs, not at the call: one created in between
    // gets the event, one closed does not. An empty window means all of them.
    for (const auto& label : windows_.labels()) {
      if (!window.empty() && label != window) continue;
      OJson message = bridge::event_message(event, label, payload);
      write_event(message);
      // Browsers are served apart from stdout, so an event dropped there for a slow reader still
      // goes to the server.
      if (server_) server_->broadcast(label, json::dump(message));
    }
  });
}

void HeadlessPages::emit_json(std::string_view event, std::string payload_json, std::string_view window) {
  loop_.post_main([this, event = std::string(event), payload = std::move(payload_json), window = std::string(window)] {
    for (const auto& label : windows_.labels()) {
      if (!window.empty() && label != window) continue;
      // An empty result ends the loop for the remaining windows too, as they would get the same
      // payload.
      auto message = bridge::event_message_text(event, label, payload);
      if (!message) return;
      // Has to come before write_event_text, which takes the string by move.
      if (server_) server_->broadcast(label, *message);
      write_event_text(std::move(*message));
    }
  });
}

}  // namespace talvo::host::headless
