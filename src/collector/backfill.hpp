#pragma once
// The start-up rebuild of aggregates that the raw samples lack.
#include <cstdint>
#include <string>

#include "collector/ports.hpp"

namespace talvo::collector {

inline constexpr std::string_view kBackfillFloorKey = "aggregate_backfill_floor";

// Waits for the database (at most 30 s), restores closed five-minute and
// hourly buckets from the floor an hour back, fills missing p95 latencies
// and moves the floor. Runs beside the loop.
void aggregate_backfill(Ports& ports);

}  // namespace talvo::collector
