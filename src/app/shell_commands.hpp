#pragma once
#include <string>

#include "shell/dispatcher.hpp"

namespace talvo::shell {

void register_shell_commands(CommandTable& table);

// The first of the user's preferred languages, or "en".
std::string system_locale();

}  // namespace talvo::shell
