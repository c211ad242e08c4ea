#pragma once

#include <chrono>

#include <grpcpp/grpcpp.h>

#include "device/starlink.hpp"

namespace talvo::test {

// Waits until the cached channel to `device` has connected to its fake, so
// that a test's first call does not carry the connection's set-up inside
// its own time-out: under load or the thread sanitizer that set-up alone
// can outlast a short limit. False when it did not connect within `limit`.
inline bool wait_until_connected(device::DeviceKind device, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return device::get_device_channel(device)->WaitForConnected(std::chrono::system_clock::now() + limit);
}

}  // namespace talvo::test
