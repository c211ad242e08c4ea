// The report's payload and images as a page sends them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reports/decode.hpp"

// Parses the input as JSON and gives the whole value to both decoders, then does the same with its
// "payload" and "images" members, so bare and wrapped values both reach them. Input that does not
// parse ends early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = talvo::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  (void)talvo::reports::decode_report_payload(*parsed);
  (void)talvo::reports::decode_report_images(*parsed);
  if (parsed->is_object()) {
    for (const char* key : {"payload", "images"})
      if (auto it = parsed->find(key); it != parsed->end()) {
        (void)talvo::reports::decode_report_payload(*it);
        (void)talvo::reports::decode_report_images(*it);
      }
  }
  return 0;
}
