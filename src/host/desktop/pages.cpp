// The pages' side of the bridge in the desktop host: each window's calls
// through its content manager, answered in the calling page's context, and
// the events sent to the pages as scripts.
#include "host/desktop/pages.hpp"

#include <memory>
#include <string>
#include <thread>

#include "host/bridge.hpp"
#include "host/context.hpp"

namespace talvo::host::desktop {
namespace {

// A page's answer channel for one call: WebKit's reply object and the
// script context its value must be made in.
class PendingReply {
 public:
  // Both objects are held by a reference of our own, because the answer may come long after the
  // signal handler that received them has returned.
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
    // Without a context no value can be made, so the same JSON text goes back as an error message
    // and the page's call still settles.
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

class BridgePages;

// What a window's call handler is connected with.
struct WindowCalls {
  BridgePages* pages;
  DesktopWindow* window;
};

class BridgePages final : public DesktopPages {
 public:
  explicit BridgePages(PagesNeeds needs) : needs_(std::move(needs)), main_thread_(std::this_thread::get_id()) {}

  void connect_calls(WebKitUserContentManager* content, const std::string& handler, DesktopWindow* w) override {
    // The closure owns the WindowCalls and deletes it when the handler is disconnected or the
    // content manager goes. The two pointers inside are borrowed, so the pages object and the
    // window must outlive that connection. The signal's detail limits it to messages for the named
    // handler.
    g_signal_connect_data(
        content, ("script-message-with-reply-received::" + handler).c_str(),
        G_CALLBACK(&BridgePages::on_script_message), new WindowCalls{this, w},
        [](gpointer data, GClosure*) { delete static_cast<WindowCalls*>(data); }, GConnectFlags(0));
  }

  void emit(std::string_view event, const Json& payload, std::string_view window) override {
    emit_ordered(event, OJson(payload), window);
  }

  void emit_ordered(std::string_view event, const OJson& payload, std::string_view window) override {
    // The views are copied into strings because the caller's text may be gone when the task runs.
    // The window list is likewise asked for at that moment, so it reflects windows opened or
    // closed in between.
    needs_.loop.post_main([this, event = std::string(event), payload, window = std::string(window)] {
      for (DesktopWindow* w : needs_.windows().all()) {
        const std::string& label = w->spec.label;
        // An empty window name addresses every window; otherwise just the one with that label.
        if (!window.empty() && label != window) continue;
        // The script is built anew for each window, since the event message carries the receiving
        // window's label.
        std::string script = bridge::receive_script(bridge::event_message(event, label, payload));
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  void emit_json(std::string_view event, std::string payload_json, std::string_view window) override {
    needs_.loop.post_main([this, event = std::string(event), payload = std::move(payload_json),
                           window = std::string(window)] {
      for (DesktopWindow* w : needs_.windows().all()) {
        const std::string& label = w->spec.label;
        if (!window.empty() && label != window) continue;
        auto message = bridge::event_message_text(event, label, payload);
        // No message for this payload ends the whole task, not just this window's turn.
        if (!message) return;
        std::string script = bridge::receive_script_text(*message);
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  // Parses one call, routes it to the back end and answers through `reply`. The pending reply is
  // shared because the callback holding it can be copied, which PendingReply itself cannot.
  void deliver(DesktopWindow* w, std::string_view text, std::shared_ptr<PendingReply> reply) {
    auto parsed = bridge::parse_call(text, w->spec.label);
    if (!parsed) {
      // Text that does not parse yields no call id, so the failure is sent with a null one.
      reply->send(bridge::answer_message(nullptr, common::Answer::failure(parsed.error())));
      return;
    }
    Json id = parsed->id;
    // The callback keeps the id and the reply but not `w`, so a late answer does not touch a
    // window that may have closed.
    bridge::route(needs_.builder, std::move(parsed->call), [this, id, reply](common::Answer a) {
      OJson message = bridge::answer_message(id, a);
      // WebKit's objects belong to the main thread: an answer ready there is sent at once, one
      // from a worker goes through the loop.
      if (on_main_thread()) {
        reply->send(message);
      } else {
        needs_.loop.post_main([reply, message] { reply->send(message); });
      }
    });
  }

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* call = static_cast<WindowCalls*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // A string is taken as it stands, since converting it to JSON would wrap it in quotes and
    // escape it. Other values, such as an object, are serialised, so deliver() gets JSON text
    // either way.
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string message = text ? text : "";
    g_free(text);
    call->pages->deliver(call->window, message, pending);
    // TRUE tells WebKit that the reply is taken care of, even if it is sent later through the
    // reference held by `pending`.
    return TRUE;
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  PagesNeeds needs_;
  std::thread::id main_thread_;
};

}  // namespace

std::unique_ptr<DesktopPages> make_pages(PagesNeeds needs) { return std::make_unique<BridgePages>(std::move(needs)); }

}  // namespace talvo::host::desktop
