#pragma once
// The one dictionary the report template reads: every member of the payload
// under its snake_case name (`hasObstructionFov` -> `has_obstruction_fov`),
// in declaration order, all 34 top-level keys always present, none (null)
// for what is absent, values copied unchanged.
#include "common/json.hpp"
#include "reports/records.hpp"

namespace talvo::reports {

OJson report_payload_to_template_inputs(ReportPayload payload);

// "headerReachable" -> "header_reachable".
std::string snake_case(std::string_view camel);

}  // namespace talvo::reports
