#pragma once
// One blocking HTTP GET through libcurl, with the failure kinds the weather
// and orbital-element clients tell apart. A new handle per request: calls
// share nothing, so any thread may make one.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::location {

enum class HttpFailure {
  None,
  Build,    // the handle could not be set up
  Timeout,  // the total time-out passed (before or after the headers)
  Send,     // no answer: refused, unreachable, reset before the status
  Read,     // the status came, the body did not arrive whole
};

struct HttpGetOptions {
  std::chrono::milliseconds timeout{10000};          // whole transfer
  std::chrono::milliseconds connect_timeout{0};      // 0: bounded by `timeout` only
  std::string user_agent;                            // empty: none sent
};

struct HttpGetResult {
  HttpFailure failure = HttpFailure::None;
  std::string error;  // transport text when failure != None
  long status = 0;
  std::string body;
};

HttpGetResult http_get(const std::string& url, const HttpGetOptions& options);

// application/x-www-form-urlencoded pairs, in the order given.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// The shortest decimal text that reads back as the same double ("0", "51.5074").
std::string shortest_number(double value);

}  // namespace talvo::location
