#pragma once
// NMEA 0183 sentences (RMC and GGA from the GP and GN talkers) and gpsd TPV
// reports, turned into one position record for the rest of the program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace talvo::location {

// One accepted RMC or GGA sentence.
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

// One external position, the payload of "gps:external".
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
};

// The fix's JSON object, members in declared order, absent values null.
OJson gps_fix_json(const GpsFix& fix);

// "$...*hh" whose XOR of the body matches the hex checksum.
bool nmea_checksum_ok(std::string_view sentence);

// A reading of an RMC or GGA sentence with a good checksum; nullopt for
// every other sentence and for a positioned one with unreadable coordinates.
std::optional<NmeaReading> parse_nmea_sentence(std::string_view sentence);

// The newest RMC and GGA readings of one reader combined into a fix; nullopt
// while neither holds a position.
std::optional<GpsFix> merge_nmea_fix(const std::optional<NmeaReading>& rmc, const std::optional<NmeaReading>& gga,
                                     std::string_view raw_sentence, std::string_view source_type);

// A fix from one gpsd report line; nullopt unless it is a TPV report with
// numeric lat and lon.
std::optional<GpsFix> parse_gpsd_report(std::string_view line);

}  // namespace talvo::location
