#include "device/commands.hpp"
#include "device/firmware_reflect.hpp"
#include "shell/uploads.hpp"

namespace talvo::device {

void register_firmware_commands(shell::CommandTable& t) {
  t.add_async("collect_firmware_report", {"dish", "router"}, [](const shell::Args& a) {
    bool dish = false, router = false;
    if (auto bad = a.req("dish", dish)) return *bad;
    if (auto bad = a.req("router", router)) return *bad;
    // The answer is the report's JSON text, not the report object itself.
    return shell::Answer::success(json::dump(build_firmware_report(dish, router)));
  });
  t.add_async("submit_firmware_snapshot", {"payload"}, [](const shell::Args& a) {
    std::string payload;
    if (auto bad = a.req("payload", payload)) return *bad;
    return shell::Answer::success(shell::submit_firmware_snapshot(payload));
  });
}

}  // namespace talvo::device
