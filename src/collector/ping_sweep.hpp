#pragma once
// One sweep over the internet ping targets: every target at once, one
// result per target, all stamped with the sweep's start time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collector/loop.hpp"

namespace talvo::collector {

// Runs the sweep to its end on the calling thread: pings in parallel, the
// samples appended to the shared buffer (while the loop still runs), the
// "collector:ping" event, then the in-flight flag cleared.
void ping_sweep(CollectorState& st, Ports ports, std::shared_ptr<SweepShared> shared, std::vector<PingTarget> targets,
                std::optional<std::string> session_id);

}  // namespace talvo::collector
