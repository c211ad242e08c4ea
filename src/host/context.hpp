#pragma once
// The application context and builder: what the host needs to build the application
// (identity, the windows it creates at start, plugin settings, the
// embedded front end).
#include <functional>
#include <string>
#include <vector>

#include "common/dispatcher.hpp"
#include "common/embedded.hpp"
#include "common/host.hpp"
#include "common/result.hpp"
#include "host/plugins.hpp"

namespace talvo::host {

struct AppContext {
  std::string identifier{host::kAppIdentifier};
  std::string product_name = "Talvo";
  std::string version;
  std::vector<host::WindowSpec> windows;  // created by the host before set-up
  const std::vector<embedded::File>* assets = nullptr;
  // File-system plugin scope, relative to the application-data folder.
  std::vector<std::string> fs_scope;
  std::string updater_endpoint;
  std::string updater_pubkey;
  // Set when another process holds the data folder: the desktop host then
  // only hands over to that process's window, or says this and ends.
  std::string folder_in_use;
};

// What the run step hands to a host: plugins in order, the set-up hook, the
// command handler and the context.
struct AppBuilder {
  std::vector<PluginConfig> plugins;
  std::function<Status(Host&)> setup;
  std::function<bool(common::Call, common::Responder)> invoke;
};

// The builder's plugins, then the context's windows: what every host does
// once it is the current one, before the set-up hook. Failure: the first
// window's that could not be made.
Status install_plugins_and_windows(Host& host, const AppBuilder& builder, const AppContext& ctx);

}  // namespace talvo::host
