#include "device/commands.hpp"
#include "shell/uploads.hpp"

namespace talvo::device {

void register_firmware_commands(shell::CommandTable& t) {
  t.add_async("submit_firmware_snapshot", {"payload"}, [](const shell::Args& a) {
    std::string payload;
    if (auto bad = a.req("payload", payload)) return *bad;
    return shell::Answer::success(shell::submit_firmware_snapshot(payload));
  });
}

}  // namespace talvo::device
