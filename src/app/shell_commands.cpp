// The shell's own small commands: how the process was started, the system
// language, a line in the process log, and close-to-tray.
#include "shell/shell_commands.hpp"

#include "common/log.hpp"
#include "host/host.hpp"
#include "host/xdg.hpp"
#include "shell/app_state.hpp"

namespace talvo::shell {

std::string system_locale() {
  std::vector<std::string> langs =
      host::has_current() ? host::current().preferred_languages() : host::preferred_languages_from_env();
  if (langs.empty() || langs.front().empty()) return "en";
  return langs.front();
}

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

}  // namespace talvo::shell
