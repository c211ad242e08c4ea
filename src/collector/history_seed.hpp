#pragma once
// The dish's own one-second ring buffers turned into samples.
#include <cstdint>
#include <vector>

#include "collector/ports.hpp"
#include "common/json.hpp"

namespace talvo::collector {

// Samples oldest first, the newest stamped `now_ms` and each earlier one a
// second before. After a dish reboot the ring has written fewer entries
// than its length (`current` below it); only those are real, so the
// unwritten slots never become samples.
std::vector<TelemetrySample> parse_dish_history(const Json& answer, std::int64_t now_ms);

}  // namespace talvo::collector
