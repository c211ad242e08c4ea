#pragma once
// Text helpers of the network tools: the programs' output is read as
// Unicode, so trimming and "digits" follow Unicode's classes, not ASCII's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/umachine.h>

#include "common/text.hpp"

namespace talvo::nettools {

// Strips characters with the White_Space property from both ends.
std::string_view trim_unicode(std::string_view text);

// General category Nd, Nl or No: a digit or number of any script.
bool is_numeric_char(UChar32 c);

// The longest run at the start of `text` of numeric characters (and ".",
// when `with_dot`).
std::string_view leading_number_run(std::string_view text, bool with_dot = true);
// The longest run of numeric characters and "." that ends where `text` ends.
std::string_view trailing_number_run(std::string_view text);

// The last word of `text`, words being separated by Unicode white space.
std::string_view last_word(std::string_view text);

// A decimal number written in ASCII digits and at most one ".", nothing
// else; other scripts' digits do not parse.
std::optional<double> parse_decimal(std::string_view text);
// An unsigned 32-bit decimal, a leading "+" allowed.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace talvo::nettools
