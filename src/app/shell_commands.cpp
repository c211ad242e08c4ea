// The shell's own small commands: how the process was started, the system
// language, a line in the process log, and close-to-tray.
#include "app/shell_commands.hpp"

#include "common/app_state.hpp"
#include "common/host.hpp"
#include "common/log.hpp"
#include "host/current.hpp"

namespace talvo::app {

using common::Answer;
using common::Args;
using common::CommandTable;
using common::set_minimise_to_tray;
using common::start_hidden;

using host::system_locale;

void register_shell_commands(CommandTable& t) {
  t.add_sync("is_tray_title_supported", common::params(), []() { return Answer::success(true); });

  // Whether the desktop shows the tray icon (null: not known yet, or no
  // tray in this host): Settings says why the tray's options are off.
  t.add_sync("is_tray_shown", common::params(), []() {
    std::optional<bool> shown = host::has_current() ? host::current().tray_shown() : std::nullopt;
    return Answer::success(shown ? Json(*shown) : Json(nullptr));
  });

  t.add_sync("is_autostart_launch", common::params(), []() { return Answer::success(start_hidden()); });

  t.add_sync("frontend_log", common::params(common::req<std::string>("msg")), [](std::string msg) {
    log::line("[Frontend]", msg);
    return Answer::success();
  });

  t.add_sync("get_system_locale", common::params(), []() { return Answer::success(system_locale()); });

  t.add_sync("set_minimise_to_tray", common::params(common::req<bool>("enabled")), [](bool enabled) {
    set_minimise_to_tray(enabled);
    return Answer::success();
  });
}

}  // namespace talvo::app
