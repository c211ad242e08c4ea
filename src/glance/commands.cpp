/*
 * Fills the command table with the handlers through which a page steers the popover and the tray
 * title. Data the page sends is kept in the shared state(), and single texts are also passed to
 * the popover while events are on. Window work is posted to the main thread and the command
 * answers at once, so success means the request was taken, not that the window has changed.
 */
#include "glance/commands.hpp"

#include <map>

#include "common/host.hpp"
#include "common/log.hpp"
#include "glance/popover.hpp"
#include "glance/state.hpp"
#include "glance/tray_menu.hpp"

namespace talvo::glance {
namespace {

using common::Answer;
using common::Args;

// The map of popover texts: an object whose every member is a string.
struct TextMap {
  std::map<std::string, std::string> values;
};

// Returns nothing on success, otherwise a message about the offending value. The loop stops at the
// first member that is not a string and leaves `out` partly filled, so use `out` only when nothing
// is returned.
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
  if (HostRoles h = host_roles()) h.loop->post_main(std::move(task));
}

// Stores a text the page sent and, while events are on, tells the popover.
Answer set_optional_text(const std::optional<std::string>& text, Guarded<std::optional<std::string>>& cell,
                         std::string_view event) {
  // The cell is written whether or not events are on, so a text that arrives while they are off is
  // kept. The event carries null when there is no text.
  std::optional<std::string> stored = present_or_none(text);
  cell.set(stored);
  if (glance_events_enabled()) emit_to_glance(event, stored ? Json(*stored) : Json(nullptr));
  return Answer::success();
}

}  // namespace

void register_commands(common::CommandTable& t) {
  t.add_sync("set_tray_title", common::params(common::req<bool>("enabled")), [](bool enabled) {
    // The exchange yields the previous setting, so repeating a setting logs nothing, while the
    // redraw is requested either way.
    if (state().tray_title_enabled.exchange(enabled) != enabled)
      log::line("[Glance]", std::string("Tray title ") + (enabled ? "enabled" : "disabled"));
    render_tray_title();
    return Answer::success();
  });

  t.add_sync("set_glance_events", common::params(common::req<bool>("enabled")), [](bool enabled) {
    state().events_enabled.store(enabled);
    return Answer::success();
  });

  t.add_sync("get_glance_snapshot", common::params(),
             []() { return Answer::success_ordered(glance_snapshot(glance_window_dark())); });

  t.add_sync("set_glance_identity", common::params(common::opt<std::string>("terminalName")),
             [](std::optional<std::string> name) {
               return set_optional_text(name, state().terminal_name, "glance:identity");
             });

  t.add_sync(
      "set_glance_session", common::params(common::opt<std::string>("sessionName")),
      [](std::optional<std::string> name) { return set_optional_text(name, state().session_name, "glance:session"); });

  t.add_sync("set_glance_strings", common::params(common::req<TextMap>("strings")), [](TextMap strings) {
    // Stored before the task is posted, so the relabelling cannot run ahead of the new texts.
    state().strings.set(std::move(strings.values));
    // The tray's menu and the crash-loop notice speak the page's language too.
    post_main([] {
      // The roles are read again inside the task because they may have been emptied since it was
      // posted.
      if (HostRoles h = host_roles()) {
        relabel_tray_menu(*h.tray);
        relabel_crash_notice(*h.windows);
      }
    });
    return Answer::success();
  });

  t.add_sync("glance_hide", common::params(), []() {
    post_main([] { hide_glance(popover_backend(), HideReason::PageAsked); });
    return Answer::success();
  });

  t.add_sync("glance_open_main", common::params(), []() {
    post_main([] { open_main_from_glance(popover_backend()); });
    return Answer::success();
  });

  // The process ends before the page could read an answer.
  t.add_sync("glance_quit", common::params(), []() {
    if (HostRoles h = host_roles()) h.loop->exit(0);
    return Answer::success();
  });

  t.add_sync("glance_fit", common::params(common::req<double>("height")), [](double height) {
    // fit_glance_on_main expects a height already in range, so the clamp comes first: a page
    // asking for 900 gets 720.
    const double fitted = clamp_glance_height(height);
    post_main([fitted] { fit_glance_on_main(popover_backend(), fitted); });
    return Answer::success();
  });
}

}  // namespace talvo::glance
