#pragma once
// NMEA sentences written for the tests: a body with its checksum, degrees as
// receivers write them, and RMC and GGA sentences of a receiver that drives
// north at 14 m/s, one position per second.
#include <cmath>
#include <cstdio>
#include <string>

namespace talvo::location::nmea_text {

// Appends the right checksum to a body written without one.
inline std::string sentence(const std::string& body) {
  unsigned char x = 0;
  for (char c : body) x ^= static_cast<unsigned char>(c);
  char sum[3];
  std::snprintf(sum, sizeof sum, "%02X", x);
  return "$" + body + "*" + sum;
}

// Degrees as NMEA writes them: (d)ddmm.mmmm and the hemisphere letter.
inline std::string nmea_degrees(double value, int degree_digits, char positive, char negative) {
  const double a = std::fabs(value);
  const double whole = std::floor(a);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%0*d%07.4f,%c", degree_digits, static_cast<int>(whole), (a - whole) * 60.0,
                value < 0 ? negative : positive);
  return buf;
}

// Where the receiver is in second `s` of the drive (from 12:00:00 UTC).
inline constexpr double kDriveStartLat = 48.1;
inline constexpr double kDriveLon = 11.5;
inline constexpr double kMetresPerDegree = 111'320;
inline constexpr double kDriveSpeedMps = 14;
inline double drive_lat(int s) { return kDriveStartLat + s * kDriveSpeedMps / kMetresPerDegree; }

inline std::string drive_hms(int s, const char* sep = "") {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%s%02d%s%02d", 12 + s / 3600, sep, s / 60 % 60, sep, s % 60);
  return buf;
}

// An RMC of second `s`: status "A" places it, anything else is void; `mode`
// is the NMEA 2.3 mode indicator.
inline std::string drive_rmc(int s, char status = 'A', char mode = 'A') {
  const std::string place =
      status == 'A' ? nmea_degrees(drive_lat(s), 2, 'N', 'S') + "," + nmea_degrees(kDriveLon, 3, 'E', 'W') + ",27.2,0.0"
                    : ",,,,,";
  return sentence("GPRMC," + drive_hms(s) + ".00," + status + "," + place + ",010124,,," + mode);
}

// A GGA of second `s` with its quality; quality 0 carries no position, as
// receivers send it.
inline std::string drive_gga(int s, int quality = 1) {
  const std::string place =
      quality == 0 ? ",,," : nmea_degrees(drive_lat(s), 2, 'N', 'S') + "," + nmea_degrees(kDriveLon, 3, 'E', 'W');
  return sentence("GPGGA," + drive_hms(s) + ".00," + place + "," + std::to_string(quality) + ",09,0.9," +
                  (quality == 0 ? "" : "512.0") + ",M,47.0,M,,");
}

}  // namespace talvo::location::nmea_text
