#pragma once
// Entry points of the two hosts. Each installs the plugins, creates the
// configured windows, runs the set-up step and then the event loop on the
// calling (main) thread; the value is the exit status. A failure to build or
// run the application is an error (the run step exits 101); a set-up
// failure is reported and ends the process with status 1.
#include "common/result.hpp"

namespace talvo::shell {
struct AppBuilder;
struct AppContext;
}  // namespace talvo::shell

namespace talvo::host {

Result<int> run_headless(const shell::AppBuilder& builder, const shell::AppContext& ctx, int argc, char** argv);
Result<int> run_desktop(const shell::AppBuilder& builder, const shell::AppContext& ctx, int argc, char** argv);

}  // namespace talvo::host
