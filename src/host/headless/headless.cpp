#include "host/headless/headless.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "common/codes.hpp"
#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/xdg.hpp"
#include "host/bridge.hpp"
#include "host/context.hpp"
#include "host/current.hpp"
#include "host/plugins.hpp"
#include "host/run_host.hpp"
#include "host/serve/server.hpp"

namespace talvo::host {
namespace {

// Past this much waiting for stdout, events are dropped (and counted) until
// the backlog is written; a reader that fell behind sees the newest state.
constexpr std::size_t kEventBacklogBytes = 1024 * 1024;
// Answers are never dropped: while this much waits, stdin is not read, so a
// caller that sends without reading holds no more than this of our memory.
constexpr std::size_t kInputPauseBacklogBytes = 64 * 1024 * 1024;
// At exit the backlog is written unless stdout takes nothing for this long.
constexpr auto kExitDrainStall = std::chrono::seconds{5};
// A call this large leaves freed memory behind in the allocator's arenas;
// it is handed back to the system a moment after the call was handled, once
// for a burst of them.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;
constexpr auto kTrimDelay = std::chrono::milliseconds{200};
// Stdin is read this much at a time (the largest pipe an unprivileged
// process may ask for by default).
constexpr std::size_t kInputChunkBytes = 1024 * 1024;
// How much of a refused line is kept to find its id.
constexpr std::size_t kRefusedLinePrefixBytes = 4096;

// Lines for stdout, written by a thread of their own so that a reader of
// stdout that is slow or gone holds up no other work. `mu` guards all but
// `last_progress`.
class Output {
 public:
  // Never destroyed: its thread may still sit in a write when the process
  // ends.
  static Output& get() {
    static Output* out = new Output();
    return *out;
  }

  void write(std::string text, bool droppable) {
    bool first_drop = false;
    {
      std::lock_guard lock(mu_);
      if (broken_) return;
      if (droppable && (dropping_ || bytes_ > kEventBacklogBytes)) {
        first_drop = !dropping_;
        dropping_ = true;
        ++dropped_;
      } else {
        bytes_ += text.size();
        lines_.push_back(std::move(text));
      }
    }
    if (first_drop) log::line("[Headless]", "stdout is not read fast enough: dropping events until it catches up");
    cv_.notify_all();
  }

  // Until everything queued is written, stdout fails, or it took no byte
  // for `stall`.
  void drain(std::chrono::steady_clock::duration stall) {
    std::unique_lock lock(mu_);
    while (!broken_ && (!lines_.empty() || writing_)) {
      cv_.wait_for(lock, std::chrono::milliseconds{100});
      auto since = std::chrono::steady_clock::now().time_since_epoch() -
                   std::chrono::steady_clock::duration(last_progress_.load());
      if (since > stall) return;
    }
  }

  // The stdin reader's wait while too much output is queued.
  void wait_for_room(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [this] { return broken_ || bytes_ < kInputPauseBacklogBytes; });
  }

 private:
  Output() {
    touch();
    std::thread([this] { run(); }).detach();
  }

  void touch() { last_progress_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return !lines_.empty() || (dropping_ && !broken_); });
      std::string text;
      if (lines_.empty()) {
        // The backlog is written: the reader learns what it missed.
        text = json::dump(OJson{{"host", "events-dropped"}, {"count", dropped_}}) + "\n";
        dropping_ = false;
        dropped_ = 0;
        bytes_ += text.size();
      } else {
        text = std::move(lines_.front());
        lines_.pop_front();
      }
      writing_ = true;
      lock.unlock();
      touch();
      bool ok = write_all(text);
      lock.lock();
      writing_ = false;
      bytes_ -= text.size();
      if (!ok) {
        broken_ = true;
        lines_.clear();
        bytes_ = 0;
      }
      cv_.notify_all();
    }
  }

  bool write_all(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
      touch();
    }
    return true;
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool writing_ = false;
  bool dropping_ = false;
  std::uint64_t dropped_ = 0;
  bool broken_ = false;  // stdout failed: nothing more is kept for it
  std::atomic<std::chrono::steady_clock::rep> last_progress_{0};
};

void write_event(const OJson& line) { Output::get().write(json::dump(line) + "\n", true); }

// The screen the headless host pretends to have, for window placement.
constexpr double kScreenWidth = 1920;
constexpr double kScreenHeight = 1080;

struct WindowState {
  WindowSpec spec;
  bool visible = false;
  std::vector<WindowEventHandler> handlers;
  Rect rect;
};

class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(const host::AppBuilder& builder) : builder_(builder) {}

  // Windows ---------------------------------------------------------------
  bool window_exists(std::string_view label) override { return windows_.count(std::string(label)) > 0; }

  Status create_window(const WindowSpec& spec) override {
    if (window_exists(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
    windows_[spec.label] = WindowState{spec, spec.visible, {}, Rect{0, 0, double(spec.width), double(spec.height)}};
    headless_write({{"host", "create"}, {"window", spec.label}, {"url", spec.url}, {"visible", spec.visible}});
    return {};
  }
  Status show_window(std::string_view label) override { return window_op(label, "show", true); }
  Status hide_window(std::string_view label) override { return window_op(label, "hide", false); }
  Status unminimise_window(std::string_view label) override { return window_op(label, "unminimise", std::nullopt); }
  Status focus_window(std::string_view label) override { return window_op(label, "focus", std::nullopt); }
  Status close_window(std::string_view label) override {
    if (!window_exists(label)) return fail("window not found");
    destroy(std::string(label));
    return {};
  }
  Status set_window_size(std::string_view label, double w, double h) override {
    return change_rect(label, {{"host", "size"}, {"window", label}, {"width", w}, {"height", h}}, [&](Rect& r) {
      r.width = w;
      r.height = h;
    });
  }
  Status set_window_position(std::string_view label, double x, double y) override {
    return change_rect(label, {{"host", "position"}, {"window", label}, {"x", x}, {"y", y}}, [&](Rect& r) {
      r.x = x;
      r.y = y;
    });
  }
  bool window_visible(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it != windows_.end() && it->second.visible;
  }
  void on_window_event(std::string_view label, WindowEventHandler handler) override {
    auto it = windows_.find(std::string(label));
    if (it != windows_.end()) it->second.handlers.push_back(std::move(handler));
  }

  Status set_activation_policy(ActivationPolicy policy) override {
    headless_write({{"host", "policy"}, {"value", policy == ActivationPolicy::Regular ? "regular" : "accessory"}});
    return {};
  }

  void emit(std::string_view event, const Json& payload, std::string_view window) override {
    emit_ordered(event, OJson(payload), window);
  }

  void emit_ordered(std::string_view event, const OJson& payload, std::string_view window) override {
    // Window existence is read on the main thread; emit may come from any.
    post_main([this, event = std::string(event), payload, window = std::string(window)] {
      for (const auto& [label, _] : windows_) {
        if (!window.empty() && label != window) continue;
        OJson message = bridge::event_message(event, label, payload);
        write_event(message);
        if (server_) server_->broadcast(label, json::dump(message));
      }
    });
  }

  void emit_json(std::string_view event, std::string payload_json, std::string_view window) override {
    post_main([this, event = std::string(event), payload = std::move(payload_json), window = std::string(window)] {
      for (const auto& [label, _] : windows_) {
        if (!window.empty() && label != window) continue;
        auto message = bridge::event_message_text(event, label, payload);
        if (!message) return;
        if (server_) server_->broadcast(label, *message);
        message->push_back('\n');
        Output::get().write(*message, true);
      }
    });
  }

  void post_main(std::function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  void post_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    cv_.notify_one();
  }

  void exit(int code) override {
    post_main([this, code] {
      if (exiting_) return;
      exiting_ = true;
      exit_code_ = code;
      headless_write({{"host", "exit"}, {"code", code}});
    });
  }

  // Tray --------------------------------------------------------------------
  Status set_tray_icon(const TrayIcon& icon) override {
    Json menu = Json::array();
    for (const auto& item : icon.menu) menu.push_back({{"id", item.id}, {"text", item.text}});
    headless_write({{"host", "tray"},
                    {"id", icon.id},
                    {"image_bytes", icon.png.size()},
                    {"template", icon.template_image},
                    {"menu_on_left_click", icon.menu_on_left_click},
                    {"menu", menu}});
    return {};
  }
  Status set_tray_image(std::string_view id, const std::string& png) override {
    headless_write({{"host", "tray-image"}, {"id", id}, {"image_bytes", png.size()}});
    return {};
  }
  Status set_tray_pixels(std::string_view id, TrayPixels pixels) override {
    headless_write({{"host", "tray-pixels"}, {"id", id}, {"width", pixels.width}, {"height", pixels.height}});
    return {};
  }
  Status set_tray_menu_texts(std::string_view id, const std::vector<TrayMenuItem>& items) override {
    Json menu = Json::array();
    for (const auto& item : items) menu.push_back({{"id", item.id}, {"text", item.text}});
    headless_write({{"host", "tray-menu-texts"}, {"id", id}, {"menu", menu}});
    return {};
  }
  void on_tray_menu(std::function<void(std::string_view)> handler) override { tray_menu_ = std::move(handler); }
  void on_tray_icon_event(std::function<void(const TrayIconEvent&)> handler) override {
    tray_icon_ = std::move(handler);
  }

  std::vector<std::string> preferred_languages() override { return preferred_languages_from_env(); }

  Status open_with_system(std::string_view target) override {
    headless_write({{"host", "open"}, {"target", target}});
    return {};
  }

  Status notify(std::string_view title, std::string_view body) override {
    headless_write({{"host", "notify"}, {"title", title}, {"body", body}});
    return {};
  }

  std::optional<Rect> window_rect(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::nullopt;
    return it->second.rect;
  }
  Rect work_area(std::string_view) override { return Rect{0, 0, kScreenWidth, kScreenHeight}; }
  Rect tray_rect() override { return tray_rect_; }

  void capture_page(std::string_view, PictureHandler done) override {
    done(fail("the headless host draws no window, so there is no window to capture"));
  }

  bool menu_has_glance_item() const override { return false; }

  // The browser bridge: calls from its WebSockets run on the main thread
  // like the NDJSON ones.
  Status serve(const serve::BindAddress& address, const std::vector<embedded::File>* assets) {
    auto server = serve::start(
        address, assets,
        [this](const std::string& window, std::string text, std::function<void(const std::string&)> reply) {
          post_main([this, window, text = std::move(text), reply = std::move(reply)]() mutable {
            auto parsed = bridge::parse_call(text, window);
            if (!parsed) {
              Json id = bridge::salvage_id(text).value_or(nullptr);
              reply(json::dump(bridge::answer_message(id, common::Answer::failure(parsed.error()))));
              return;
            }
            Json id = parsed->id;
            bridge::route(builder_, std::move(parsed->call),
                          [id, reply](common::Answer a) { reply(json::dump(bridge::answer_message(id, a))); });
            std::size_t size = text.size();
            std::string().swap(text);
            give_back_memory_after(size);
          });
        });
    if (!server) return fail(server.error());
    server_ = std::move(*server);
    log::line("[Bridge]", "Serving " + server_->url());
    return {};
  }

  // Loop --------------------------------------------------------------------
  int run() {
    reader_ = std::jthread([this](std::stop_token stop) { read_input(stop); });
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
      task();
      if (exiting_) {
        reader_.request_stop();
        reader_.join();
        server_.reset();  // its thread is joined here
        Output::get().drain(kExitDrainStall);
        return exit_code_;
      }
    }
  }

 private:
  // Moves or sizes a window; the output line says how.
  Status change_rect(std::string_view label, const OJson& line, const std::function<void(Rect&)>& change) {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return fail("window not found");
    change(it->second.rect);
    headless_write(line);
    return {};
  }

  Status window_op(std::string_view label, const char* verb, std::optional<bool> visible) {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return fail("window not found");
    if (visible) it->second.visible = *visible;
    headless_write({{"host", verb}, {"window", label}});
    return {};
  }

  void destroy(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto handlers = it->second.handlers;
    windows_.erase(it);
    headless_write({{"host", "destroyed"}, {"window", label}});
    WindowEvent ev{WindowEvent::Kind::Destroyed};
    for (auto& h : handlers) h(ev);
    // The application ends when its last window has closed.
    if (windows_.empty()) exit(0);
  }

  void request_close(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    WindowEvent ev{WindowEvent::Kind::CloseRequested};
    auto handlers = it->second.handlers;
    for (auto& h : handlers) h(ev);
    if (!ev.prevent_close) destroy(label);
  }

  static void answer(const Json& id, const common::Answer& a) { headless_write(bridge::answer_message(id, a)); }

  void handle_line(const std::string& line) {
    auto parsed = json::parse(line);
    if (!parsed) {
      // A caller waiting for this id gets the parse error instead of nothing.
      if (auto id = bridge::salvage_id(line)) {
        answer(*id, common::Answer::failure("Malformed input line: " + parsed.error()));
      } else {
        log::line("[Headless]", "ignored input line that is not JSON: " + parsed.error());
      }
      return;
    }
    if (!parsed->is_object()) {
      log::line("[Headless]", "ignored input line that is not a JSON object");
      return;
    }
    Json& msg = *parsed;
    if (msg.contains("cmd")) {
      Json id = msg.value("id", Json(nullptr));
      auto name = bridge::member_or(msg, "cmd", std::string());
      auto window = bridge::member_or(msg, "window", std::string(kMainWindow));
      for (const auto* bad : {&name, &window})
        if (!*bad) return answer(id, common::Answer::failure("Malformed input line: " + bad->error()));
      common::Call call;
      call.name = std::move(*name);
      // Moved, not copied: a copy of a line's hundreds of megabytes of values
      // doubles them, and their freeing after the answer with them.
      auto args = msg.find("args");
      call.payload = args == msg.end() ? Json::object() : std::move(*args);
      call.window = std::move(*window);
      bridge::route(builder_, std::move(call), [id](common::Answer a) { answer(id, a); });
      return;
    }
    if (auto verb = bridge::member_or(msg, "host", std::string()); verb && !verb->empty()) {
      if (Status s = handle_host_line(*verb, msg); !s)
        log::line("[Headless]", "ignored host line `" + *verb + "`: " + s.error());
    }
  }

  // One verb of the host's own lines; a member of the wrong kind refuses the
  // whole line before anything acts on it.
  Status handle_host_line(const std::string& verb, const Json& msg) {
    auto window_member = bridge::member_or(msg, "window", std::string(kMainWindow));
    if (!window_member) return fail(window_member.error());
    const std::string& window = *window_member;
    if (verb == "tray-menu") {
      auto id = bridge::member_or(msg, "id", std::string());
      if (!id) return fail(id.error());
      if (tray_menu_) tray_menu_(*id);
    } else if (verb == "close") {
      request_close(window);
    } else if (verb == "tray-click" || verb == "tray-event") {
      auto released = bridge::member_or(msg, "released", true);
      auto button = bridge::member_or(msg, "button", std::string("left"));
      if (!released) return fail(released.error());
      if (!button) return fail(button.error());
      double rect[4] = {};
      const char* keys[4] = {"x", "y", "width", "height"};
      for (int i = 0; i < 4; ++i) {
        auto v = bridge::member_or(msg, keys[i], 0.0);
        if (!v) return fail(v.error());
        rect[i] = *v;
      }
      TrayIconEvent ev;
      ev.kind = TrayIconEvent::Kind::Click;
      ev.released = *released;
      ev.button = *button == "right"    ? TrayIconEvent::Button::Right
                  : *button == "middle" ? TrayIconEvent::Button::Middle
                                        : TrayIconEvent::Button::Left;
      ev.x = rect[0];
      ev.y = rect[1];
      ev.width = rect[2];
      ev.height = rect[3];
      if (ev.width > 0 && ev.height > 0) tray_rect_ = Rect{ev.x, ev.y, ev.width, ev.height};
      if (tray_icon_) tray_icon_(ev);
    } else if (verb == "focus" || verb == "blur") {
      auto it = windows_.find(window);
      if (it != windows_.end()) {
        WindowEvent ev{WindowEvent::Kind::Focused};
        ev.focused = verb == "focus";
        for (auto& h : it->second.handlers) h(ev);
      }
    } else {
      log::line("[Headless]", "unknown host verb: " + verb);
    }
    return {};
  }

  // Lines of stdin, each handled on the main thread; end of input ends the
  // process. A stop request wakes the wait through a pipe of its own, so an
  // idle reader never wakes on a timer. Each byte is looked at once, and a
  // line past the size limit is refused as it passes the limit and skipped
  // to its end without being kept.
  void read_input(std::stop_token stop) {
    common::Pipe wake;  // declared first: closed after the callback is gone
    (void)common::make_pipe(wake);
    std::stop_callback on_stop(stop, [&] {
      if (wake.write) (void)!::write(wake.write.get(), "x", 1);
    });
    // Without the pipe the reader falls back to looking at the request often.
    const int timeout_ms = wake.read ? -1 : 100;
    // A larger pipe takes a long line in fewer wake-ups of both ends, which
    // on a busy machine is most of its cost; not a pipe, or refused: as it is.
    (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kInputChunkBytes));
    // The line so far in the pieces it came in, joined once at its end: a
    // string grown read by read would copy a long line several times over.
    std::vector<std::string> parts;
    std::size_t line_size = 0;
    bool skipping = false;  // inside a refused line, up to its end
    auto take_line = [&] {
      std::string line;
      line.reserve(line_size);
      for (const auto& part : parts) line += part;
      parts.clear();
      line_size = 0;
      return line;
    };
    std::vector<char> buf(kInputChunkBytes);
    while (!stop.stop_requested()) {
      Output::get().wait_for_room(stop);
      if (stop.stop_requested()) break;
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.read.get(), POLLIN, 0}};
      int ready = ::poll(p, wake.read ? 2 : 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0 || (p[0].revents == 0 && ready > 0)) continue;
      ssize_t n = ready < 0 ? -1 : ::read(STDIN_FILENO, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        auto nl = chunk.find('\n');
        std::string_view piece = chunk.substr(0, nl);
        if (!skipping && line_size + piece.size() > serve::kMaxMessageBytes) {
          std::string head;
          for (const auto& part : parts) head.append(part, 0, kRefusedLinePrefixBytes - head.size());
          head.append(piece.substr(0, kRefusedLinePrefixBytes - head.size()));
          parts.clear();
          line_size = 0;
          refuse_long_line(head);
          skipping = true;
        } else if (!skipping && !piece.empty()) {
          parts.emplace_back(piece);
          line_size += piece.size();
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        if (!skipping && line_size > 0) post_line(take_line());
        skipping = false;
      }
    }
    if (stop.stop_requested()) return;
    if (!skipping && line_size > 0) post_line(take_line());
    exit(0);
  }

  // Main thread only.
  void give_back_memory_after(std::size_t handled_bytes) {
    if (handled_bytes < kTrimAfterBytes || trim_pending_) return;
    trim_pending_ = true;
    post_main_after(kTrimDelay, [this] {
      trim_pending_ = false;
      ::malloc_trim(0);
    });
  }

  void post_line(std::string line) {
    post_main([this, line = std::move(line)]() mutable {
      handle_line(line);
      std::size_t size = line.size();
      std::string().swap(line);
      give_back_memory_after(size);
    });
  }

  // Answered at once from what came before the limit; the rest of the line
  // is never kept.
  void refuse_long_line(const std::string& head) {
    std::optional<Json> id = bridge::salvage_id(head);
    post_main([this, id = std::move(id)] {
      const std::string message =
          "Input line refused: longer than " + std::to_string(serve::kMaxMessageBytes / (1024 * 1024)) + " MiB";
      if (id)
        answer(*id, common::Answer::failure(fail(codes::kInputTooLong, message)));
      else
        log::line("[Headless]", message);
      give_back_memory_after(kTrimAfterBytes);
    });
  }

  const host::AppBuilder& builder_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::function<void(std::string_view)> tray_menu_;
  std::function<void(const TrayIconEvent&)> tray_icon_;
  Rect tray_rect_;
  std::unique_ptr<serve::Server> server_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  std::jthread reader_;
  bool trim_pending_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace

void headless_write(const OJson& line) { Output::get().write(json::dump(line) + "\n", false); }

Result<int> run_headless(const host::AppBuilder& builder, const host::AppContext& ctx, int argc, char** argv) {
  std::optional<serve::BindAddress> serve_at;
  if (auto arg = serve::serve_argument(argc, argv)) {
    auto parsed = serve::parse_bind_address(*arg);
    if (!parsed) return fail(parsed.error());
    serve_at = *parsed;
  }
  static HeadlessHost* host = new HeadlessHost(builder);  // lives as long as the process
  set_current(host);
  if (Status s = install_plugins_and_windows(*host, builder, ctx); !s) return fail(s.error());
  if (Status s = builder.setup(*host); !s) {
    log::raw("Failed to setup app: error encountered during setup hook: " + s.error());
    return kExitStartFailed;
  }
  if (serve_at)
    if (Status s = host->serve(*serve_at, ctx.assets); !s) return fail(s.error());
  return host->run();
}

}  // namespace talvo::host
