// The strict decoding of the report payload and pictures, and how the
// command reports a refused argument.
#include <gtest/gtest.h>

#include "common/dispatcher.hpp"
#include "reports/commands.hpp"
#include "reports/decode.hpp"
#include "reports/report_fixtures.hpp"
#include "reports/template_inputs.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

// Folds success and failure into one string, so a table row needs a single expected text. The word
// "decoded" stands for success, and other text is the decoder's message.
std::string decode_error(const Json& payload) {
  auto r = decode_report_payload(payload);
  return r.ok() ? std::string("decoded") : r.error();
}

TEST(ReportPayloadDecoding, FixturesDecode) {
  for (const char* name : {"minimal-payload.json", "full-payload.json"}) {
    auto r = decode_report_payload(fixtures::read(name));
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
  }
  auto full = decode_report_payload(fixtures::read("full-payload.json"));
  // The assertions must stop the test here, because the lines below reach into the decoded
  // payload, and reading an empty optional or a missing element is undefined behaviour.
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->labels.texts.front(), "Session report");
  // Labels are stored by position, not by name. There are 77 of them, so index 75 is the last but
  // one and back() is index 76. A label inserted or dropped in the middle would shift this text
  // and fail the check.
  EXPECT_EQ(full->labels.texts[75], "REACHABLE");
  EXPECT_EQ(full->labels.texts.back(), "Map data © OpenStreetMap contributors");
  ASSERT_TRUE(full->equipment.dish && full->equipment.dish->serial);
  EXPECT_EQ(full->equipment.dish->serial->label, "Serial");
  ASSERT_EQ(full->speed_tests.size(), 2u);
  // The number is the payload's own member and not the index: the entry at index 1 carries number
  // 2.
  EXPECT_EQ(full->speed_tests[1].number, 2u);
  ASSERT_TRUE(full->obstruction);
  EXPECT_EQ(full->obstruction->coverage.size(), 3u);
}

// The payloads the page's report builder produces (written by its node
// test) must pass the real decoder and convert to template inputs.
TEST(ReportPayloadDecoding, PagePayloadsDecode) {
  for (const char* name : {"golden-stationary.json", "golden-mobile.json", "golden-empty.json", "golden-japanese.json",
                           "golden-korean.json", "golden-thai.json"}) {
    auto r = decode_report_payload(fixtures::read(name));
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    // The list must have its full length in each language, since the labels are found by position.
    EXPECT_EQ(r->labels.texts.size(), 77u) << name;
    auto inputs = report_payload_to_template_inputs(*r);
    // The payload spells its keys in camel case and the template inputs use snake case, so
    // reportRef is looked up as report_ref.
    EXPECT_TRUE(inputs.contains("report_ref")) << name;
  }
  auto stationary = decode_report_payload(fixtures::read("golden-stationary.json"));
  // These sections are optional, so a payload without them would still decode. Asking for them
  // here shows that the page really wrote them and that they were read, not skipped.
  ASSERT_TRUE(stationary.ok() && stationary->assessment && stationary->obstruction);
  EXPECT_EQ(stationary->assessment->rows.size(), 6u);
  auto mobile = decode_report_payload(fixtures::read("golden-mobile.json"));
  ASSERT_TRUE(mobile.ok() && mobile->gps_summary);
  EXPECT_TRUE(mobile->gps_summary->distance.has_value());
}

// One edit of a valid payload (members set, then members removed, by JSON
// pointer) and the message it must give.
struct Edit {
  // Used as the suffix of the generated test name, so it may hold only ASCII letters, digits and
  // underscores and must be unique within its suite.
  const char* name;
  const char* base;                               // fixture
  std::vector<std::pair<std::string, Json>> set;  // JSON pointer -> value
  std::vector<std::string> remove;                // JSON pointers
  std::string message;                            // "decoded" for success
};

// Reads the fixture anew for each row, so no edit carries over to another. Sets run before
// removals, which lets a row add a key under one spelling and take it away under another.
Json apply(const Edit& e) {
  Json p = fixtures::read(e.base);
  // Indexing by pointer creates an object member that does not exist yet. Rows such as "/extra"
  // and "/has_obstruction_fov" need this to add keys. A number in the pointer picks an array
  // element, as in "/speedTests/0".
  for (const auto& [ptr, v] : e.set) p[Json::json_pointer(ptr)] = v;
  for (const auto& ptr : e.remove) {
    Json::json_pointer jp(ptr);
    // A value cannot remove itself, so the parent is found first and the last part of the pointer
    // is erased from it. That part must be an object key: erasing by text from an array throws.
    // Erasing an absent key does nothing and raises no error.
    p[jp.parent_pointer()].erase(jp.back());
  }
  return p;
}

class PayloadEdits : public ::testing::TestWithParam<Edit> {};

TEST_P(PayloadEdits, GiveTheReadersMessage) { EXPECT_EQ(decode_error(apply(GetParam())), GetParam().message); }

// The minimal payload holds null for optional sections such as obstruction and diagnostics. Rows
// that edit inside those sections therefore start from the full payload.
const char* kMin = "minimal-payload.json";
const char* kFull = "full-payload.json";

// When several members are missing, the first in declaration order is named, whatever the order of
// removal: without reportRef and labels the message names labels. It gives the bare member name
// with no path, so a gap in the first ping reads just "missing field `rows`". A member inside an
// optional section is required once the section is present, as alignment is in obstruction. A key
// in another spelling does not fill the gap.
INSTANTIATE_TEST_SUITE_P(
    Missing, PayloadEdits,
    ::testing::Values(
        Edit{"last_flag", kMin, {}, {"/hasObstructionFov"}, "missing field `hasObstructionFov`"},
        Edit{"first_in_declaration_order", kMin, {}, {"/reportRef", "/labels"}, "missing field `labels`"},
        Edit{"last_label", kMin, {}, {"/labels/headerReachable"}, "missing field `headerReachable`"},
        Edit{"first_label",
             kMin,
             {},
             {"/labels/headerReachable", "/labels/sessionReport"},
             "missing field `sessionReport`"},
        Edit{"alignment_inside_obstruction", kFull, {}, {"/obstruction/alignment"}, "missing field `alignment`"},
        Edit{"rows_inside_ping", kFull, {}, {"/diagnostics/pings/0/rows"}, "missing field `rows`"},
        Edit{"muted_of_serial", kFull, {}, {"/equipment/dish/serial/muted"}, "missing field `muted`"},
        Edit{"power_card", kMin, {}, {"/equipment/power"}, "missing field `power`"},
        Edit{"optional_members_may_go",
             kFull,
             {},
             {"/location", "/coverVerdict", "/preparedBy", "/preparedFor", "/assessment", "/obstruction",
              "/diagnostics", "/gpsSummary", "/speedAvgDownload", "/speedAvgUpload", "/speedAvgLatency", "/pingSummary",
              "/equipment/dish", "/equipment/router", "/equipment/weather"},
             "decoded"},
        Edit{"snake_case_key_is_no_field",
             kMin,
             {{"/has_obstruction_fov", false}},
             {"/hasObstructionFov"},
             "missing field `hasObstructionFov`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is converted: 187 is no text, and neither 1 nor "true" is a flag. Null passes for an
// optional member such as obstruction but fails for a required text, list or record. The message
// quotes a number or string it found, while an object is just called a map. Unknown keys are
// skipped whatever their value, and an unknown word in verdictClass is kept, as the decoder checks
// only that it is text.
INSTANTIATE_TEST_SUITE_P(
    Types, PayloadEdits,
    ::testing::Values(
        Edit{
            "number_in_text", kMin, {{"/speedAvgDownload", 187}}, {}, "invalid type: integer `187`, expected a string"},
        Edit{"text_in_text", kMin, {{"/speedAvgDownload", "187"}}, {}, "decoded"},
        Edit{"integer_flag", kMin, {{"/hasPing", 1}}, {}, "invalid type: integer `1`, expected a boolean"},
        Edit{"string_flag", kMin, {{"/hasPing", "true"}}, {}, "invalid type: string \"true\", expected a boolean"},
        Edit{"null_required_text", kMin, {{"/reportRef", nullptr}}, {}, "invalid type: null, expected a string"},
        Edit{"null_list", kMin, {{"/events", nullptr}}, {}, "invalid type: null, expected a sequence"},
        Edit{"object_as_list", kMin, {{"/pingRegions", Json::object()}}, {}, "invalid type: map, expected a sequence"},
        Edit{"null_labels", kMin, {{"/labels", nullptr}}, {}, "invalid type: null, expected struct ReportLabels"},
        Edit{"number_label", kMin, {{"/labels/obsDelta", 0}}, {}, "invalid type: integer `0`, expected a string"},
        Edit{"null_summary", kMin, {{"/summary", nullptr}}, {}, "invalid type: null, expected struct Summary"},
        Edit{"string_payload_record",
             kMin,
             {{"/methodology", "x"}},
             {},
             "invalid type: string \"x\", expected struct Methodology"},
        Edit{"null_alignment",
             kFull,
             {{"/obstruction/alignment", nullptr}},
             {},
             "invalid type: null, expected struct Alignment"},
        Edit{"null_obstruction", kFull, {{"/obstruction", nullptr}}, {}, "decoded"},
        Edit{"empty_record_fails_on_first_key", kMin, {{"/coverVerdict", Json::object()}}, {}, "missing field `label`"},
        Edit{"coverage_element",
             kFull,
             {{"/obstruction/coverage/1", 18}},
             {},
             "invalid type: integer `18`, expected a string"},
        Edit{"tile_value_number",
             kMin,
             {{"/summary/experience/0/value", 38}},
             {},
             "invalid type: integer `38`, expected a string"},
        Edit{"unknown_keys_ignored",
             kFull,
             {{"/extra", Json::object({{"a", 1}})}, {"/events/0/colorName", nullptr}, {"/labels/newerLabel", 5}},
             {},
             "decoded"},
        Edit{"unknown_class_word_kept", kFull, {{"/diagnostics/pings/0/verdictClass", "purple"}}, {}, "decoded"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number must be a whole one from 0 to 4294967295. An integer outside that range, such as
// 4294967296 or -1, is an invalid value. A floating point number is an invalid type even when it
// has no fraction, so 1.0 fails although 1 would pass.
INSTANTIATE_TEST_SUITE_P(
    SpeedTestNumber, PayloadEdits,
    ::testing::Values(
        Edit{"zero", kFull, {{"/speedTests/0/number", 0}}, {}, "decoded"},
        Edit{"u32_max", kFull, {{"/speedTests/0/number", 4294967295u}}, {}, "decoded"},
        Edit{"u32_max_plus_one",
             kFull,
             {{"/speedTests/0/number", 4294967296u}},
             {},
             "invalid value: integer `4294967296`, expected u32"},
        Edit{"whole_float",
             kFull,
             {{"/speedTests/0/number", 1.0}},
             {},
             "invalid type: floating point `1.0`, expected u32"},
        Edit{
            "fraction", kFull, {{"/speedTests/0/number", 1.5}}, {}, "invalid type: floating point `1.5`, expected u32"},
        Edit{"negative", kFull, {{"/speedTests/0/number", -1}}, {}, "invalid value: integer `-1`, expected u32"},
        Edit{"text", kFull, {{"/speedTests/0/number", "1"}}, {}, "invalid type: string \"1\", expected u32"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record may also come as an array with its members in declaration order. Elements are read one
// by one, and the length is reported only when they run out or some are left over. So ["1",
// "14:32:40"] fails on its first element, not on being three short. An optional member needs its
// place in the array too, with null for no value, as in ["Ana", null]. Too short and too long have
// different messages.
INSTANTIATE_TEST_SUITE_P(
    Positional, PayloadEdits,
    ::testing::Values(
        Edit{"speed_test_as_array",
             kFull,
             {{"/speedTests/0", Json::array({1, "14:32:40", "181.2 Mbps", "19.4 Mbps", "42 ms"})}},
             {},
             "decoded"},
        Edit{"speed_test_one_short",
             kFull,
             {{"/speedTests/0", Json::array({1, "14:32:40", "181.2 Mbps", "19.4 Mbps"})}},
             {},
             "invalid length 4, expected struct SpeedTestEntry with 5 elements"},
        Edit{"speed_test_one_over",
             kFull,
             {{"/speedTests/0", Json::array({1, "14:32:40", "181.2 Mbps", "19.4 Mbps", "42 ms", "x"})}},
             {},
             "invalid length 6, expected fewer elements in array"},
        Edit{"element_fault_before_length",
             kFull,
             {{"/speedTests/0", Json::array({"1", "14:32:40"})}},
             {},
             "invalid type: string \"1\", expected u32"},
        Edit{"optional_takes_null_in_array", kFull, {{"/preparedBy", Json::array({"Ana", nullptr})}}, {}, "decoded"},
        Edit{"labels_one_short",
             kMin,
             {{"/labels", Json(std::vector<std::string>(76, ""))}},
             {},
             "invalid length 76, expected struct ReportLabels with 77 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

// Present keys are read in ascending byte order and a present fault beats
// a missing field.
INSTANTIATE_TEST_SUITE_P(Order, PayloadEdits,
                         ::testing::Values(Edit{"first_key_in_byte_order_wins",
                                                kMin,
                                                {{"/hasPing", 1}, {"/dateRange", 5}},
                                                {},
                                                "invalid type: integer `5`, expected a string"},
                                           Edit{"nested_first_key_wins",
                                                kMin,
                                                {{"/summary/hasTests", 0}, {"/summary/capability", 0}},
                                                {},
                                                "invalid type: integer `0`, expected a sequence"},
                                           Edit{"present_fault_before_missing",
                                                kMin,
                                                {{"/summary", Json::object({{"hasTests", "no"}})}},
                                                {},
                                                "invalid type: string \"no\", expected a boolean"},
                                           Edit{"fault_before_missing_at_top",
                                                kMin,
                                                {{"/sessionName", false}},
                                                {"/labels"},
                                                "invalid type: boolean `false`, expected a string"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportPayloadDecoding, PositionalPayload) {
  const Json obj = fixtures::read("full-payload.json");
  // The declaration order, as the template's keys show it.
  auto inputs = report_payload_to_template_inputs(*decode_report_payload(obj));
  Json arr = Json::array();
  std::vector<std::string> camel;
  // All 34 members in declaration order; the position alone decides which member a value fills.
  // The at call throws for a key the object lacks, so the full fixture must contain every one of
  // them. Only the top level turns into an array here, and the nested records stay objects.
  for (const char* k :
       {"labels",           "sessionName",   "dateRange",       "duration",         "location",       "generatedDate",
        "reportTypeLabel",  "coverVerdict",  "durationCompact", "preparedBy",       "preparedFor",    "reportRef",
        "equipment",        "assessment",    "summary",         "obstruction",      "diagnostics",    "methodology",
        "gpsSummary",       "events",        "speedTests",      "speedAvgDownload", "speedAvgUpload", "speedAvgLatency",
        "pingRegions",      "pingSummary",   "hasGps",          "hasSpeedTests",    "hasPing",        "hasChartLatency",
        "hasChartDropRate", "hasChartPower", "hasRouteMap",     "hasObstructionFov"})
    arr.push_back(obj.at(k));
  auto from_array = decode_report_payload(arr);
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  // Decoding alone would not notice two swapped texts, such as sessionName and dateRange, because
  // both are strings. Comparing the converted inputs with those from the object form does.
  EXPECT_EQ(report_payload_to_template_inputs(*from_array), inputs);

  Json short_arr = arr;
  // Dropping the last element takes away hasObstructionFov. In the object form that gives a
  // missing field message, but an array has no keys to name, so the count of 33 is reported
  // instead.
  short_arr.erase(short_arr.size() - 1);
  EXPECT_EQ(decode_error(short_arr), "invalid length 33, expected struct ReportPayload with 34 elements");
  Json long_arr = arr;
  long_arr.push_back(true);
  EXPECT_EQ(decode_error(long_arr), "invalid length 35, expected fewer elements in array");
  EXPECT_EQ(decode_error(Json("payload")), "invalid type: string \"payload\", expected struct ReportPayload");
}

TEST(ReportPayloadDecoding, NullAndAbsentOptionalsAreAlike) {
  Json with_nulls = fixtures::read("minimal-payload.json");
  Json without = with_nulls;
  for (const char* k :
       {"location", "coverVerdict", "preparedBy", "preparedFor", "assessment", "obstruction", "diagnostics",
        "gpsSummary", "speedAvgDownload", "speedAvgUpload", "speedAvgLatency", "pingSummary"}) {
    // Makes sure that the fixture really has the key with a null value. Otherwise the erase below
    // might remove nothing, or a real value, and the comparison would prove less than it seems to.
    ASSERT_TRUE(with_nulls.at(k).is_null()) << k;
    without.erase(k);
  }
  auto a = decode_report_payload(with_nulls);
  auto b = decode_report_payload(without);
  ASSERT_TRUE(a.ok() && b.ok());
  // Comparing the template inputs shows that the two forms stay alike after conversion and not
  // just that both decode.
  EXPECT_EQ(report_payload_to_template_inputs(*a), report_payload_to_template_inputs(*b));
}

TEST(ReportImagesDecoding, Table) {
  struct Case {
    Json images;
    std::string message;
  };
  // All five pictures are optional, so an empty object is enough. The array form still needs five
  // places, even if each is null, and two nulls are refused for their length. Null in place of the
  // whole record is an error, unlike null for a single picture.
  const Case cases[] = {
      {Json::object(), "decoded"},
      {Json::object({{"chartLatency", nullptr}, {"routeMap", ""}}), "decoded"},
      {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr}), "decoded"},
      {Json::array({nullptr, nullptr}), "invalid length 2, expected struct ReportImages with 5 elements"},
      {nullptr, "invalid type: null, expected struct ReportImages"},
      {Json::object({{"chartPower", 5}}), "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = decode_report_images(c.images);
    EXPECT_EQ(r.ok() ? std::string("decoded") : r.error(), c.message) << c.images.dump();
  }
  auto some = decode_report_images(Json::object({{"routeMap", ""}, {"unknown", 1}}));
  ASSERT_TRUE(some.ok());
  EXPECT_FALSE(some->chart_latency.has_value());
  // An empty text is a present value and must not be turned into an absent one: routeMap holds ""
  // while chartLatency, which was not sent, has no value.
  ASSERT_TRUE(some->route_map.has_value());
  EXPECT_EQ(*some->route_map, "");
}

// The command decodes payload, then images, then sessionName, and answers
// a refused one with the host's invalid-argument message; nothing is
// typeset before all three decode.
TEST(GeneratePdfReportArguments, RefusalsNameTheArgument) {
  Json good = fixtures::read("minimal-payload.json");
  Json bad = good;
  // One missing flag is enough to make the payload fail with a known decoder message, which the
  // command must then pass on behind its own prefix.
  bad.erase("hasObstructionFov");
  struct Case {
    Json args;
    std::string message;
  };
  // The rows show the order of decoding. The second has a faulty payload and also lacks images and
  // sessionName, yet the payload is what gets named; the fourth has good images and is refused for
  // sessionName. A language of the wrong type gets the same prefix, but a text that is no known
  // language gets a plain message without it.
  const Case cases[] = {
      {Json::object({{"images", Json::object()}, {"sessionName", "x"}}),
       "invalid args `payload` for command `generate_pdf_report`: command generate_pdf_report missing required key "
       "payload"},
      {Json::object({{"payload", bad}}),
       "invalid args `payload` for command `generate_pdf_report`: missing field `hasObstructionFov`"},
      {Json::object({{"payload", good}, {"images", nullptr}, {"sessionName", "x"}}),
       "invalid args `images` for command `generate_pdf_report`: invalid type: null, expected struct ReportImages"},
      {Json::object({{"payload", good}, {"images", Json::object()}}),
       "invalid args `sessionName` for command `generate_pdf_report`: command generate_pdf_report missing required "
       "key sessionName"},
      {Json::object({{"payload", good}, {"images", Json::object()}, {"sessionName", 7}}),
       "invalid args `sessionName` for command `generate_pdf_report`: invalid type: integer `7`, expected a string"},
      {Json::object({{"payload", good}, {"images", Json::object()}, {"sessionName", "x"}, {"language", 7}}),
       "invalid args `language` for command `generate_pdf_report`: invalid type: integer `7`, expected a string"},
      {Json::object({{"payload", good}, {"images", Json::object()}, {"sessionName", "x"}, {"language", "../de"}}),
       "Unknown report language: ../de"},
  };
  // The program's table is filled by the app layer; this layer's own
  // registration is what it installs.
  common::CommandTable table;
  register_commands(table);
  const common::Command* cmd = table.find("generate_pdf_report");
  // The pointer is used in every case below, so a command that was not registered has to end the
  // test here.
  ASSERT_NE(cmd, nullptr);
  for (const auto& c : cases) {
    common::Call call{"generate_pdf_report", c.args};
    common::Args args(call);
    // The command body is called directly with its arguments, so the message checked is the one
    // the command itself returns.
    common::Answer answer = cmd->body(args);
    EXPECT_FALSE(answer.ok);
    // A refused call carries its message in the same value member that the answer otherwise uses
    // for its result, so ok has to be checked to tell them apart.
    EXPECT_EQ(answer.value, c.message);
  }
}

}  // namespace
}  // namespace talvo::reports
