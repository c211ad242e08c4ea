#include "location/commands.hpp"

namespace talvo::location {

void register_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::location
