#pragma once
// What every network tool shares: the program runner (common/process.hpp)
// and checking the host names and addresses that the user types before any
// program sees them.
#include <string_view>

#include "common/process.hpp"

namespace talvo::nettools {

// The class of a validated target, with the numbers it travels by.
enum class TargetKind : int { Ipv4 = 0, Ipv6 = 1, HostName = 2 };

// Trims Unicode white space and strips one pair of surrounding brackets
// ("[::1]" -> "::1"). A view into the input.
std::string_view normalize_target(std::string_view text);

// 1 to 253 bytes of letters or digits of any script and "-" "." ":" "[" "]"
// "_", and not beginning with "-" (it would reach the program as an option).
bool is_valid_target(std::string_view target);

// Ipv6 / Ipv4 for address literals in their standard textual forms, else
// HostName. Only meaningful for a target that passed is_valid_target.
TargetKind target_address_family(std::string_view target);

}  // namespace talvo::nettools
