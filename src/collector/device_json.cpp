/*
 * Converts loosely typed members of JSON answers into checked values, giving an empty optional for
 * what is missing, of the wrong type or out of range. The functions keep no state. `inner_or_self`
 * strips an answer's wrapper, and the other readers then work on what it returns.
 */
#include "collector/device_json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace talvo::collector {

// A camelCase member that is not a number does not end the search: with "51" as text under the
// first key and 51.0 under the second, the result is 51.0.
std::optional<double> json_get_either_key(const Json& obj, std::string_view camel, std::string_view snake) {
  if (!obj.is_object()) return std::nullopt;
  for (std::string_view key : {camel, snake}) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_number()) return it->get<double>();
  }
  return std::nullopt;
}

// The reference leads into `answer`, so that document must outlive its use.
const Json& inner_or_self(const Json& answer, std::string_view camel, std::string_view snake) {
  const Json* m = json::member(answer, camel, snake);
  return m ? *m : answer;
}

std::optional<std::uint64_t> ring_counter(const Json* v) {
  if (!v) return std::nullopt;
  // Tested first because `is_number_integer` is also true for unsigned values, and the signed read
  // below would wrap those above the signed maximum.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The bound is 2^64, where the cast would be undefined. 12.0 gives 12; 12.5 and NaN give
    // nothing.
    if (d >= 0 && std::floor(d) == d && d < 1.8446744073709552e19) return static_cast<std::uint64_t>(d);
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  std::string_view s = v->get_ref<const std::string&>();
  // `from_chars` does not accept a leading plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be consumed, so "12a" is refused, as is a number too large for 64 bits.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> signed_id(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (!v->is_string()) return std::nullopt;
  std::string_view s = v->get_ref<const std::string&>();
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  // Parsed unsigned, because the magnitude of the lowest signed value, 9223372036854775808, does
  // not fit the signed type.
  std::uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (mag > kMax + 1) return std::nullopt;
    // That lowest value is returned directly, since its magnitude cannot be cast and then negated.
    return mag == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  }
  if (mag > kMax) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

// An empty text comes back as a value, not as absent.
std::optional<std::string> text_member(const Json& obj, std::string_view camel, std::string_view snake) {
  const Json* v = json::member(obj, camel, snake);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace talvo::collector
