#pragma once
// Process-wide flags of the shell.
#include <atomic>
#include <string>
#include <vector>

namespace talvo::common {

// True when the process was started with "--hidden" (by the login item);
// written once by the set-up step before any page runs.
bool start_hidden();
void set_start_hidden(bool hidden);

// Closing the main window hides it instead (pushed by the pages).
bool minimise_to_tray();
void set_minimise_to_tray(bool enabled);

// The process's arguments (program path included), kept by main().
void set_process_args(int argc, char** argv);
const std::vector<std::string>& process_args();

// True when any argument is exactly "--hidden".
bool has_hidden_flag(const std::vector<std::string>& args);

}  // namespace talvo::common
