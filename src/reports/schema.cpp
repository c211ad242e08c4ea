// One field table per report record drives both directions: the strict
// decoding from the payload's camelCase JSON and the conversion into the
// template's snake_case dictionary, so the two can never disagree on a key.
#include <functional>
#include <type_traits>

#include "common/dispatcher.hpp"
#include "reports/decode.hpp"
#include "reports/template_inputs.hpp"

namespace talvo::reports {

// The position of a key is its slot in ReportLabels::texts, and also its place when the labels
// arrive as a JSON array, so reordering changes the meaning of such input. Too many keys will not
// compile, but too few will: the remaining slots would then be empty keys.
const std::array<std::string_view, kLabelCount> kLabelKeys = {
    "sessionReport",
    "durationLabel",
    "generatedBy",
    "generatedLabel",
    "preparedByLabel",
    "preparedForLabel",
    "reportRefLabel",
    "pageWord",
    "ofWord",
    "assessment",
    "assessCriterion",
    "assessMeasured",
    "assessRange",
    "assessResult",
    "assessReportedIssue",
    "assessFindings",
    "obsSection",
    "obsFovCaption",
    "obsObservationTime",
    "obsTimeObstructed",
    "obsPatchesMeasured",
    "obsMapCoverage",
    "obsSignalQuality",
    "obsSnrStateLabel",
    "obsAlignment",
    "obsMeasure",
    "obsActual",
    "obsIntended",
    "obsDelta",
    "obsAzimuth",
    "obsElevation",
    "obsTilt",
    "obsAttitudeState",
    "obsAlignmentNote",
    "diagSection",
    "diagIntro",
    "diagColDevice",
    "diagColRouter",
    "diagColDelta",
    "diagPingNote",
    "executiveSummary",
    "performanceCharts",
    "latency",
    "powerConsumption",
    "packetLoss",
    "chartNotAvailable",
    "equipmentEnvironment",
    "gpsLocation",
    "locationLabel",
    "startPosition",
    "endPosition",
    "distance",
    "gpsPoints",
    "altitudeRange",
    "routeMap",
    "routeQualityLatency",
    "noData",
    "eventsMarkers",
    "headerTime",
    "headerType",
    "headerDetails",
    "headerLocation",
    "noEvents",
    "speedTestResults",
    "headerDownload",
    "headerUpload",
    "headerLatency",
    "avgDownload",
    "avgUpload",
    "avgLatency",
    "speedTestAverage",
    "networkDiagnostics",
    "headerRegion",
    "headerAvg",
    "headerBest",
    "headerReachable",
    "mapAttribution",
};

// Puts an underscore before each ASCII capital and lowers it, so "azDeltaText" becomes
// "az_delta_text". Capitals are handled one by one: a key ending in "FOV" would end in "_f_o_v",
// which is why the tables spell it "obstructionFov". Digits and other bytes pass through
// unchanged.
std::string snake_case(std::string_view camel) {
  std::string out;
  out.reserve(camel.size() + 4);
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

using Message = std::optional<std::string>;

// One row of a record's table. The two functions hide the member's type, so fields of different
// types can share one vector.
template <class R>
struct Field {
  std::string_view key;  // camelCase, as the payload spells it
  bool required = true;
  // Returns nothing on success, or the text of the first problem found.
  std::function<Message(const Json&, R&)> decode;
  std::function<OJson(R&)> emit;  // moves the value out
};

// The order of `fields` matters: it gives the positions for array input, the order in which
// missing fields are looked for, and the order in which keys are inserted on output.
template <class R>
struct Schema {
  std::string_view name;  // "ReportPayload"
  std::vector<Field<R>> fields;
};

// Has no general definition. Each record type supplies its own specialization below, and a record
// without one does not build.
template <class R>
const Schema<R>& schema();

// These two traits let the `if constexpr` chains below pick a branch from the member's type at
// compile time.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Declared ahead because the calls are mutually recursive: a record decodes its fields, a field
// decodes its value, and that value may again be a record.
template <class R>
Message decode_record(const Json& v, R& out);
template <class R>
OJson emit_record(R& r);

// One value of a field, by its C++ type.
template <class T>
Message decode_one(const Json& v, T& out) {
  // Only these three leaf types go to the common decoder. A member of another plain type, such as
  // double, would fall to the last branch and fail to build for want of a schema.
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint32_t>) {
    return common::decode_value(v, out);
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return common::type_message(v, "a sequence");
    // Drops earlier contents, so decoding into a used vector replaces its elements and does not
    // append to them.
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      // A fresh item for each element, so an optional member absent from one entry cannot keep the
      // value of the entry before.
      typename T::value_type item{};
      // The first bad element ends the list. The message is passed up as it is, without the
      // element's index.
      if (auto m = decode_one(e, item)) return m;
      out.push_back(std::move(item));
    }
    return std::nullopt;
  } else {
    return decode_record(v, out);
  }
}

template <class T>
OJson emit_one(T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return OJson(std::move(value));
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint32_t>) {
    return OJson(value);
  } else if constexpr (is_optional<T>::value) {
    // An empty optional becomes an explicit null and its key is not dropped, so the template
    // dictionary has the same keys whichever optional parts were supplied.
    if (!value) return OJson(nullptr);
    return emit_one(*value);
  } else if constexpr (is_vector<T>::value) {
    OJson arr = OJson::array();
    // An empty vector gives an empty array, not null.
    for (auto& e : value) arr.push_back(emit_one(e));
    return arr;
  } else {
    return emit_record(value);
  }
}

// A field bound to a member; optional members (std::optional) may be absent
// or null, every other member is required.
template <class R, class T>
Field<R> field(std::string_view key, T R::*member) {
  Field<R> f;
  f.key = key;
  // Requiredness follows from the member's type and cannot be set in the tables: `location` is an
  // OptText and may be missing, `duration` is a Text and may not.
  f.required = !is_optional<T>::value;
  // Captures only the member pointer, by value, so the stored function does not depend on any one
  // record object.
  f.decode = [member](const Json& v, R& r) -> Message {
    if constexpr (is_optional<T>::value) {
      // Null is handled here because decode_one has no branch for optionals. It clears the member,
      // so a value left from before does not survive.
      if (v.is_null()) {
        (r.*member).reset();
        return std::nullopt;
      }
      // Decoded into a local first, so the member changes only once the whole value has proved
      // good.
      typename T::value_type item{};
      if (auto m = decode_one(v, item)) return m;
      r.*member = std::move(item);
      return std::nullopt;
    } else {
      return decode_one(v, r.*member);
    }
  };
  f.emit = [member](R& r) { return emit_one(r.*member); };
  return f;
}

std::string struct_name(std::string_view name) { return "struct " + std::string(name); }

// Accepts a record in two shapes, an array of values in table order or an object with named keys,
// and stops at the first problem. On failure `out` may already hold the fields decoded before it.
template <class R>
Message decode_record(const Json& v, R& out) {
  const Schema<R>& s = schema<R>();
  const std::size_t n = s.fields.size();
  if (v.is_array()) {
    for (std::size_t i = 0; i < n; ++i) {
      // Length is checked as the walk goes, so a bad early element is reported before a short
      // array. For CoverVerdict, ["Good"] decodes `label`, then fails at i = 1 with "invalid
      // length 1, expected struct CoverVerdict with 2 elements". Optional fields need their place
      // too, filled with null when empty.
      if (i >= v.size())
        return "invalid length " + std::to_string(v.size()) + ", expected " + struct_name(s.name) + " with " +
               std::to_string(n) + " elements";
      if (auto m = s.fields[i].decode(v[i], out)) return m;
    }
    // Reached only when the first n elements were good, so an error inside one of them takes
    // precedence over surplus elements.
    if (v.size() > n) return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
    return std::nullopt;
  }
  if (!v.is_object()) return common::type_message(v, struct_name(s.name));
  // Json keeps its keys in ascending byte order, which is the reading order.
  std::vector<bool> seen(n, false);
  // With several bad values, the one whose key sorts first is reported. A key that matches no
  // field falls through the inner loop and is ignored.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::size_t i = 0; i < n; ++i) {
      if (s.fields[i].key != it.key()) continue;
      if (auto m = s.fields[i].decode(it.value(), out)) return m;
      // Marks presence, not content: an optional given as null counts as seen as well.
      seen[i] = true;
      break;
    }
  }
  // Runs after the keys that are present, so a wrong value is reported ahead of a missing field,
  // and among missing fields the first in table order is named. An absent optional is not written
  // at all, so it ends up empty only if `out` started that way.
  for (std::size_t i = 0; i < n; ++i)
    if (!seen[i] && s.fields[i].required) return "missing field `" + std::string(s.fields[i].key) + "`";
  return std::nullopt;
}

// Takes the record by non-const reference because the emitters move its texts out; a record can be
// emitted once and should not be read afterwards.
template <class R>
OJson emit_record(R& r) {
  OJson out = OJson::object();
  // Assigns by converted key, so two camelCase keys of one table that convert to the same name
  // would overwrite each other.
  for (const auto& f : schema<R>().fields) out[snake_case(f.key)] = f.emit(r);
  return out;
}

// The labels are one text per key of kLabelKeys.
template <>
const Schema<ReportLabels>& schema<ReportLabels>() {
  // Built on the first call and kept for the rest of the program, which lets callers hold the
  // reference. C++ makes this initialization thread-safe.
  static const Schema<ReportLabels> s = [] {
    Schema<ReportLabels> out{"ReportLabels", {}};
    for (std::size_t i = 0; i < kLabelCount; ++i) {
      // `required` keeps its default of true, so an object lacking any one label is refused.
      Field<ReportLabels> f;
      f.key = kLabelKeys[i];
      // `i` is captured by value because the function outlives the loop; the slot it writes is the
      // key's position in kLabelKeys.
      f.decode = [i](const Json& v, ReportLabels& r) { return common::decode_value(v, r.texts[i]); };
      f.emit = [i](ReportLabels& r) { return OJson(std::move(r.texts[i])); };
      out.fields.push_back(std::move(f));
    }
    return out;
  }();
  return s;
}

// Writes the schema specialization for one record. The alias R lets the field lists say &R::member
// whatever the type, the variadic part carries their commas through, and #Type turns the type's
// name into the one shown in error messages.
#define TALVO_SCHEMA(Type, ...)                        \
  template <>                                          \
  const Schema<Type>& schema<Type>() {                 \
    using R = Type;                                    \
    static const Schema<Type> s{#Type, {__VA_ARGS__}}; \
    return s;                                          \
  }

// Inner records stand before the records that hold them, because a specialization has to be
// declared before a use that would instantiate it. Keep that order when adding one.
TALVO_SCHEMA(CoverVerdict, field("label", &R::label), field("pass", &R::pass))
TALVO_SCHEMA(PreparedField, field("primary", &R::primary), field("secondary", &R::secondary))
TALVO_SCHEMA(AssessRow, field("label", &R::label), field("note", &R::note), field("measured", &R::measured),
             field("range", &R::range), field("result", &R::result), field("resultClass", &R::result_class))
TALVO_SCHEMA(Assessment, field("verdict", &R::verdict), field("verdictTitle", &R::verdict_title),
             field("verdictDetail", &R::verdict_detail), field("reportedIssue", &R::reported_issue),
             field("findings", &R::findings), field("rows", &R::rows), field("note", &R::note),
             field("honesty", &R::honesty))
TALVO_SCHEMA(SummaryTile, field("label", &R::label), field("value", &R::value), field("unit", &R::unit),
             field("meta", &R::meta), field("color", &R::color))
TALVO_SCHEMA(Summary, field("hasTests", &R::has_tests), field("noTestsLine", &R::no_tests_line),
             field("capabilityLabel", &R::capability_label), field("experienceLabel", &R::experience_label),
             field("equipmentLabel", &R::equipment_label), field("capability", &R::capability),
             field("experience", &R::experience), field("equipment", &R::equipment))
TALVO_SCHEMA(EquipRow, field("label", &R::label), field("value", &R::value), field("muted", &R::muted))
TALVO_SCHEMA(EquipCard, field("title", &R::title), field("serial", &R::serial), field("rows", &R::rows))
TALVO_SCHEMA(Equipment, field("dish", &R::dish), field("router", &R::router), field("power", &R::power),
             field("weather", &R::weather))
TALVO_SCHEMA(MethodPara, field("term", &R::term), field("body", &R::body))
TALVO_SCHEMA(Methodology, field("section", &R::section), field("paragraphs", &R::paragraphs),
             field("productLine", &R::product_line), field("referenceLine", &R::reference_line))
TALVO_SCHEMA(Alignment, field("azActual", &R::az_actual), field("azIntended", &R::az_intended),
             field("azDeltaText", &R::az_delta_text), field("azDeltaClass", &R::az_delta_class),
             field("elActual", &R::el_actual), field("elIntended", &R::el_intended),
             field("elDeltaText", &R::el_delta_text), field("elDeltaClass", &R::el_delta_class),
             field("tilt", &R::tilt), field("state", &R::state))
TALVO_SCHEMA(Obstruction, field("headlinePct", &R::headline_pct), field("verdictWord", &R::verdict_word),
             field("verdictSub", &R::verdict_sub), field("observationTime", &R::observation_time),
             field("timeObstructed", &R::time_obstructed), field("patchesValid", &R::patches_valid),
             field("coverage", &R::coverage), field("snr", &R::snr), field("snrState", &R::snr_state),
             field("honestyNote", &R::honesty_note), field("alignment", &R::alignment), field("gpsNote", &R::gps_note))
TALVO_SCHEMA(DiagPingRow, field("label", &R::label), field("device", &R::device), field("router", &R::router),
             field("delta", &R::delta))
TALVO_SCHEMA(DiagPing, field("title", &R::title), field("meta", &R::meta), field("verdictText", &R::verdict_text),
             field("verdictClass", &R::verdict_class), field("rows", &R::rows))
TALVO_SCHEMA(DiagLine, field("label", &R::label), field("value", &R::value))
TALVO_SCHEMA(Diagnostics, field("pings", &R::pings), field("lines", &R::lines))
TALVO_SCHEMA(GpsSummary, field("startPosition", &R::start_position), field("endPosition", &R::end_position),
             field("distance", &R::distance), field("gpsPoints", &R::gps_points),
             field("altitudeRange", &R::altitude_range))
TALVO_SCHEMA(EventEntry, field("time", &R::time), field("eventType", &R::event_type), field("label", &R::label),
             field("details", &R::details), field("location", &R::location))
TALVO_SCHEMA(SpeedTestEntry, field("number", &R::number), field("time", &R::time), field("download", &R::download),
             field("upload", &R::upload), field("latency", &R::latency))
TALVO_SCHEMA(PingRegion, field("region", &R::region), field("avg", &R::avg), field("best", &R::best),
             field("reachable", &R::reachable))
TALVO_SCHEMA(ReportPayload, field("labels", &R::labels), field("sessionName", &R::session_name),
             field("dateRange", &R::date_range), field("duration", &R::duration), field("location", &R::location),
             field("generatedDate", &R::generated_date), field("reportTypeLabel", &R::report_type_label),
             field("coverVerdict", &R::cover_verdict), field("durationCompact", &R::duration_compact),
             field("preparedBy", &R::prepared_by), field("preparedFor", &R::prepared_for),
             field("reportRef", &R::report_ref), field("equipment", &R::equipment), field("assessment", &R::assessment),
             field("summary", &R::summary), field("obstruction", &R::obstruction),
             field("diagnostics", &R::diagnostics), field("methodology", &R::methodology),
             field("gpsSummary", &R::gps_summary), field("events", &R::events), field("speedTests", &R::speed_tests),
             field("speedAvgDownload", &R::speed_avg_download), field("speedAvgUpload", &R::speed_avg_upload),
             field("speedAvgLatency", &R::speed_avg_latency), field("pingRegions", &R::ping_regions),
             field("pingSummary", &R::ping_summary), field("hasGps", &R::has_gps),
             field("hasSpeedTests", &R::has_speed_tests), field("hasPing", &R::has_ping),
             field("hasChartLatency", &R::has_chart_latency), field("hasChartDropRate", &R::has_chart_drop_rate),
             field("hasChartPower", &R::has_chart_power), field("hasRouteMap", &R::has_route_map),
             field("hasObstructionFov", &R::has_obstruction_fov))
TALVO_SCHEMA(ReportImages, field("chartLatency", &R::chart_latency), field("chartDropRate", &R::chart_drop_rate),
             field("chartPower", &R::chart_power), field("routeMap", &R::route_map),
             field("obstructionFov", &R::obstruction_fov))

#undef TALVO_SCHEMA

template <class R>
Result<R> decode_whole(const Json& v) {
  // Starts from an empty record and hands it out only on success, so a caller of the Result forms
  // never sees a half-filled one.
  R out{};
  if (auto m = decode_record(v, out)) return fail(*m);
  return out;
}

}  // namespace

// Unlike the Result forms below, these two fill the caller's object directly: after a message it
// may be partly written, and optionals absent from the JSON keep what it held before.
std::optional<std::string> decode_value(const Json& v, ReportPayload& out) { return decode_record(v, out); }
std::optional<std::string> decode_value(const Json& v, ReportImages& out) { return decode_record(v, out); }

Result<ReportPayload> decode_report_payload(const Json& v) { return decode_whole<ReportPayload>(v); }
Result<ReportImages> decode_report_images(const Json& v) { return decode_whole<ReportImages>(v); }

// Takes the payload by value because emission empties it. A caller that passes an lvalue keeps its
// own copy intact; one that is done with the payload can move it in and spare the copying of its
// texts.
OJson report_payload_to_template_inputs(ReportPayload payload) { return emit_record(payload); }

}  // namespace talvo::reports
