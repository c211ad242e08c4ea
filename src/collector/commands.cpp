#include "collector/commands.hpp"

namespace talvo::collector {

void register_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::collector
