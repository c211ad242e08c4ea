#pragma once
#include <cstdint>
#include <string>

#include "common/dispatcher.hpp"

namespace talvo::device {

// Adds this subsystem's front-end commands to the dispatcher's table.
void register_commands(common::CommandTable& table);

// collect_firmware_report and submit_firmware_snapshot (device/firmware.cpp).
void register_firmware_commands(common::CommandTable& table);

// The multi-ping result text: one attempt for a count of 0, at most 10.
std::string router_ping_multi(const std::string& address, std::uint32_t count);

}  // namespace talvo::device
