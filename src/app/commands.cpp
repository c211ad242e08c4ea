// The one place that knows every subsystem's commands.
#include "app/commands.hpp"

#include <mutex>

#include "account/secrets.hpp"
#include "account/uploads.hpp"
#include "app/shell_commands.hpp"
#include "collector/commands.hpp"
#include "common/dispatcher.hpp"
#include "device/commands.hpp"
#include "glance/commands.hpp"
#include "location/commands.hpp"
#include "nettools/commands.hpp"
#include "reports/commands.hpp"
#include "store/commands.hpp"

namespace talvo::app {

using common::CommandTable;

// Fills whichever table it is given and does not guard against a second call on the same one;
// install_commands does that for the process's table.
void register_all_commands(CommandTable& t) {
  register_shell_commands(t);
  account::register_secret_commands(t);
  account::register_upload_commands(t);
  device::register_commands(t);
  store::register_commands(t);
  nettools::register_commands(t);
  location::register_commands(t);
  glance::register_commands(t);
  collector::register_commands(t);
  reports::register_commands(t);
}

// Callers that arrive during the first run wait until the table is full. If registration throws,
// the flag stays unset and the next call tries again.
void install_commands() {
  static std::once_flag once;
  std::call_once(once, [] { register_all_commands(common::command_table()); });
}

}  // namespace talvo::app
