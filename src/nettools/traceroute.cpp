/*
 * Turns a typed address into the text of a traceroute run. The address is normalized, checked and
 * classified in that order, and the class selects the program that runs. A host name gets a second
 * run with the IPv6 program when the first one fails.
 */
#include "nettools/traceroute.hpp"

#include "nettools/text.hpp"

namespace talvo::nettools {
namespace {

Result<std::string> trace_once(std::string_view target, TargetKind kind) {
  auto run = common::run_external_command(build_traceroute_command(target, kind));
  if (!run) return fail("Failed to execute traceroute: " + run.error());
  return traceroute_result_from_output(*run);
}

}  // namespace

common::ProgramCall build_traceroute_command(std::string_view target, TargetKind kind) {
  std::string program = kind == TargetKind::Ipv6 ? "traceroute6" : "traceroute";
  return {std::move(program), {"-n", "-w", "1", "-m", "30", std::string(target)}};
}

Result<std::string> traceroute_result_from_output(const common::CommandOutput& output) {
  // A run that printed some hops and then failed still counts as a report, since text on stdout
  // wins over anything on stderr.
  if (!output.stdout_text.empty()) return output.stdout_text;
  if (!output.stderr_text.empty()) return fail(std::string(trim_unicode(output.stderr_text)));
  return fail("Traceroute produced no output");
}

Result<std::string> traceroute_host(std::string_view address) {
  std::string_view target = normalize_target(address);
  if (!is_valid_target(target)) return fail("Invalid target address");
  TargetKind kind = target_address_family(target);
  auto first = trace_once(target, kind);
  // A host name may resolve to IPv6 only; the first run's message stands
  // unless the second run gives a report.
  if (kind == TargetKind::HostName && !first) {
    // Ipv6 here only selects traceroute6; the target is still the host name.
    auto second = trace_once(target, TargetKind::Ipv6);
    if (second) return second;
  }
  return first;
}

}  // namespace talvo::nettools
