#pragma once
#include "common/dispatcher.hpp"
#include "common/host.hpp"

namespace talvo::reports {

// The host the screenshot and the report viewer use, handed in by app/ at
// set-up; until then a screenshot finds no main window.
void set_host(host::Host* host);

// Adds this subsystem's front-end commands to the dispatcher's table.
void register_commands(common::CommandTable& table);

}  // namespace talvo::reports
