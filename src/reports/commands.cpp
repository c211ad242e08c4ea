#include "reports/commands.hpp"

namespace talvo::reports {

void register_commands(common::CommandTable& /*table*/) {}

}  // namespace talvo::reports
