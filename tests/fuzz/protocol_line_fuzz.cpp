// The protocol lines of the headless driver and the bridge: decoding a call,
// salvaging the id of a line that does not parse and reading host members
// of any kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/bridge.hpp"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = host::bridge::parse_call(text, "main");
  if (call) (void)json::dump(host::bridge::answer_message(call->id, common::Answer::success(call->call.payload)));
  if (auto id = host::bridge::salvage_id(text)) (void)json::dump(*id);
  auto msg = json::parse(text);
  if (!msg || !msg->is_object()) return 0;
  for (const char* key : {"host", "window", "id", "button", "cmd"})
    (void)host::bridge::member_or(*msg, key, std::string());
  for (const char* key : {"x", "y", "width", "height"}) (void)host::bridge::member_or(*msg, key, 0.0);
  (void)host::bridge::member_or(*msg, "released", true);
  return 0;
}
