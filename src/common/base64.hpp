#pragma once
// Base64 in the standard alphabet ("+" and "/") with canonical "=" padding.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvo::common {

std::string base64_encode(std::string_view bytes);

// Strict: no white space, padding exactly as the length needs, no stray
// bits in the last symbol. Failure: "Invalid symbol {byte}, offset {i}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {i}."
// or "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

}  // namespace talvo::common
