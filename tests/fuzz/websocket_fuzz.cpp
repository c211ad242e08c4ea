// The WebSocket reader of the browser bridge, fed the bytes a client could
// send after the upgrade.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/serve.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  std::size_t sent = 0;
  talvo::host::serve::read_websocket(
      [&](char* out, std::size_t n) {
        if (size - at < n) return false;
        std::memcpy(out, data + at, n);
        at += n;
        return true;
      },
      [&](unsigned char, std::string_view payload) { sent += payload.size(); },
      [&](std::string message) { sent += message.size(); });
  return 0;
}
