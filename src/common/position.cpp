/*
 * Tests latitude, longitude and altitude in turn and stops at the first bad one: 95 with 200
 * reports only the latitude.
 */
#include "common/position.hpp"

#include <cmath>

namespace talvo::common {

std::optional<std::string> position_error(std::optional<double> latitude, std::optional<double> longitude,
                                          std::optional<double> altitude) {
  // NaN compares false with any bound, so isfinite must catch it; exactly 90 passes.
  if (latitude && (!std::isfinite(*latitude) || std::fabs(*latitude) > kLatitudeMaxDeg))
    return "Latitude must be between -90 and 90";
  if (longitude && (!std::isfinite(*longitude) || std::fabs(*longitude) > kLongitudeMaxDeg))
    return "Longitude must be between -180 and 180";
  if (altitude && (!std::isfinite(*altitude) || *altitude < kAltitudeMinM || *altitude > kAltitudeMaxM))
    return "Altitude must be between -1000 and 100000 m";
  return std::nullopt;
}

}  // namespace talvo::common
