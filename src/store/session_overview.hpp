#pragma once
// Everything the session view shows of one saved session, in one answer.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

inline constexpr std::int64_t kOverviewChartBuckets = 500;

// JSON text of the overview: chart buckets of span/500 (at least 1 ms), the
// GPS track, the parsed summary, the markers, the row's fields and the
// weather snapshots taken during the session.
// "Session '{}' not found" for an unknown id. With a `keeper` (the writing
// connection when `db` is the reading one) the chart and the count are kept
// for the next open, until the session's samples change
// (store/session_figures.hpp).
Result<std::string> session_overview_json(Database& db, std::string_view session_id, Database* keeper = nullptr);

}  // namespace talvo::store
