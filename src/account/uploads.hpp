#pragma once
// Device identifier and upload commands of the shell, and the upload
// pattern they share with the firmware snapshot: check the payload, post it
// unchanged as JSON to the account service, and answer an UploadReply.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/dispatcher.hpp"

namespace talvo::account {

// get_device_id and the two uploads.
void register_upload_commands(common::CommandTable& table);

inline constexpr std::size_t kDiagnosticsLimitBytes = 5'242'880;
inline constexpr std::size_t kAnalyticsLimitBytes = 65'536;
inline constexpr std::size_t kFirmwareSnapshotLimitBytes = 1'048'576;

// nullopt when the payload may be sent, else the message for the user.
std::optional<std::string> check_upload_payload(const std::string& payload, std::size_t limit);

struct UploadSpec {
  std::size_t limit = 0;
  std::string path;                      // appended to the account service's URL
  std::optional<std::string> device_id;  // sent as X-Device-Id when set
  std::chrono::seconds timeout{30};
  std::string unreachable;  // "...({})"
  std::optional<std::string> status_400;
  std::string status_413;
  std::string status_429;
  std::string other_status;     // "...({})..."
  bool with_bundle_id = false;  // read bundleId from a 2xx body
};

// The UploadReply JSON text (members success, [bundleId,] error).
std::string upload(const std::string& payload, const UploadSpec& spec);
// Same, with the device identifier computed only after the payload passed.
std::string submit_diagnostics(const std::string& payload);
std::string submit_analytics(const std::string& payload);
std::string submit_firmware_snapshot(const std::string& payload);

}  // namespace talvo::account
