// The template's input dictionary: keys, order, kinds and none for absence.
#include <gtest/gtest.h>

#include "reports/decode.hpp"
#include "reports/report_fixtures.hpp"
#include "reports/template_inputs.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

// The iterator is used because it carries the key, which a plain range loop over the values would
// not give. The names come out in the object's own order, so one comparison with a literal list
// checks for missing, extra, renamed and moved keys together.
std::vector<std::string> keys(const OJson& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// The full list of top-level keys in the order the conversion must give them. A key that is added,
// dropped or moved there fails the comparison below until this list follows.
const std::vector<std::string> kTopKeys = {"labels",
                                           "session_name",
                                           "date_range",
                                           "duration",
                                           "location",
                                           "generated_date",
                                           "report_type_label",
                                           "cover_verdict",
                                           "duration_compact",
                                           "prepared_by",
                                           "prepared_for",
                                           "report_ref",
                                           "equipment",
                                           "assessment",
                                           "summary",
                                           "obstruction",
                                           "diagnostics",
                                           "methodology",
                                           "gps_summary",
                                           "events",
                                           "speed_tests",
                                           "speed_avg_download",
                                           "speed_avg_upload",
                                           "speed_avg_latency",
                                           "ping_regions",
                                           "ping_summary",
                                           "has_gps",
                                           "has_speed_tests",
                                           "has_ping",
                                           "has_chart_latency",
                                           "has_chart_drop_rate",
                                           "has_chart_power",
                                           "has_route_map",
                                           "has_obstruction_fov"};

TEST(TemplateInputs, MinimalPayloadHasAll34KeysWithTwelveNones) {
  // Most of this payload's optional parts are absent, which shows what the conversion puts in
  // their place: the key stays and its value is null, so the key list is the full one even here.
  OJson d = report_payload_to_template_inputs(fixtures::payload("minimal-payload.json"));
  EXPECT_EQ(keys(d), kTopKeys);
  std::vector<std::string> nones;
  // The walk goes in key order, so the expected names below stand in the same order as in
  // kTopKeys. A null too many or too few fails, and so does one under another key.
  for (auto it = d.begin(); it != d.end(); ++it)
    if (it.value().is_null()) nones.push_back(it.key());
  EXPECT_EQ(nones, (std::vector<std::string>{"location", "cover_verdict", "prepared_by", "prepared_for", "assessment",
                                             "obstruction", "diagnostics", "gps_summary", "speed_avg_download",
                                             "speed_avg_upload", "speed_avg_latency", "ping_summary"}));
  for (const char* list : {"events", "speed_tests", "ping_regions"}) {
    // The kind is asserted first because empty() is also true of a null. A list without entries
    // has to be an empty array, unlike the single values above, which become null.
    ASSERT_TRUE(d[list].is_array()) << list;
    EXPECT_TRUE(d[list].empty()) << list;
  }
  // Equipment: the three optional cards none, power a dictionary without serial.
  EXPECT_EQ(keys(d["equipment"]), (std::vector<std::string>{"dish", "router", "power", "weather"}));
  // Indexing a non-const object with an unknown key adds a null, so is_null() alone would also
  // pass for a missing key. The key comparison just before is what proves that the card is there
  // and empty.
  EXPECT_TRUE(d["equipment"]["dish"].is_null());
  EXPECT_TRUE(d["equipment"]["weather"].is_null());
  EXPECT_EQ(keys(d["equipment"]["power"]), (std::vector<std::string>{"title", "serial", "rows"}));
  EXPECT_TRUE(d["equipment"]["power"]["serial"].is_null());
  // No entries is again an empty array and not a null, also one level down.
  EXPECT_EQ(d["summary"]["capability"], OJson::array());
  // Comparing with a JSON false rules out a null or a text in the flag's place.
  EXPECT_EQ(d["has_gps"], false);
}

TEST(TemplateInputs, LabelsAreSeventySevenSnakeCaseTextsInOrder) {
  OJson d = report_payload_to_template_inputs(fixtures::payload("full-payload.json"));
  // A const reference, so that no lookup below can add a member and change what is counted.
  const OJson& l = d["labels"];
  // This stops the test before the fixed positions are read: 77 names end at index 76, and k[75]
  // needs at least 76 of them.
  ASSERT_EQ(l.size(), 77u);
  auto k = keys(l);
  // Samples from the front, the middle and the end stand for the whole order. If one label were
  // added and another dropped, the count would stay 77, but the names between the two places would
  // shift by one position.
  EXPECT_EQ(k.front(), "session_report");
  EXPECT_EQ(k[1], "duration_label");
  EXPECT_EQ(k[23], "obs_snr_state_label");
  EXPECT_EQ(k[38], "diag_col_delta");
  EXPECT_EQ(k[75], "header_reachable");
  EXPECT_EQ(k.back(), "map_attribution");
  // The keys are rewritten, the texts are not: a symbol outside ASCII comes through as it was.
  EXPECT_EQ(l["obs_delta"], "Δ");
  EXPECT_EQ(l["diag_col_router"], "Via Starlink router");
}

TEST(TemplateInputs, NestedRecordsKeepKindsAndOrder) {
  OJson d = report_payload_to_template_inputs(fixtures::payload("full-payload.json"));
  // Each nested record is compared by its complete key list, so the renaming and the order are
  // checked at every depth. For lists of records one element stands for the rest.
  EXPECT_EQ(keys(d["assessment"]), (std::vector<std::string>{"verdict", "verdict_title", "verdict_detail",
                                                             "reported_issue", "findings", "rows", "note", "honesty"}));
  EXPECT_EQ(keys(d["assessment"]["rows"][0]),
            (std::vector<std::string>{"label", "note", "measured", "range", "result", "result_class"}));
  EXPECT_EQ(d["assessment"]["rows"][1]["note"], "");  // empty stays empty, never none
  EXPECT_EQ(keys(d["obstruction"]),
            (std::vector<std::string>{"headline_pct", "verdict_word", "verdict_sub", "observation_time",
                                      "time_obstructed", "patches_valid", "coverage", "snr", "snr_state",
                                      "honesty_note", "alignment", "gps_note"}));
  // The coverage is a list of finished texts. The thousands comma in "1,180 clear" is part of the
  // text and splits nothing.
  EXPECT_EQ(d["obstruction"]["coverage"], OJson::array({"1,180 clear", "18 partial", "6 obstructed"}));
  EXPECT_EQ(keys(d["obstruction"]["alignment"]),
            (std::vector<std::string>{"az_actual", "az_intended", "az_delta_text", "az_delta_class", "el_actual",
                                      "el_intended", "el_delta_text", "el_delta_class", "tilt", "state"}));
  EXPECT_EQ(keys(d["diagnostics"]["pings"][0]),
            (std::vector<std::string>{"title", "meta", "verdict_text", "verdict_class", "rows"}));
  EXPECT_EQ(keys(d["gps_summary"]),
            (std::vector<std::string>{"start_position", "end_position", "distance", "gps_points", "altitude_range"}));
  EXPECT_EQ(keys(d["events"][0]), (std::vector<std::string>{"time", "event_type", "label", "details", "location"}));
  EXPECT_EQ(keys(d["methodology"]),
            (std::vector<std::string>{"section", "paragraphs", "product_line", "reference_line"}));
  EXPECT_EQ(keys(d["summary"]),
            (std::vector<std::string>{"has_tests", "no_tests_line", "capability_label", "experience_label",
                                      "equipment_label", "capability", "experience", "equipment"}));
  EXPECT_EQ(keys(d["prepared_by"]), (std::vector<std::string>{"primary", "secondary"}));
  // Comparing whole objects checks the names and the kinds together: "pass" has to be the boolean
  // false, and the text "false" would not match.
  EXPECT_EQ(d["cover_verdict"], OJson::parse(R"({"label":"Meets criteria, with observations","pass":false})"));
  // The one number: an integer, not a text.
  ASSERT_TRUE(d["speed_tests"][1]["number"].is_number_unsigned());
  // Equality alone would also accept 2.0, since JSON numbers compare by value, hence the check of
  // the kind before it. The second element is used, so the value 2 also shows that the numbering
  // starts at 1.
  EXPECT_EQ(d["speed_tests"][1]["number"], 2);
  EXPECT_EQ(keys(d["speed_tests"][1]), (std::vector<std::string>{"number", "time", "download", "upload", "latency"}));
  // Texts are data: markup characters and other scripts pass unchanged.
  EXPECT_EQ(d["session_name"], "Roof #1 *north* [test] $x_y$ <a> — 屋上 테스트 ทดสอบ");
}

TEST(TemplateInputs, SnakeCase) {
  // Each capital becomes an underscore and its small letter: "obsSnrStateLabel" has three capitals
  // and gains three underscores. A name without capitals, such as "labels", stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"sessionName", "session_name"},
      {"hasObstructionFov", "has_obstruction_fov"},
      {"obsSnrStateLabel", "obs_snr_state_label"},
      {"labels", "labels"},
  };
  for (const auto& [camel, snake] : cases) EXPECT_EQ(snake_case(camel), snake);
}

}  // namespace
}  // namespace talvo::reports
