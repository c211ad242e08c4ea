#pragma once
// Files this subsystem hands to the user: written whole under a free name in
// a folder the user reads (Downloads), never over a file already there.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvo::reports {

// Makes `dir` when it is missing (with its parents), writes `bytes` under
// a hidden temporary name in it, flushes it, then
// moves it to the first free name of `name`, "name (2).ext", "name (3).ext",
// ... without ever replacing a file, so two files of one second cannot
// overwrite each other. Answers the name used. On failure the temporary file
// is removed and the operating system's reason is the message.
Result<std::string> write_new_file(const std::filesystem::path& dir, const std::string& name, std::string_view bytes);

// "report.pdf" with n = 2 is "report (2).pdf"; n <= 1 leaves the name.
std::string numbered_file_name(const std::string& name, int n);

// The local date and time as "%Y%m%d_%H%M%S" (20250314_093005).
std::string local_file_stamp(std::chrono::system_clock::time_point when);

}  // namespace talvo::reports
