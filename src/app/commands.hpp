#pragma once
#include "common/dispatcher.hpp"

namespace talvo::app {

// Registers the commands of every subsystem into `table`.
void register_all_commands(common::CommandTable& table);

// Fills the process's table (common::command_table()) once; later calls
// change nothing.
void install_commands();

}  // namespace talvo::app
