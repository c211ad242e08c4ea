#pragma once
// The weather and orbital-element clients speak through the one HTTP client
// (common/http.hpp), under the names they have always used.
#include "common/http.hpp"

namespace talvo::location {

using common::form_query;
using common::http_get;
using common::HttpFailure;
using common::shortest_number;
using HttpGetOptions = common::HttpOptions;
using HttpGetResult = common::HttpResult;

}  // namespace talvo::location
