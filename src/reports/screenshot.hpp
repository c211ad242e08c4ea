#pragma once
// capture_screenshot: a picture of our own main window's page, saved as
// "talvo-screenshot-{%Y%m%d_%H%M%S}.png" in Downloads and put on the
// clipboard.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/host.hpp"
#include "common/result.hpp"

namespace talvo::reports {

struct ScreenshotSteps {
  std::function<Result<host::WindowPicture>()> capture;  // failure: the host's reason
  std::function<Status(const std::string& png)> copy;    // to the clipboard
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// "talvo-screenshot-20260307_090503.png"
std::string screenshot_file_name(std::chrono::system_clock::time_point when);

// Captures, writes the file (a name already taken gets " (2)"), only then
// touches the clipboard; answers the file name. A clipboard failure keeps
// the file and is the answer. Failure texts: "Screenshot capture failed:
// {}", "Failed to save screenshot: {}", "Failed to copy to clipboard: {}".
Result<std::string> take_screenshot(const std::filesystem::path& downloads, const ScreenshotSteps& steps);

// The production steps over the process's host, which outlives them: the
// capture and the clipboard run on the main thread, waited for from the
// calling worker. "Main window not found" when there is no main window.
ScreenshotSteps host_screenshot_steps(host::MainLoop& loop, host::Windows& windows, host::DesktopServices& services);

}  // namespace talvo::reports
