#pragma once
#include "common/dispatcher.hpp"

namespace talvo::nettools {

// Adds this subsystem's front-end commands to the dispatcher's table.
void register_commands(common::CommandTable& table);

}  // namespace talvo::nettools
