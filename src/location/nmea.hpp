#pragma once
// NMEA 0183 sentences (RMC and GGA from the GP and GN talkers) and gpsd TPV
// reports, turned into one position record for the rest of the program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace talvo::location {

// One accepted RMC or GGA sentence. It has a position only when the
// receiver says the position is its fix: a void RMC, an RMC of a simulator
// or without a valid mode, and a GGA of quality 0 or of a simulator (8)
// carry their time and no position.
struct NmeaReading {
  std::optional<double> latitude;   // degrees, south negative
  std::optional<double> longitude;  // degrees, west negative
  std::optional<double> altitude;   // metres
  std::optional<double> speed_knots;
  std::optional<double> heading;  // track made good, degrees
  std::optional<double> hdop;
  std::string raw_sentence;             // trimmed
  std::optional<std::string> utc_time;  // "hh:mm:ss"
  std::optional<std::uint32_t> satellites;
  std::optional<std::uint32_t> fix_quality;
};

// One external position, the payload of "gps:external". A reader whose
// receiver has no fix sends one without a position (`has_position` false,
// latitude and longitude written as null): from then on until the next fix,
// nothing may take the last position for the current one.
struct GpsFix {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;
  std::optional<double> speed_knots;
  std::optional<double> heading;
  std::optional<std::uint32_t> satellites;
  std::optional<std::uint32_t> fix_quality;
  std::optional<double> hdop;
  std::optional<std::string> utc_time;
  std::string raw_sentence;
  std::string source_type;  // "nmea_tcp", "nmea_udp", "serial" or "gpsd"
  bool has_position = true;
};

// The fix's JSON object, members in declared order, absent values null.
OJson gps_fix_json(const GpsFix& fix);

// "$...*hh" whose XOR of the body matches the hex checksum.
bool nmea_checksum_ok(std::string_view sentence);

// A reading of an RMC or GGA sentence with a good checksum; nullopt for
// every other sentence and for a positioned one with unreadable coordinates.
std::optional<NmeaReading> parse_nmea_sentence(std::string_view sentence);

enum class NmeaKind { Rmc, Gga };

// The fix of the sentence just read (the reading of kind `newest`) with the
// last reading of the other kind. The two describe one moment only when
// their UTC times are equal: then they are merged, and when either says the
// receiver has no fix the moment has none. Otherwise the fix holds the newest
// reading's own fields and time alone. Nullopt when the newest slot is empty.
std::optional<GpsFix> merge_nmea_fix(const std::optional<NmeaReading>& rmc, const std::optional<NmeaReading>& gga,
                                     NmeaKind newest, std::string_view source_type);

// A fix from one gpsd report line: a TPV report with numeric lat and lon,
// or one without a position when the report says there is no fix (mode 0
// or 1, or a simulated fix); nullopt for every other line.
std::optional<GpsFix> parse_gpsd_report(std::string_view line);

// The sentence in one line of a byte stream: from its last "$" (a line may
// begin with noise, or with a sentence torn on the wire before a whole
// one), trimmed; nullopt when the line holds no "$".
std::optional<std::string_view> sentence_in_line(std::string_view line);

}  // namespace talvo::location
