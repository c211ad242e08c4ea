#pragma once
// The firmware survey: what the firmware of the dish and of the router
// offers, described from the device's own protobuf files (fetched by server
// reflection over the device's channel) or from the sets built into the
// program, with the answers of the read-only requests its name filter admits.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.pb.h>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device/schema.hpp"
#include "device/starlink.hpp"

namespace talvo::device {

inline constexpr auto kReflectionTimeout = std::chrono::seconds{10};
inline constexpr auto kSurveyCallTimeout = std::chrono::seconds{10};
inline constexpr auto kReportDeadline = std::chrono::seconds{120};
inline constexpr std::size_t kReflectionMaxFiles = 256;
inline constexpr std::string_view kDeviceServiceSymbol = "SpaceX.API.Device.Device";
inline constexpr std::string_view kRedacted = "[REDACTED]";

// ---- server reflection -----------------------------------------------------

// The one member of a reflection request.
struct ReflectionQuery {
  enum class Kind { FileByFilename, FileContainingSymbol };
  Kind kind = Kind::FileContainingSymbol;
  std::string name;
};

// One request and the first answer: the serialized files it carries
// (possibly none), or the reason.
Result<std::vector<std::string>> reflection_exchange(DeviceKind device, const ReflectionQuery& query,
                                                     std::chrono::milliseconds timeout = kReflectionTimeout);

struct ReflectedSchema {
  std::vector<google::protobuf::FileDescriptorProto> files;  // in name order
  std::string canonical;                                     // canonical_descriptor_set(files)
  std::shared_ptr<const DescriptorSchema> schema;
};

// Fetches the files defining the device's service and all they import.
Result<ReflectedSchema> reflect_device_schema(DeviceKind device,
                                              std::chrono::milliseconds timeout = kReflectionTimeout);

// ---- the survey ------------------------------------------------------------

struct DeviceSchema {
  std::string fingerprint;  // 12 lower-case hex digits
  std::shared_ptr<const DescriptorSchema> schema;
  bool reflected = false;
};

// Bounds of one survey; tests shorten them and bring their own clock.
struct SurveyLimits {
  std::chrono::milliseconds report_deadline = kReportDeadline;
  std::chrono::milliseconds call_timeout = kSurveyCallTimeout;
  std::chrono::milliseconds reflection_timeout = kReflectionTimeout;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

Json build_firmware_report(bool dish, bool router, const SurveyLimits& limits = {});

// The reflected schema cached for (device, version) when there is one, else
// a fresh reflection, else the built-in set.
std::shared_ptr<const DeviceSchema> resolve_device_schema(
    DeviceKind device, const std::optional<std::string>& version,
    std::chrono::milliseconds reflection_timeout = kReflectionTimeout);

// Members of the choice `request` of SpaceX.API.Device.Request, in
// declaration order; none when the pool lacks the message.
std::vector<std::string> request_member_names(const google::protobuf::DescriptorPool& pool);

// One request with an empty body: the answer's JSON text or a reason.
Result<std::string> survey_handle_call(const DescriptorSchema& schema, DeviceKind device, std::string_view name,
                                       std::chrono::milliseconds timeout = kSurveyCallTimeout);

// First 12 hex digits of the SHA-256 of `bytes`.
std::string schema_fingerprint(std::string_view bytes);

// The shape of a value without its values.
Json answer_skeleton(const Json& value);

// How the name filter treats a request on a device.
enum class SurveyMode { Skip, Full, Structure };
SurveyMode survey_mode(DeviceKind device, std::string_view name);

// The value with every member whose name marks a secret (passwords,
// passphrases, keys, tokens) replaced by "[REDACTED]", at any depth.
Json redact_secrets(const Json& value);
bool is_secret_member_name(std::string_view name);

// Forgets every cached schema (tests).
void clear_schema_cache();

}  // namespace talvo::device
