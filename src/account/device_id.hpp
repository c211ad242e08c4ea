#pragma once
// The identifier of this installation's machine, sent with support
// bundles: "TAL-" and 32 hex digits of a salted SHA-256 over two readings
// of the platform UUID, so that the UUID itself never leaves the machine.
#include <string>

namespace talvo::account {

inline constexpr const char* kDeviceIdSalt = "zeph4-hash-prefx9q";

// Never fails; blocks while the registry program runs (twice).
std::string compute_device_id();

// The two readings of one registry output, as fed to the digest.
std::string first_uuid_reading(const std::string& output);
std::string second_uuid_reading(const std::string& output);

}  // namespace talvo::account
