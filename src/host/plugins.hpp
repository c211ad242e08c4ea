#pragma once
// Host plugins: services the pages reach through commands named
// "plugin:<name>|<operation>", rows of the one command table, added by the
// host in the run step's order before its first window opens.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatcher.hpp"

namespace talvo::host {
struct AppContext;

enum class PluginKind {
  ShellOpen,     // "opener": open links and files with the system
  FileSystem,    // "fs"
  Keychain,      // "keychain"
  Notification,  // "notification"
  OsInfo,        // "os"
  Autostart,     // "autostart"
  Updater,       // "updater"
  Process,       // "process"
  Positioner,    // "positioner"
};

struct PluginConfig {
  PluginKind kind;
  std::vector<std::string> launch_args;  // autostart only
};

std::string_view plugin_name(PluginKind kind);

// Adds the rows of one plugin's operations, each "plugin:<name>|<operation>"
// with its arguments declared as every command's are, to `table`; the
// context gives the settings that come from the application configuration
// (updater). A call to an operation no row has is answered "Command {} not
// found" as any unknown command is.
void add_plugin(common::CommandTable& table, const PluginConfig& config, const AppContext& ctx);

// The host's own rows beside the plugins': "plugin:app|version" and
// "plugin:window|set_theme".
void add_host_rows(common::CommandTable& table);

}  // namespace talvo::host
