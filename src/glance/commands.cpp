#include "glance/commands.hpp"

namespace talvo::glance {

void register_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::glance
