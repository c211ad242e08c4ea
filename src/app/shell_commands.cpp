// The shell's own small commands: how the process was started, the system
// language, a line in the process log, and close-to-tray.
#include "app/shell_commands.hpp"

#include "common/log.hpp"
#include "common/host.hpp"
#include "common/xdg.hpp"
#include "common/app_state.hpp"

namespace talvo::app {

using common::Answer;
using common::Args;
using common::CommandTable;
using common::start_hidden;
using common::set_minimise_to_tray;

using host::system_locale;

void register_shell_commands(CommandTable& t) {
  t.add_sync("is_tray_title_supported", {}, [](const Args&) { return Answer::success(true); });

  t.add_sync("is_autostart_launch", {}, [](const Args&) { return Answer::success(start_hidden()); });

  t.add_sync("frontend_log", {"msg"}, [](const Args& a) {
    std::string msg;
    if (auto bad = a.req("msg", msg)) return *bad;
    log::line("[Frontend]", msg);
    return Answer::success();
  });

  t.add_sync("get_system_locale", {}, [](const Args&) { return Answer::success(system_locale()); });

  t.add_sync("set_minimise_to_tray", {"enabled"}, [](const Args& a) {
    bool enabled = false;
    if (auto bad = a.req("enabled", enabled)) return *bad;
    set_minimise_to_tray(enabled);
    return Answer::success();
  });
}

}  // namespace talvo::app
