#pragma once
#include "shell/dispatcher.hpp"

namespace talvo::reports {

// Adds this subsystem's front-end commands to the dispatcher's table.
void register_commands(shell::CommandTable& table);

}  // namespace talvo::reports
