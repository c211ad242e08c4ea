#pragma once
// The path that packets take to a host, as the system's traceroute prints
// it. The report is passed on unchanged; it is not split into hops.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "nettools/utils.hpp"

namespace talvo::nettools {

// traceroute6 for IPv6 literals, traceroute otherwise; numeric output, one
// second per probe, at most 30 hops.
common::ProgramCall build_traceroute_command(std::string_view target, TargetKind kind);

// stdout when there is any, else the trimmed stderr (or "Traceroute
// produced no output") as the failure. The exit code is not looked at.
Result<std::string> traceroute_result_from_output(const common::CommandOutput& output);

// Runs to the end of the program; the program's own options bound it.
Result<std::string> traceroute_host(std::string_view address);

}  // namespace talvo::nettools
