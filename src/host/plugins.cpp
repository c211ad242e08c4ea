#include "host/plugins.hpp"

#include "common/host.hpp"
#include "common/version.hpp"
#include "host/context.hpp"
#include "host/current.hpp"

namespace talvo::host {
namespace {
std::vector<Plugin>& registry() {
  static std::vector<Plugin> r;
  return r;
}
}  // namespace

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

void install_plugins(std::vector<Plugin> plugins) { registry() = std::move(plugins); }

Status install_plugins_and_windows(Host& host, const AppBuilder& builder, const AppContext& ctx) {
  std::vector<Plugin> made;
  for (const auto& cfg : builder.plugins) made.push_back(make_plugin(cfg, ctx));
  install_plugins(std::move(made));
  for (const auto& spec : ctx.windows)
    if (Status s = host.create_window(spec); !s) return s;
  return {};
}
const std::vector<Plugin>& plugins() { return registry(); }

bool invoke_plugin(const common::Call& call, const common::Responder& respond) {
  constexpr std::string_view prefix = "plugin:";
  std::string_view name = call.name;
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  // The application's own version: the one number the back end and the
  // page show (About, splash, uploads).
  if (rest == "app|version") {
    respond(common::Answer::success(common::app_version()));
    return true;
  }
  // The calling window's theme: "dark", "light" or null (the system's).
  if (rest == "window|set_theme") {
    common::Args a(call);
    std::optional<std::string> theme;
    if (auto bad = a.opt("theme", theme)) {
      respond(*bad);
      return true;
    }
    if (theme && *theme != "dark" && *theme != "light") {
      respond(common::Answer::failure("unknown theme `" + *theme + "`"));
      return true;
    }
    std::optional<bool> dark;
    if (theme) dark = *theme == "dark";
    respond(common::Answer::from(current().set_window_theme(call.window, dark)));
    return true;
  }
  auto bar = rest.find('|');
  if (bar != std::string_view::npos) {
    std::string_view plugin = rest.substr(0, bar);
    std::string_view op = rest.substr(bar + 1);
    for (const auto& p : registry()) {
      if (p.name != plugin) continue;
      if (p.deferred && p.deferred(op, call, respond)) return true;
      if (p.handle) {
        respond(p.handle(op, call));
        return true;
      }
    }
  }
  respond(common::Answer::failure("Command " + call.name + " not found"));
  return true;
}

}  // namespace talvo::host
