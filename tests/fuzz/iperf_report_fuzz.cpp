// The throughput tool's JSON report as the child program printed it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nettools/iperf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto report = talvo::nettools::parse_iperf_report(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)report;
  return 0;
}
