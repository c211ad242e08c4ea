#pragma once
// Host plugins: services the pages reach through commands named
// "plugin:<name>|<operation>", registered by the run step in a fixed order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatcher.hpp"

namespace talvo::host {
struct AppContext;

class Host;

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

struct Plugin {
  PluginKind kind;
  std::string name;  // as in "plugin:<name>|..."
  // Answers one page call of this plugin; the operation is the text after "|".
  std::function<common::Answer(std::string_view operation, const common::Call& call)> handle;
  // Asked first, for the operations that wait on the network (the update
  // check): true when it took the call, which it then answers through
  // `respond` from whatever thread finishes the work.
  std::function<bool(std::string_view operation, const common::Call& call, const common::Responder& respond)> deferred;
};

// Builds the plugin of one configuration; the context gives the settings
// that come from the application configuration (file-system scope, updater).
Plugin make_plugin(const PluginConfig& config, const AppContext& ctx);

std::string_view plugin_name(PluginKind kind);

// The plugins of this process in registration order.
void install_plugins(std::vector<Plugin> plugins);
const std::vector<Plugin>& plugins();

// Routes "plugin:<name>|<operation>" to its plugin. False when the call is
// not a plugin call; a plugin call to an unknown plugin or operation is
// answered "Command {} not found".
bool invoke_plugin(const common::Call& call, const common::Responder& respond);

}  // namespace talvo::host
