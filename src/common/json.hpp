#pragma once
// JSON conventions shared by every module:
// - answers are compact;
// - members of a record come in its declared order (build it as OJson, which
//   keeps insertion order); objects built freely use Json, whose members come
//   in ascending key order;
// - absent or non-finite numbers are null (num_or_null);
// - doubles print as their shortest round-trip form and whole values keep
//   ".0" (nlohmann's own formatting does both);
// - strict parsing refuses duplicate keys and trailing text;
// - every text from outside is parsed here, nested at most kMaxDepth levels.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace talvo {

using Json = nlohmann::json;           // keys sorted
using OJson = nlohmann::ordered_json;  // keys in insertion order

namespace json {

// Compact text; NaN and infinities become null.
std::string dump(const Json& v);
std::string dump(const OJson& v);

// Deeper texts are refused while parsing: copying, printing or comparing a
// value walks it recursively, and a million nested arrays from a page or a
// peer would run out of stack there.
inline constexpr std::size_t kMaxDepth = 128;

// Lenient parse (duplicate keys: last wins). The message is the parser's.
Result<Json> parse(std::string_view text);
// The same, members kept in their order in the text.
Result<OJson> parse_ordered(std::string_view text);

// Strict parse: a duplicate key in any object, or anything after the value,
// is refused. Integers stay integers and floats stay floats.
Result<OJson> parse_strict(std::string_view text);

// The same value with its members in ascending key order.
inline Json to_sorted(const OJson& v) { return Json::parse(v.dump()); }

// A value that may be absent: null when it is.
template <class J = OJson, class T>
J or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

template <class J = Json>
J num_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}
template <class J = Json>
J num_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}
template <class J = Json, class T>
J opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return J(*v);
}

// Looks a member up by its camelCase name first and its snake_case name
// second, as every reader of device answers does. nullptr when absent.
template <class J>
const J* member(const J& obj, std::string_view camel, std::string_view snake = {}) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(camel);
  if (it != obj.end()) return &*it;
  if (!snake.empty()) {
    it = obj.find(snake);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

// Appends a number to JSON text written by hand (long answers written row
// by row rather than built as values first) as dump() prints it: shortest
// round trip, ".0" kept; null when absent or not finite.
void append_number(std::string& out, std::optional<double> v);

// Number of a member (integers, floats and numeric strings, as protobuf's
// JSON form writes 64-bit integers as strings); nullopt when absent.
std::optional<double> number(const Json& obj, std::string_view camel, std::string_view snake = {});

}  // namespace json
}  // namespace talvo
