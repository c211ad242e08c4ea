/*
 * Pins both directions of the JSON helpers: the exact text that dump gives, and which texts the
 * parsers take or refuse. Several tests are tables of input and expected outcome run through one
 * loop. Parse results are asked for ok() before a value or error is read, and error messages are
 * matched by a fragment, so the rest of their wording may change.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace talvo {
namespace {

TEST(Json, DumpFollowsConventions) {
  struct Case {
    Json value;
    std::string text;
  };
  // Widening 23.4f to double keeps the float's rounding, so the text that reads back to the same
  // double is 23.399999618530273, not 23.4. NaN and infinity have no JSON form and become null, as
  // does an empty optional.
  const Case cases[] = {
      {Json(1.0), "1.0"},
      {Json(0.1), "0.1"},
      {Json(23.4f * 1.0), "23.399999618530273"},
      {json::num_or_null(std::numeric_limits<double>::quiet_NaN()), "null"},
      {json::num_or_null(std::numeric_limits<double>::infinity()), "null"},
      {json::num_or_null(std::optional<double>{}), "null"},
      {Json{{"zeta", 1}, {"alpha", 2}}, R"({"alpha":2,"zeta":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.value), c.text);
  OJson record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  EXPECT_EQ(json::dump(record), R"({"zeta":1,"alpha":2})");
}

TEST(Json, StrictParseRefusesWhatLenientTakes) {
  struct Case {
    std::string text;
    bool strict_ok;
  };
  // Duplicates are judged per object and not just at the top: the third row hides one in an object
  // inside an array.
  const Case cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":2})", false},
      {R"([{"x":{"k":1,"k":2}}])", false},
      {R"({"a":{"k":1},"b":{"k":1}})", true},  // same key in sibling objects
      {R"({"a":1} trailing)", false},
      {R"({"a":)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = json::parse_strict(c.text);
    EXPECT_EQ(r.ok(), c.strict_ok) << c.text << " -> " << (r.ok() ? "ok" : r.error());
  }
  auto dup = json::parse_strict(R"({"ts":1,"ts":2})");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("duplicate field `ts`"), std::string::npos);
}

TEST(Json, StrictParseKeepsIntegerAndFloatApart) {
  // The value of big is 2^64 - 1: it fits no signed 64-bit integer, and a double would round it to
  // 2^64.
  auto r = json::parse_strict(R"({"i":5,"f":5.0,"big":18446744073709551615})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)["i"].is_number_integer());
  EXPECT_TRUE((*r)["f"].is_number_float());
  EXPECT_EQ((*r)["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

// nested(2) gives [[0]]: the depth counts brackets, and the scalar inside adds no level.
std::string nested(std::size_t depth, std::string_view inner = "0") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Every parser of outside text stops at the depth limit, however deep the
// text goes, and still takes a value at the limit.
TEST(Json, EveryParserRefusesNestingPastTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::string million = nested(1'000'000);
  // The objects row loops from 0 through kMaxDepth and so opens kMaxDepth + 1 objects, which shows
  // that objects count towards the limit as arrays do.
  const Case cases[] = {
      {"at the limit", nested(json::kMaxDepth), true},
      {"one past", nested(json::kMaxDepth + 1), false},
      {"a million arrays", million, false},
      {"objects",
       [] {
         std::string t;
         for (std::size_t i = 0; i <= json::kMaxDepth; ++i) t += R"({"a":)";
         return t + "1" + std::string(json::kMaxDepth + 1, '}');
       }(),
       false},
      {"a million cut off", std::string(1'000'000, '['), false},
  };
  using Parse = std::function<std::optional<std::string>(std::string_view)>;
  // Each wrapper turns its parser's result into an optional error, empty on success, so that one
  // loop can run all three.
  const std::pair<const char*, Parse> parsers[] = {
      {"parse",
       [](std::string_view t) {
         auto r = json::parse(t);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"parse_ordered",
       [](std::string_view t) {
         auto r = json::parse_ordered(t);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"parse_strict",
       [](std::string_view t) {
         auto r = json::parse_strict(t);
         return r ? std::nullopt : std::optional(r.error());
       }},
  };
  for (const auto& [parser, parse] : parsers)
    for (const auto& c : cases) {
      auto error = parse(c.text);
      EXPECT_EQ(!error, c.ok) << parser << ": " << c.name << " " << error.value_or("");
      // The cut off text is wrong in two ways, too deep and never closed, so its refusal is
      // checked but not which of the two the message reports.
      if (error && c.name != "a million cut off") {
        EXPECT_NE(error->find("nesting deeper than 128 levels"), std::string::npos) << parser << ": " << *error;
      }
    }
}

TEST(Json, NumbersOutOfRangeAreParseErrors) {
  // The largest double is about 1.8e308, so 1e400 has no finite value; 400 nines overflow as well,
  // though written as a plain integer.
  for (const std::string& text :
       {std::string(R"({"x":1e400})"), std::string(R"({"x":-1e400})"), "{\"x\":" + std::string(400, '9') + "}"}) {
    auto r = json::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find("number overflow"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(json::parse(R"({"x":1e300,"y":18446744073709551615})").ok());
}

TEST(Json, MemberLookupPrefersCamelCase) {
  Json status = {{"popPingLatencyMs", 23.5}, {"pop_ping_latency_ms", 99}, {"uptime_s", "42"}};
  EXPECT_EQ(json::number(status, "popPingLatencyMs", "pop_ping_latency_ms"), 23.5);
  EXPECT_EQ(json::number(status, "uptimeS", "uptime_s"), 42.0);  // 64-bit integers arrive as text
  EXPECT_EQ(json::number(status, "missing", "also_missing"), std::nullopt);
  // Text must be a number from end to end: 12abc gives nothing rather than 12.
  EXPECT_EQ(json::number(Json{{"x", "12abc"}}, "x"), std::nullopt);
}

}  // namespace
}  // namespace talvo
