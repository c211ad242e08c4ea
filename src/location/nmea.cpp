/*
 * Turns text from GPS receivers into GpsFix records by two routes. For NMEA, sentence_in_line cuts
 * a sentence out of a line, parse_nmea_sentence verifies and reads it, and merge_nmea_fix joins
 * the newest reading with the last one of the other kind. For gpsd, parse_gpsd_report goes from
 * one JSON line straight to a fix. Both routes keep "the receiver has no fix" (a record without a
 * position) apart from "unusable input" (nullopt). No state is kept between calls, so the two
 * readings for the merge come from the caller.
 */
#include "location/nmea.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "common/position.hpp"

namespace talvo::location {
namespace {

constexpr double kKnotsPerMetrePerSecond = 1.94384;
// Also the quality merge_nmea_fix reports when the refusal did not come from a GGA with a quality
// of its own.
constexpr std::uint32_t kGgaNoFix = 0;
constexpr std::uint32_t kGgaSimulator = 8;
// gpsd's TPV: modes 0 and 1 have no fix; status 8 is a simulated one.
constexpr std::uint64_t kGpsdFirstFixMode = 2;
constexpr std::uint64_t kGpsdSimulated = 8;

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Empty fields are kept, so field numbers stay fixed: "a,,b" gives "a", "" and "b". The result has
// at least one element, even for empty input, which lets parse_nmea_sentence read f[0] unchecked.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto pos = s.find(sep);
    out.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

// A whole field read as a finite decimal number; nullopt for empty, trailing
// junk, and the "nan" and "inf" spellings from_chars would accept.
std::optional<double> number(std::string_view field) {
  if (field.empty()) return std::nullopt;
  // from_chars does not take a leading plus. A lone "+" leaves an empty range, which it reports as
  // an error.
  if (field.front() == '+') field.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc{} || end != field.data() + field.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool digits_only(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The whole field must be an unsigned decimal: a minus sign, trailing characters or a value beyond
// 32 bits gives nullopt, not a wrapped number.
std::optional<std::uint32_t> unsigned_field(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return v;
}

// "ddmm.mmm" / "dddmm.mmm" with its hemisphere letter.
std::optional<double> coordinate(std::string_view value, std::string_view hemisphere) {
  if (value.empty() || hemisphere.empty()) return std::nullopt;
  auto dot = value.find('.');
  // The two digits before the dot belong to the minutes, so at least one more is needed for the
  // degrees.
  if (dot == std::string_view::npos || dot < 3) return std::nullopt;
  // Plain digits around the dot: no sign, no exponent, no spelled-out number.
  if (!digits_only(value.substr(0, dot)) || (dot + 1 < value.size() && !digits_only(value.substr(dot + 1))))
    return std::nullopt;
  // "4807.038" has its dot at 4: degrees "48", minutes "07.038", so 48 + 7.038 / 60 = 48.1173.
  // With "S" it becomes -48.1173.
  auto degrees = number(value.substr(0, dot - 2));
  auto minutes = number(value.substr(dot - 2));
  if (!degrees || !minutes) return std::nullopt;
  double v = *degrees + *minutes / 60.0;
  if (hemisphere == "S" || hemisphere == "W") v = -v;
  return v;
}

// Both coordinates must be present as well as within bounds; the altitude takes part only when the
// caller passes one.
bool on_the_globe(std::optional<double> lat, std::optional<double> lon, std::optional<double> alt = std::nullopt) {
  return lat && lon && !common::position_error(lat, lon, alt);
}

// "123519.00" becomes "12:35:19". The fraction is dropped, so merge_nmea_fix pairs readings by
// whole second.
std::optional<std::string> utc_time(std::string_view field) {
  if (field.size() < 6) return std::nullopt;
  std::string out;
  out.append(field.substr(0, 2)).append(":").append(field.substr(2, 2)).append(":").append(field.substr(4, 2));
  return out;
}

}  // namespace

OJson gps_fix_json(const GpsFix& fix) {
  OJson j = OJson::object();
  // Without a position the struct still holds its default 0, 0, which would read as a real place;
  // null is written in its stead.
  j["latitude"] = fix.has_position ? json::num_or_null<OJson>(fix.latitude) : OJson();
  j["longitude"] = fix.has_position ? json::num_or_null<OJson>(fix.longitude) : OJson();
  j["altitude"] = json::num_or_null<OJson>(fix.altitude);
  j["speed_knots"] = json::num_or_null<OJson>(fix.speed_knots);
  j["heading"] = json::num_or_null<OJson>(fix.heading);
  j["satellites"] = json::opt<OJson>(fix.satellites);
  j["fix_quality"] = json::opt<OJson>(fix.fix_quality);
  j["hdop"] = json::num_or_null<OJson>(fix.hdop);
  j["utc_time"] = json::opt<OJson>(fix.utc_time);
  j["raw_sentence"] = fix.raw_sentence;
  j["source_type"] = fix.source_type;
  return j;
}

bool nmea_checksum_ok(std::string_view sentence) {
  std::string_view s = trim(sentence);
  if (s.empty() || s.front() != '$') return false;
  s.remove_prefix(1);
  auto star = s.find('*');
  // Exactly one "*" may follow the "$"; parse_nmea_sentence relies on this when it cuts the body
  // at the first one.
  if (star == std::string_view::npos || s.find('*', star + 1) != std::string_view::npos) return false;
  std::string_view body = s.substr(0, star);
  std::string_view sum = trim(s.substr(star + 1));
  if (!sum.empty() && sum.front() == '+') sum.remove_prefix(1);
  if (sum.empty()) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(sum.data(), sum.data() + sum.size(), value, 16);
  // Two hex digits are the most that one XOR byte can need, so a value above 0xFF cannot match and
  // is refused.
  if (ec != std::errc{} || end != sum.data() + sum.size() || value > 0xFF) return false;
  unsigned char x = 0;
  // The XOR covers the characters between "$" and "*", both left out. For "$A*41" it is 0x41, the
  // code of "A", and the sentence passes.
  for (char c : body) x ^= static_cast<unsigned char>(c);
  return x == value;
}

std::optional<NmeaReading> parse_nmea_sentence(std::string_view sentence) {
  const std::string_view s = trim(sentence);
  if (!nmea_checksum_ok(s)) return std::nullopt;
  const std::string_view body = s.substr(1, s.find('*') - 1);
  const auto f = split(body, ',');
  const bool rmc = f[0] == "GPRMC" || f[0] == "GNRMC";
  const bool gga = f[0] == "GPGGA" || f[0] == "GNGGA";
  // Ten fields make every index up to f[9] valid for both kinds; the later RMC mode field has its
  // own size test.
  if ((!rmc && !gga) || f.size() < 10) return std::nullopt;

  NmeaReading r;
  r.raw_sentence = std::string(s);
  r.utc_time = utc_time(f[1]);
  if (rmc) {
    // Void, or (from NMEA 2.3 on) a mode saying "not valid" or "simulator":
    // only the time is known. An estimated (dead-reckoned) fix is a fix.
    const bool mode_refuses = f.size() > 12 && (f[12] == "N" || f[12] == "S");
    // The reading returned here has a time but no coordinates, which merge_nmea_fix takes as "no
    // fix". Nullopt would instead mean that the sentence told nothing.
    if (f[2] != "A" || mode_refuses) return r;
    r.latitude = coordinate(f[3], f[4]);
    r.longitude = coordinate(f[5], f[6]);
    if (!on_the_globe(r.latitude, r.longitude)) return std::nullopt;
    r.speed_knots = number(f[7]);
    r.heading = number(f[8]);
    return r;
  }
  const auto quality = unsigned_field(f[6]);
  if (quality && (*quality == kGgaNoFix || *quality == kGgaSimulator)) {
    // Keeping the quality lets the merged fix say whether it was 0 or 8.
    r.fix_quality = quality;
    return r;
  }
  r.latitude = coordinate(f[2], f[3]);
  r.longitude = coordinate(f[4], f[5]);
  if (!on_the_globe(r.latitude, r.longitude)) return std::nullopt;
  r.satellites = unsigned_field(f[7]);
  r.hdop = number(f[8]);
  r.altitude = number(f[9]);
  // Second check, now with the altitude: one that is out of bounds discards the whole sentence,
  // not just that field.
  if (!on_the_globe(r.latitude, r.longitude, r.altitude)) return std::nullopt;
  r.fix_quality = quality;
  return r;
}

std::optional<GpsFix> merge_nmea_fix(const std::optional<NmeaReading>& rmc, const std::optional<NmeaReading>& gga,
                                     NmeaKind newest, std::string_view source_type) {
  const std::optional<NmeaReading>& latest = newest == NmeaKind::Rmc ? rmc : gga;
  const std::optional<NmeaReading>& other = newest == NmeaKind::Rmc ? gga : rmc;
  if (!latest) return std::nullopt;
  // Paired with a reading of another second, a moving receiver's position
  // would carry that second's time, speed and course.
  const bool one_moment = other && latest->utc_time && other->utc_time == latest->utc_time;
  // Both slots hold a reading whenever they are taken.
  const NmeaReading* r = newest == NmeaKind::Rmc || one_moment ? &*rmc : nullptr;
  const NmeaReading* g = newest == NmeaKind::Gga || one_moment ? &*gga : nullptr;
  auto positioned = [](const NmeaReading* x) { return x && x->latitude && x->longitude; };

  GpsFix fix;
  fix.utc_time = latest->utc_time;
  fix.raw_sentence = latest->raw_sentence;
  fix.source_type = std::string(source_type);
  // One refusal outweighs the other sentence's position, because both speak of the same second.
  if ((r && !positioned(r)) || (g && !positioned(g))) {
    fix.has_position = false;
    // A GGA refused with quality 8 reports 8; a void RMC beside a GGA of quality 1 reports 0, not
    // 1.
    fix.fix_quality = g && !positioned(g) && g->fix_quality ? *g->fix_quality : kGgaNoFix;
    return fix;
  }
  // With both present the GGA's coordinates are used, so position, altitude and hdop come from the
  // same sentence.
  const NmeaReading* place = g ? g : r;
  fix.latitude = *place->latitude;
  fix.longitude = *place->longitude;
  if (g) {
    fix.altitude = g->altitude;
    fix.satellites = g->satellites;
    fix.fix_quality = g->fix_quality;
    fix.hdop = g->hdop;
  }
  if (r) {
    fix.speed_knots = r->speed_knots;
    fix.heading = r->heading;
  }
  return fix;
}

std::optional<std::string_view> sentence_in_line(std::string_view line) {
  // For "$GPG$GPRMC,..." the last "$" skips the torn start. The returned view points into the
  // line, which must outlive it.
  const auto dollar = line.rfind('$');
  if (dollar == std::string_view::npos) return std::nullopt;
  return trim(line.substr(dollar));
}

std::optional<GpsFix> parse_gpsd_report(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto cls = j.find("class");
  if (cls == j.end() || !cls->is_string() || cls->get<std::string>() != "TPV") return std::nullopt;
  auto lat = j.find("lat");
  auto lon = j.find("lon");
  // Only noted here; it is tested after the no-fix branch, since a report without a fix may lack
  // coordinates.
  const bool placed = lat != j.end() && lon != j.end() && lat->is_number() && lon->is_number();

  auto num = [&](const char* key) -> std::optional<double> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  };
  // Accepts non-negative integers, whether the parser stored them as signed or unsigned; negative
  // and fractional numbers count as absent.
  auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
  };

  GpsFix fix;
  if (auto t = j.find("time"); t != j.end() && t->is_string()) {
    const std::string text = t->get<std::string>();
    // In "2024-01-01T12:35:19.000Z" the time starts at index 11, giving "12:35:19". Nineteen
    // characters are needed to reach its end; shorter text is kept as it is.
    fix.utc_time = text.size() >= 19 ? text.substr(11, 8) : text;
  }
  fix.raw_sentence = std::string(line);
  fix.source_type = "gpsd";
  const auto mode = count("mode");
  const auto status = count("status");
  // The daemon may go on sending the last position with a mode saying it
  // is no longer a fix.
  if ((mode && *mode < kGpsdFirstFixMode) || (status && *status == kGpsdSimulated)) {
    fix.has_position = false;
    fix.fix_quality = 0;
    return fix;
  }
  if (!placed) return std::nullopt;
  fix.latitude = lat->get<double>();
  fix.longitude = lon->get<double>();
  // gpsd gives speed in metres per second: 10 becomes 19.4384 knots.
  if (auto speed = num("speed")) fix.speed_knots = *speed * kKnotsPerMetrePerSecond;
  // A report whose altitude is out of bounds is refused whole, as one
  // with a latitude out of bounds: its source cannot be trusted for either.
  if (auto alt = j.find("alt"); alt != j.end() && alt->is_number()) fix.altitude = alt->get<double>();
  if (common::position_error(fix.latitude, fix.longitude, fix.altitude)) return std::nullopt;
  fix.heading = num("track");
  if (auto n = count("nSat")) {
    // Clamped before narrowing, as a count beyond 32 bits would otherwise wrap to a small one.
    fix.satellites = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
  }
  // Modes below 2 have already returned, so a mode here means a fix. Without one the quality stays
  // empty.
  if (mode) fix.fix_quality = 1;
  fix.hdop = num("hdop");
  return fix;
}

}  // namespace talvo::location
