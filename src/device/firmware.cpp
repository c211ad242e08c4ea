#include "account/uploads.hpp"
#include "device/commands.hpp"
#include "device/firmware_reflect.hpp"

namespace talvo::device {

void register_firmware_commands(common::CommandTable& t) {
  t.add_async("collect_firmware_report", common::params(common::req<bool>("dish"), common::req<bool>("router")),
              [](bool dish, bool router) {
                // The answer is the report's JSON text, not the report object itself.
                return common::Answer::success(json::dump(build_firmware_report(dish, router)));
              });
  t.add_async("submit_firmware_snapshot", common::params(common::req<std::string>("payload")),
              [](std::string payload) { return common::Answer::success(account::submit_firmware_snapshot(payload)); });
}

}  // namespace talvo::device
