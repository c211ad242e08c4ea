#include "host/plugins.hpp"

#include "common/host.hpp"
#include "common/version.hpp"
#include "host/context.hpp"
#include "host/current.hpp"
#include "host/plugins/plugin_ops.hpp"

namespace talvo::host {

std::string_view plugin_name(PluginKind kind) {
  switch (kind) {
    case PluginKind::ShellOpen:
      return "opener";
    case PluginKind::FileSystem:
      return "fs";
    case PluginKind::Keychain:
      return "keychain";
    case PluginKind::Notification:
      return "notification";
    case PluginKind::OsInfo:
      return "os";
    case PluginKind::Autostart:
      return "autostart";
    case PluginKind::Updater:
      return "updater";
    case PluginKind::Process:
      return "process";
    case PluginKind::Positioner:
      return "positioner";
  }
  return "";
}

namespace plugin {

std::string row(PluginKind kind, std::string_view operation) {
  return "plugin:" + std::string(plugin_name(kind)) + "|" + std::string(operation);
}

}  // namespace plugin

void add_host_rows(common::CommandTable& t) {
  // The application's own version: the one number the back end and the
  // page show (About, splash, uploads).
  t.add_sync("plugin:app|version", common::params(), [] { return common::Answer::success(common::app_version()); });
  // The calling window's theme: "dark", "light" or null (the system's).
  t.add_sync("plugin:window|set_theme", common::params(common::caller_window(), common::opt<std::string>("theme")),
             [](const std::string& window, const std::optional<std::string>& theme) {
               if (theme && *theme != "dark" && *theme != "light")
                 return common::Answer::failure("unknown theme `" + *theme + "`");
               std::optional<bool> dark;
               if (theme) dark = *theme == "dark";
               return common::Answer::from(current().set_window_theme(window, dark));
             });
}

// The rows join the table the start-up step filled before any window can
// call; the table is not changed again.
Status install_plugins_and_windows(Host& host, const AppBuilder& builder, const AppContext& ctx) {
  common::CommandTable& table = common::command_table();
  for (const auto& cfg : builder.plugins) add_plugin(table, cfg, ctx);
  add_host_rows(table);
  for (const auto& spec : ctx.windows)
    if (Status s = host.create_window(spec); !s) return s;
  return {};
}

}  // namespace talvo::host
