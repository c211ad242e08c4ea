#pragma once
// The one check of a position wherever it enters the program: typed in,
// read from an NMEA or gpsd source, or reported by the dish. A value outside
// these bounds is a fault of its source, never a place.
#include <optional>
#include <string>

namespace talvo::common {

inline constexpr double kLatitudeMaxDeg = 90.0;
inline constexpr double kLongitudeMaxDeg = 180.0;
// Below the lowest dry land to well above any aircraft that carries a dish.
inline constexpr double kAltitudeMinM = -1'000.0;
inline constexpr double kAltitudeMaxM = 100'000.0;

// nullopt when every given part is a finite value within its bounds, else
// the message of the first that is not ("Latitude must be between -90 and
// 90", "Longitude must be between -180 and 180", "Altitude must be between
// -1000 and 100000 m"). An absent part is not checked.
std::optional<std::string> position_error(std::optional<double> latitude, std::optional<double> longitude,
                                          std::optional<double> altitude = std::nullopt);

}  // namespace talvo::common
