// The headless host: its parts (host/headless/roles.hpp) put together, the
// lines of stdin handled, and the browser bridge when it serves.
#include "host/headless/headless.hpp"

#include <malloc.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/codes.hpp"
#include "common/log.hpp"
#include "host/bridge.hpp"
#include "host/context.hpp"
#include "host/current.hpp"
#include "host/headless/input.hpp"
#include "host/headless/output.hpp"
#include "host/headless/roles.hpp"
#include "host/plugins.hpp"
#include "host/run_host.hpp"
#include "host/serve/server.hpp"

namespace talvo::host {
namespace {

using headless::HeadlessPages;
using headless::HeadlessServices;
using headless::HeadlessTray;
using headless::HeadlessWindows;
using headless::Loop;

// At exit the backlog is written unless stdout takes nothing for this long.
constexpr auto kExitDrainStall = std::chrono::seconds{5};
// A call this large leaves freed memory behind in the allocator's arenas;
// it is handed back to the system a moment after the call was handled, once
// for a burst of them.
constexpr std::size_t kTrimAfterBytes = 1024 * 1024;
constexpr auto kTrimDelay = std::chrono::milliseconds{200};

// The whole host as app/ sees it: each role answered by its part.
class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(const host::AppBuilder& builder)
      : builder_(builder), windows_(loop_), pages_(loop_, windows_) {}

  // Main loop.
  void post_main(std::function<void()> task) override { loop_.post_main(std::move(task)); }
  // The 200 ms trim and other timers are looked at only while no task is queued, so delay is a
  // minimum and not an exact time.
  void post_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    loop_.post_main_after(delay, std::move(task));
  }
  void exit(int code) override { loop_.exit(code); }

  // Windows.
  bool window_exists(std::string_view label) override { return windows_.window_exists(label); }
  Status create_window(const WindowSpec& spec) override { return windows_.create_window(spec); }
  Status show_window(std::string_view label) override { return windows_.show_window(label); }
  Status hide_window(std::string_view label) override { return windows_.hide_window(label); }
  Status unminimise_window(std::string_view label) override { return windows_.unminimise_window(label); }
  Status focus_window(std::string_view label) override { return windows_.focus_window(label); }
  Status close_window(std::string_view label) override { return windows_.close_window(label); }
  Status set_window_size(std::string_view label, double w, double h) override {
    return windows_.set_window_size(label, w, h);
  }
  Status set_window_position(std::string_view label, double x, double y) override {
    return windows_.set_window_position(label, x, y);
  }
  bool window_visible(std::string_view label) override { return windows_.window_visible(label); }
  void on_window_event(std::string_view label, WindowEventHandler handler) override {
    windows_.on_window_event(label, std::move(handler));
  }
  Status set_activation_policy(ActivationPolicy policy) override { return windows_.set_activation_policy(policy); }
  std::optional<Rect> window_rect(std::string_view label) override { return windows_.window_rect(label); }
  Rect work_area(std::string_view label) override { return windows_.work_area(label); }
  void capture_page(std::string_view label, PictureHandler done) override {
    windows_.capture_page(label, std::move(done));
  }

  // Tray.
  Status set_tray_icon(const TrayIcon& icon) override { return tray_.set_tray_icon(icon); }
  Status set_tray_image(std::string_view id, const std::string& png) override { return tray_.set_tray_image(id, png); }
  Status set_tray_pixels(std::string_view id, TrayPixels pixels) override {
    return tray_.set_tray_pixels(id, std::move(pixels));
  }
  Status set_tray_menu_texts(std::string_view id, const std::vector<TrayMenuItem>& items) override {
    return tray_.set_tray_menu_texts(id, items);
  }
  void on_tray_menu(std::function<void(std::string_view)> handler) override { tray_.on_tray_menu(std::move(handler)); }
  void on_tray_icon_event(std::function<void(const TrayIconEvent&)> handler) override {
    tray_.on_tray_icon_event(std::move(handler));
  }
  bool menu_has_glance_item() const override { return tray_.menu_has_glance_item(); }
  Rect tray_rect() override { return tray_.tray_rect(); }

  // Desktop services.
  std::vector<std::string> preferred_languages() override { return services_.preferred_languages(); }
  Status open_with_system(std::string_view target) override { return services_.open_with_system(target); }
  Status notify(std::string_view title, std::string_view body) override { return services_.notify(title, body); }

  // Page events.
  void emit(std::string_view event, const Json& payload, std::string_view window) override {
    pages_.emit(event, payload, window);
  }
  void emit_ordered(std::string_view event, const OJson& payload, std::string_view window) override {
    pages_.emit_ordered(event, payload, window);
  }
  void emit_json(std::string_view event, std::string payload_json, std::string_view window) override {
    pages_.emit_json(event, std::move(payload_json), window);
  }

  // The browser bridge: calls from its WebSockets run on the main thread
  // like the NDJSON ones.
  Status serve(const serve::BindAddress& address, const std::vector<embedded::File>* assets) {
    // The callback only posts, so calls are parsed and routed in turn with the stdin lines. window
    // is copied and text and reply are moved into the task, as the callback has returned by the
    // time it runs.
    auto server = serve::start(
        address, assets,
        [this](const std::string& window, std::string text, std::function<void(const std::string&)> reply) {
          post_main([this, window, text = std::move(text), reply = std::move(reply)]() mutable {
            auto parsed = bridge::parse_call(text, window);
            if (!parsed) {
              // A call that cannot be parsed still gets an answer, under the id found in its text
              // or under null when there is none.
              Json id = bridge::salvage_id(text).value_or(nullptr);
              reply(json::dump(bridge::answer_message(id, common::Answer::failure(parsed.error()))));
              return;
            }
            // Taken out before the call is moved into route. The answer's callback holds its own
            // copies of id and reply, so it can run after this task has ended.
            Json id = parsed->id;
            bridge::route(builder_, std::move(parsed->call),
                          [id, reply](common::Answer a) { reply(json::dump(bridge::answer_message(id, a))); });
            // The size is read before the swap empties text. Swapping with a temporary frees the
            // buffer here, where clear() would keep its capacity.
            std::size_t size = text.size();
            std::string().swap(text);
            give_back_memory_after(size);
          });
        });
    if (!server) return fail(server.error());
    server_ = std::move(*server);
    // pages_ gets a plain pointer while server_ owns the server, so run() has to take the pointer
    // back before it resets server_.
    pages_.set_server(server_.get());
    log::line("[Bridge]", "Serving " + server_->url());
    return {};
  }

  // The main thread's loop; stdin is read on a thread of its own, each line
  // handled on the main thread, and its end ends the process.
  int run() {
    // Reading starts only here, after setup, so no line is handled before the windows and handlers
    // made during the start exist. Both callbacks run on the reader's thread and leave the
    // handling to posted tasks.
    reader_ = std::jthread([this](std::stop_token stop) {
      headless::InputLines lines;
      lines.line = [this](std::string line) { post_line(std::move(line)); };
      lines.refused = [this](const std::string& head) { refuse_long_line(head); };
      // True means stdin ended: exit posts its task behind the lines already posted, so those are
      // still handled. False means the stop request below, made when the loop has already ended.
      if (headless::read_input(stop, lines)) exit(0);
    });
    // The ending runs on the main thread after the last task. The reader goes first, so nothing
    // more is posted from stdin; the drain goes last, to write out what is still queued, such as
    // the exit line.
    return loop_.run([this] {
      reader_.request_stop();
      reader_.join();
      pages_.set_server(nullptr);
      server_.reset();  // its thread is joined here
      headless::drain_output(kExitDrainStall);
    });
  }

 private:
  static void answer(const Json& id, const common::Answer& a) { headless_write(bridge::answer_message(id, a)); }

  // Sorts a line by its members: cmd makes it a page call, which is answered; otherwise host makes
  // it a verb of the host's own, which is not. With both, cmd wins. Runs on the main thread
  // through post_line, which frees the text afterwards.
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
      // The id is taken as it is, of whatever kind, and sent back with the answer; without one the
      // answer carries null.
      Json id = msg.value("id", Json(nullptr));
      auto name = bridge::member_or(msg, "cmd", std::string());
      auto window = bridge::member_or(msg, "window", std::string(kMainWindow));
      // For {"id":3,"cmd":7} name holds an error, and the failure is answered under id 3 before a
      // call is built.
      for (const auto* bad : {&name, &window})
        if (!*bad) return answer(id, common::Answer::failure("Malformed input line: " + bad->error()));
      common::Call call;
      call.name = std::move(*name);
      // Moved, not copied: a copy of a line's hundreds of megabytes of values
      // doubles them, and their freeing after the answer with them.
      auto args = msg.find("args");
      // Without args the payload is an empty object; args of another kind, null included, are
      // passed on as they came.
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
    // Read ahead of the verb, so a window of the wrong kind refuses tray lines too, though they
    // make no use of it.
    auto window_member = bridge::member_or(msg, "window", std::string(kMainWindow));
    if (!window_member) return fail(window_member.error());
    const std::string& window = *window_member;
    if (verb == "tray-menu") {
      auto id = bridge::member_or(msg, "id", std::string());
      if (!id) return fail(id.error());
      tray_.menu_item(*id);
    } else if (verb == "close") {
      windows_.request_close(window);
    } else if (verb == "tray-click" || verb == "tray-event") {
      // The defaults make the bare line {"host":"tray-click"} a released left click with an empty
      // rectangle, for which HeadlessTray::clicked keeps the last known one.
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
      // A name other than right or middle, such as "side", counts as left.
      ev.button = *button == "right"    ? TrayIconEvent::Button::Right
                  : *button == "middle" ? TrayIconEvent::Button::Middle
                                        : TrayIconEvent::Button::Left;
      ev.x = rect[0];
      ev.y = rect[1];
      ev.width = rect[2];
      ev.height = rect[3];
      tray_.clicked(ev);
    } else if (verb == "focus" || verb == "blur") {
      windows_.focus_changed(window, verb == "focus");
    } else {
      // Logged here and returned as success, so handle_line does not log the same line a second
      // time.
      log::line("[Headless]", "unknown host verb: " + verb);
    }
    return {};
  }

  // Main thread only.
  void give_back_memory_after(std::size_t handled_bytes) {
    // The limit itself counts as large: 1048575 bytes ask for nothing, 1048576 do. The delay runs
    // from the first large call, so calls of 2 MiB at 0 and 150 ms share one trim at about 200 ms,
    // and one at 250 ms starts a new wait.
    if (handled_bytes < kTrimAfterBytes || trim_pending_) return;
    trim_pending_ = true;
    post_main_after(kTrimDelay, [this] {
      trim_pending_ = false;
      ::malloc_trim(0);
    });
  }

  // Called on the reader's thread. The line is moved into the task, not copied, and the lambda is
  // mutable so that it can free the text once handled.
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
    // Searched on the reader's thread because head is only lent for this call; the task takes the
    // id. Posting keeps the refusal behind the lines that came before it.
    std::optional<Json> id = bridge::salvage_id(head);
    post_main([this, id = std::move(id)] {
      const std::string message =
          "Input line refused: longer than " + std::to_string(serve::kMaxMessageBytes / (1024 * 1024)) + " MiB";
      if (id)
        answer(*id, common::Answer::failure(fail(codes::kInputTooLong, message)));
      else
        log::line("[Headless]", message);
      // The refused line's size is not known here, so the threshold itself is passed, which is
      // just enough to schedule a trim.
      give_back_memory_after(kTrimAfterBytes);
    });
  }

  // A reference used for each page call, so the builder has to outlive the loop.
  const host::AppBuilder& builder_;
  Loop loop_;
  HeadlessWindows windows_;
  HeadlessTray tray_;
  HeadlessServices services_;
  HeadlessPages pages_;
  std::unique_ptr<serve::Server> server_;
  std::jthread reader_;
  // Set while a trim is posted and not yet run; touched on the main thread alone, so it needs no
  // lock.
  bool trim_pending_ = false;
};

}  // namespace

// Brings the host up in a fixed order: address, host, plugins and windows, setup, bridge, loop.
// Errors go back to the caller, except that a failing setup is logged here and returned as the
// status kExitStartFailed. Tasks posted during the start wait until run() begins.
Result<int> run_headless(const host::AppBuilder& builder, const host::AppContext& ctx, int argc, char** argv) {
  std::optional<serve::BindAddress> serve_at;
  // Parsed before anything is built, so a bad address ends the start with no windows made and no
  // setup run.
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
  // Browsers can connect from here on, but their calls wait in the queue until run() starts the
  // loop.
  if (serve_at)
    if (Status s = host->serve(*serve_at, ctx.assets); !s) return fail(s.error());
  return host->run();
}

}  // namespace talvo::host
