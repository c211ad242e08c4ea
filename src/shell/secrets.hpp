#pragma once
// The secret store: generic passwords in the system's secret service.
#include "shell/dispatcher.hpp"

namespace talvo::shell {

// store_app_secret, read_app_secret, delete_app_secret.
void register_secret_commands(CommandTable& table);

}  // namespace talvo::shell
