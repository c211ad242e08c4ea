// The output of traceroute, with either exit status.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nettools/traceroute.hpp"

using namespace talvo::nettools;

// Splits the input at its first NUL into standard output and error text, the latter empty without
// a NUL; an even input size means success, an odd one exit code 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto cut = text.find('\0');
  talvo::common::CommandOutput out;
  out.stdout_text = text.substr(0, cut);
  out.stderr_text = cut == std::string::npos ? "" : text.substr(cut + 1);
  out.success = size % 2 == 0;
  out.code = out.success ? 0 : 1;
  (void)traceroute_result_from_output(out);
  return 0;
}
