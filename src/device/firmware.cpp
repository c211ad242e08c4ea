#include "device/commands.hpp"

namespace talvo::device {

void register_firmware_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::device
