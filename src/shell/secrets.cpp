#include "shell/secrets.hpp"

namespace talvo::shell {

void register_secret_commands(CommandTable& /*table*/) {}

}  // namespace talvo::shell
