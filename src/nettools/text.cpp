/*
 * Cuts words and numbers out of program output and converts them strictly. The cutting functions
 * decode UTF-8 with ICU and return views into the caller's text, so the results live only as long
 * as that text does. Their number runs accept numeric characters of any script, whereas the
 * parsers take ASCII digits only; a run holding other digits therefore ends as nullopt rather than
 * as a wrong value.
 */
#include "nettools/text.hpp"

#include <charconv>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace talvo::nettools {
namespace {

const uint8_t* bytes_of(std::string_view t) { return reinterpret_cast<const uint8_t*>(t.data()); }

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  // ICU's UTF-8 macros work with int32_t offsets.
  const auto len = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    // A negative `c` marks a malformed sequence; it is kept as content and ends the trimming.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // `begin` is the lower bound, so the backward step cannot enter the part already trimmed. Text
    // made only of white space never gets here and gives an empty view.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_numeric_char(UChar32 c) {
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string_view leading_number_run(std::string_view text, bool with_dot) {
  const uint8_t* s = bytes_of(text);
  const auto len = static_cast<int32_t>(text.size());
  int32_t end = 0;
  while (end < len) {
    int32_t next = end;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    // `end` moves only past accepted characters, so the cut falls on a character boundary. "1.2.3"
    // is taken whole here and refused later by parse_decimal.
    if (!(c == '.' && with_dot) && (c < 0 || !is_numeric_char(c))) break;
    end = next;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trailing_number_run(std::string_view text) {
  const uint8_t* s = bytes_of(text);
  const auto len = static_cast<int32_t>(text.size());
  int32_t begin = len;
  while (begin > 0) {
    int32_t prev = begin;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c != '.' && (c < 0 || !is_numeric_char(c))) break;
    begin = prev;
  }
  return text.substr(static_cast<std::size_t>(begin));
}

std::string_view last_word(std::string_view text) {
  // Without this trim, trailing white space would stop the backward scan at once and give an empty
  // word.
  std::string_view t = trim_unicode(text);
  const uint8_t* s = bytes_of(t);
  int32_t begin = static_cast<int32_t>(t.size());
  while (begin > 0) {
    int32_t prev = begin;
    UChar32 c;
    U8_PREV(s, 0, prev, c);
    if (c >= 0 && u_isUWhiteSpace(c)) break;
    begin = prev;
  }
  return t.substr(static_cast<std::size_t>(begin));
}

std::optional<double> parse_decimal(std::string_view text) {
  bool digit = false;
  int dots = 0;
  // The check comes first because from_chars would also accept a minus sign, an exponent, "inf"
  // and "nan". Forms such as "5." and ".5" pass.
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      digit = true;
    } else if (ch == '.') {
      ++dots;
    } else {
      return std::nullopt;
    }
  }
  if (!digit || dots > 1) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // from_chars does not accept a plus sign, so one is removed: "+5" gives 5, "++5" nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A value above the 32-bit range, such as 4294967296, ends here as nullopt instead of wrapping.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace talvo::nettools
