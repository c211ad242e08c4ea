#include "shell/uploads.hpp"

namespace talvo::shell {

void register_upload_commands(CommandTable& /*table*/) {}

}  // namespace talvo::shell
