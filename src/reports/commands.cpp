#include "reports/commands.hpp"

namespace talvo::reports {

void register_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::reports
