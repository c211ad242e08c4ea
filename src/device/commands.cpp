#include "device/commands.hpp"

namespace talvo::device {

void register_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::device
