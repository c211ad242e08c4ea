#include "device/commands.hpp"
#include "device/firmware_reflect.hpp"
#include "account/uploads.hpp"

namespace talvo::device {

void register_firmware_commands(common::CommandTable& t) {
  t.add_async("collect_firmware_report", {"dish", "router"}, [](const common::Args& a) {
    bool dish = false, router = false;
    if (auto bad = a.req("dish", dish)) return *bad;
    if (auto bad = a.req("router", router)) return *bad;
    // The answer is the report's JSON text, not the report object itself.
    return common::Answer::success(json::dump(build_firmware_report(dish, router)));
  });
  t.add_async("submit_firmware_snapshot", {"payload"}, [](const common::Args& a) {
    std::string payload;
    if (auto bad = a.req("payload", payload)) return *bad;
    return common::Answer::success(account::submit_firmware_snapshot(payload));
  });
}

}  // namespace talvo::device
