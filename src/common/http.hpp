#pragma once
// The one HTTP client: a blocking GET or POST through libcurl, with the
// failure kinds its callers tell apart (the weather, orbital elements, the
// public address, the uploads). Only http and https are spoken, redirects
// included. A new handle per request: calls share nothing, so any thread
// may make one.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::common {

enum class HttpFailure {
  None,
  Build,    // the handle could not be set up
  Timeout,  // the total time-out passed (before or after the headers)
  Send,     // no answer: refused, unreachable, reset before the status
  Read,     // the status came, the body did not arrive whole
};

struct HttpOptions {
  std::chrono::milliseconds timeout{10000};      // whole transfer
  std::chrono::milliseconds connect_timeout{0};  // 0: bounded by `timeout` only
  std::string user_agent;                        // empty: none sent
  std::vector<std::string> headers;              // "Name: value", sent as given
  long max_redirects = 0;                        // 0: a redirect is answered, not followed
  bool accept_encoding = false;                  // offer (and undo) every coding the library knows
};

struct HttpResult {
  HttpFailure failure = HttpFailure::None;
  std::string error;   // transport text when failure != None: the library's text and its detail
  std::string reason;  // the same failure in one text: the detail where there is one
  long status = 0;     // also set when the body failed after the status arrived
  std::string body;
};

HttpResult http_get(const std::string& url, const HttpOptions& options);
// `body` is sent as it is, with the headers the options give.
HttpResult http_post(const std::string& url, std::string_view body, const HttpOptions& options);

// A service's base address and a path on it: "http://host/" and "/x" give
// "http://host/x", as a user's setting may end in a slash or not.
std::string service_url(std::string_view base, std::string_view path);

// application/x-www-form-urlencoded pairs, in the order given.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// The shortest decimal text that reads back as the same double ("0", "51.5074").
std::string shortest_number(double value);

}  // namespace talvo::common
