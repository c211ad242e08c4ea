/*
 * Declares the call that adds the shell's commands to a command table.
 */
#pragma once
#include <string>

#include "common/dispatcher.hpp"

namespace talvo::app {

void register_shell_commands(common::CommandTable& table);

}  // namespace talvo::app
