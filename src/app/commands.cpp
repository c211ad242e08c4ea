// The one place that knows every subsystem's commands.
#include "collector/commands.hpp"
#include "device/commands.hpp"
#include "glance/commands.hpp"
#include "location/commands.hpp"
#include "nettools/commands.hpp"
#include "reports/commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/secrets.hpp"
#include "shell/shell_commands.hpp"
#include "shell/uploads.hpp"
#include "store/commands.hpp"

namespace talvo::shell {

void register_all_commands(CommandTable& t) {
  register_shell_commands(t);
  register_secret_commands(t);
  register_upload_commands(t);
  device::register_commands(t);
  store::register_commands(t);
  nettools::register_commands(t);
  location::register_commands(t);
  glance::register_commands(t);
  collector::register_commands(t);
  reports::register_commands(t);
}

}  // namespace talvo::shell
