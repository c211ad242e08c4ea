#pragma once
// Readers of device answers: camelCase member first, snake_case second, and
// only JSON numbers count as numbers.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace talvo::collector {

// The first of the two members that is a JSON number, as a double.
std::optional<double> json_get_either_key(const Json& obj, std::string_view camel, std::string_view snake);

// `member` of `answer`, or the answer itself when the member is absent.
const Json& inner_or_self(const Json& answer, std::string_view camel, std::string_view snake);

// A whole non-negative JSON number, or a text of decimal digits (a leading
// "+" allowed) that fits 64 bits.
std::optional<std::uint64_t> ring_counter(const Json* v);

// A JSON integer in the signed 64-bit range, or a text holding one (an
// optional sign); nothing for fractions and other values.
std::optional<std::int64_t> signed_id(const Json* v);

// A text member, camelCase first.
std::optional<std::string> text_member(const Json& obj, std::string_view camel, std::string_view snake);

}  // namespace talvo::collector
