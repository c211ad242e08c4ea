#include "glance/commands.hpp"

#include <map>

#include "common/log.hpp"
#include "glance/popover.hpp"
#include "glance/state.hpp"
#include "glance/tray_menu.hpp"
#include "common/host.hpp"

namespace talvo::glance {
namespace {

using common::Answer;
using common::Args;

// The map of popover texts: an object whose every member is a string.
struct TextMap {
  std::map<std::string, std::string> values;
};

std::optional<std::string> decode_value(const Json& v, TextMap& out) {
  if (!v.is_object()) return common::type_message(v, "a map");
  out.values.clear();
  for (const auto& [k, item] : v.items()) {
    if (!item.is_string()) return common::type_message(item, "a string");
    out.values[k] = item.get<std::string>();
  }
  return std::nullopt;
}

void post_main(std::function<void()> task) {
  // Without a host (or once it is gone) the step is dropped silently.
  if (host::has_current()) host::current().post_main(std::move(task));
}

// Stores a text the page sent and, while events are on, tells the popover.
Answer set_optional_text(const Args& a, const char* key, Guarded<std::optional<std::string>>& cell,
                         std::string_view event) {
  std::optional<std::string> text;
  if (auto bad = a.opt(key, text)) return *bad;
  std::optional<std::string> stored = present_or_none(text);
  cell.set(stored);
  if (glance_events_enabled()) emit_to_glance(event, stored ? Json(*stored) : Json(nullptr));
  return Answer::success();
}

}  // namespace

void register_commands(common::CommandTable& t) {
  t.add_sync("set_tray_title", {"enabled"}, [](const Args& a) {
    bool enabled = false;
    if (auto bad = a.req("enabled", enabled)) return *bad;
    if (state().tray_title_enabled.exchange(enabled) != enabled)
      log::line("[Glance]", std::string("Tray title ") + (enabled ? "enabled" : "disabled"));
    render_tray_title();
    return Answer::success();
  });

  t.add_sync("set_glance_events", {"enabled"}, [](const Args& a) {
    bool enabled = false;
    if (auto bad = a.req("enabled", enabled)) return *bad;
    state().events_enabled.store(enabled);
    return Answer::success();
  });

  t.add_sync("get_glance_snapshot", {}, [](const Args&) { return Answer::success_ordered(glance_snapshot(glance_window_dark())); });

  t.add_sync("set_glance_identity", {"terminalName"}, [](const Args& a) {
    return set_optional_text(a, "terminalName", state().terminal_name, "glance:identity");
  });

  t.add_sync("set_glance_session", {"sessionName"}, [](const Args& a) {
    return set_optional_text(a, "sessionName", state().session_name, "glance:session");
  });

  t.add_sync("set_glance_strings", {"strings"}, [](const Args& a) {
    TextMap strings;
    if (auto bad = a.req("strings", strings)) return *bad;
    state().strings.set(std::move(strings.values));
    // The tray's menu speaks the page's language too.
    post_main([] {
      if (host::has_current()) relabel_tray_menu(host::current());
    });
    return Answer::success();
  });

  t.add_sync("glance_hide", {}, [](const Args&) {
    post_main([] { hide_glance(popover_backend(), HideReason::PageAsked); });
    return Answer::success();
  });

  t.add_sync("glance_open_main", {}, [](const Args&) {
    post_main([] { open_main_from_glance(popover_backend()); });
    return Answer::success();
  });

  // The process ends before the page could read an answer.
  t.add_sync("glance_quit", {}, [](const Args&) {
    if (host::has_current()) host::current().exit(0);
    return Answer::success();
  });

  t.add_sync("glance_fit", {"height"}, [](const Args& a) {
    double height = 0;
    if (auto bad = a.req("height", height)) return *bad;
    const double fitted = clamp_glance_height(height);
    post_main([fitted] { fit_glance_on_main(popover_backend(), fitted); });
    return Answer::success();
  });
}

}  // namespace talvo::glance
