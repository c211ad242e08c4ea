#include "store/commands.hpp"

namespace talvo::store {

void register_commands(shell::CommandTable& /*table*/) {}

}  // namespace talvo::store
