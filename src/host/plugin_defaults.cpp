// Plugins whose operations are not built yet answer every operation as an
// unknown command, exactly like a host without that plugin would.
#include "host/plugins.hpp"

namespace talvo::host {

Plugin make_plugin(const PluginConfig& config) {
  Plugin p;
  p.kind = config.kind;
  p.name = std::string(plugin_name(config.kind));
  p.handle = [name = p.name](std::string_view op, const shell::Call&) {
    return shell::Answer::failure("Command plugin:" + name + "|" + std::string(op) + " not found");
  };
  return p;
}

}  // namespace talvo::host
