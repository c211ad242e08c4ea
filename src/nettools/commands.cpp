#include "nettools/commands.hpp"

namespace talvo::nettools {

void register_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::nettools
