#pragma once
// Device identifier and upload commands of the shell.
#include "shell/dispatcher.hpp"

namespace talvo::shell {

// get_device_id and the two uploads.
void register_upload_commands(CommandTable& table);

}  // namespace talvo::shell
