/*
 * Plain value types that hold one report between decoding and templating. Most of them nest by
 * value under ReportPayload, while ReportImages stands apart and is decoded on its own. The types
 * have no methods: schema.cpp binds each member to a JSON key by member pointer, so a member added
 * here takes no part until it is listed there. The member's type also sets the rule for its key: a
 * std::optional may be missing or null, while in an object payload the key of any other member
 * must be present.
 */
#pragma once
// The report as the front end hands it over: finished display texts in the
// user's language, a few flags, and the pictures. The back end checks the
// shape (decode.hpp), renames the members for the template
// (template_inputs.hpp) and interprets no value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::reports {

using Text = std::string;
using OptText = std::optional<std::string>;

struct CoverVerdict {
  Text label;
  bool pass = false;
};

struct PreparedField {
  // When `secondary` is empty the template still gets its key, with null as the value.
  Text primary;
  OptText secondary;
};

struct AssessRow {
  Text label;
  Text note;
  Text measured;
  Text range;
  Text result;
  Text result_class;
};

struct Assessment {
  Text verdict;
  Text verdict_title;
  Text verdict_detail;
  OptText reported_issue;
  OptText findings;
  // An empty list is valid, but the key itself has to be there.
  std::vector<AssessRow> rows;
  Text note;
  Text honesty;
};

struct SummaryTile {
  Text label;
  Text value;
  Text unit;
  Text meta;
  Text color;
};

struct Summary {
  bool has_tests = false;
  // Required whatever `has_tests` says, because decoding looks at each member alone and never ties
  // one to another.
  Text no_tests_line;
  Text capability_label;
  Text experience_label;
  Text equipment_label;
  std::vector<SummaryTile> capability;
  std::vector<SummaryTile> experience;
  std::vector<SummaryTile> equipment;
};

struct EquipRow {
  Text label;
  Text value;
  bool muted = false;
};

struct EquipCard {
  Text title;
  // Kept apart from `rows` so that a card without it can say so with null.
  std::optional<EquipRow> serial;
  std::vector<EquipRow> rows;
};

struct Equipment {
  std::optional<EquipCard> dish;
  std::optional<EquipCard> router;
  // The one card that is not optional: a payload without `power` is refused, while the other three
  // may be left out.
  EquipCard power;
  std::optional<EquipCard> weather;
};

struct MethodPara {
  Text term;
  Text body;
};

struct Methodology {
  Text section;
  std::vector<MethodPara> paragraphs;
  Text product_line;
  Text reference_line;
};

struct Alignment {
  Text az_actual;
  Text az_intended;
  Text az_delta_text;
  Text az_delta_class;
  Text el_actual;
  Text el_intended;
  Text el_delta_text;
  Text el_delta_class;
  Text tilt;
  Text state;
};

struct Obstruction {
  Text headline_pct;
  Text verdict_word;
  Text verdict_sub;
  Text observation_time;
  Text time_obstructed;
  Text patches_valid;
  // The length is not fixed here, and decoding accepts any number of texts.
  std::vector<Text> coverage;
  Text snr;
  Text snr_state;
  Text honesty_note;
  Alignment alignment;
  OptText gps_note;
};

struct DiagPingRow {
  Text label;
  Text device;
  Text router;
  Text delta;
};

struct DiagPing {
  Text title;
  Text meta;
  Text verdict_text;
  Text verdict_class;
  std::vector<DiagPingRow> rows;
};

struct DiagLine {
  Text label;
  Text value;
};

struct Diagnostics {
  std::vector<DiagPing> pings;
  std::vector<DiagLine> lines;
};

struct GpsSummary {
  Text start_position;
  OptText end_position;
  OptText distance;
  Text gps_points;
  OptText altitude_range;
};

struct EventEntry {
  Text time;
  Text event_type;
  Text label;
  Text details;
  Text location;
};

struct SpeedTestEntry {
  // The only member of these records that travels as a number; the rest are texts, flags, or
  // groups of them.
  std::uint32_t number = 0;
  Text time;
  Text download;
  Text upload;
  Text latency;
};

struct PingRegion {
  Text region;
  Text avg;
  Text best;
  Text reachable;
};

// The report's fixed wording, one text per key of kLabelKeys, in that order.
inline constexpr std::size_t kLabelCount = 77;
// Defined in schema.cpp, so a new label means raising kLabelCount and extending that list
// together.
extern const std::array<std::string_view, kLabelCount> kLabelKeys;

struct ReportLabels {
  std::array<Text, kLabelCount> texts;
};

struct ReportPayload {
  ReportLabels labels;
  Text session_name;
  Text date_range;
  Text duration;
  OptText location;
  Text generated_date;
  Text report_type_label;
  std::optional<CoverVerdict> cover_verdict;
  Text duration_compact;
  std::optional<PreparedField> prepared_by;
  std::optional<PreparedField> prepared_for;
  Text report_ref;
  Equipment equipment;
  std::optional<Assessment> assessment;
  Summary summary;
  std::optional<Obstruction> obstruction;
  std::optional<Diagnostics> diagnostics;
  Methodology methodology;
  std::optional<GpsSummary> gps_summary;
  std::vector<EventEntry> events;
  std::vector<SpeedTestEntry> speed_tests;
  OptText speed_avg_download;
  OptText speed_avg_upload;
  OptText speed_avg_latency;
  std::vector<PingRegion> ping_regions;
  OptText ping_summary;
  // The false defaults do not make these flags optional. A payload object that omits one is
  // refused, and none is derived from the lists above or from ReportImages.
  bool has_gps = false;
  bool has_speed_tests = false;
  bool has_ping = false;
  bool has_chart_latency = false;
  bool has_chart_drop_rate = false;
  bool has_chart_power = false;
  bool has_route_map = false;
  bool has_obstruction_fov = false;
};

// The pictures, each a PNG data URL; absent when not drawn.
struct ReportImages {
  // Decoded separately from ReportPayload, so nothing at this level checks a picture against its
  // `has_` flag.
  OptText chart_latency;
  OptText chart_drop_rate;
  OptText chart_power;
  OptText route_map;
  OptText obstruction_fov;
};

}  // namespace talvo::reports
