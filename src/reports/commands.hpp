#pragma once
#include <filesystem>
#include <functional>

#include "common/dispatcher.hpp"
#include "common/host.hpp"

namespace talvo::reports {

// The parts of the host the screenshot uses and the way a finished report
// is opened, handed in by app/ at set-up; until then a screenshot finds no
// main window and a report opens in the desktop's viewer.
struct HostRoles {
  host::MainLoop* loop = nullptr;
  host::Windows* windows = nullptr;
  host::DesktopServices* services = nullptr;  // the clipboard
  std::function<Status(const std::filesystem::path&)> open_report;
};
void set_host_roles(HostRoles roles);

// Adds this subsystem's front-end commands to the dispatcher's table.
void register_commands(common::CommandTable& table);

}  // namespace talvo::reports
