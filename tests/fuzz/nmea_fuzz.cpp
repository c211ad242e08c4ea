// GPS input: NMEA sentences from a serial port or a UDP datagram, and the
// reports of a GPS daemon.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "location/nmea.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)talvo::location::parse_nmea_sentence(text);
  (void)talvo::location::parse_gpsd_report(text);
  return 0;
}
