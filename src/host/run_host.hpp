#pragma once
// Entry points of the two hosts. Each installs the plugins, creates the
// configured windows, runs the set-up step and then the event loop on the
// calling (main) thread; the value is the exit status. A failure to build or
// run the application is an error; a set-up failure (a database that cannot
// be opened among them) is reported and ends the process with
// kExitStartFailed, the status --help and the man page give both.
#include "common/result.hpp"

namespace talvo::host {
struct AppBuilder;
struct AppContext;

// Another process holds the data folder (a back end already records into
// it, and no window of it on this session's bus could take over).
inline constexpr int kExitFolderInUse = 75;
// The start failed: no display, no database, a refused --serve address.
inline constexpr int kExitStartFailed = 101;

// The desktop host's module, looked for beside the program's own file.
inline constexpr const char* kDesktopModuleName = "talvo-desktop.so";

Result<int> run_headless(const AppBuilder& builder, const AppContext& ctx, int argc, char** argv);
Result<int> run_desktop(const AppBuilder& builder, const AppContext& ctx, int argc, char** argv);

}  // namespace talvo::host
