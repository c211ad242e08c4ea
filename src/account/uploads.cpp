/*
 * Checks a payload, posts it to the account service and folds the outcome into one JSON reply
 * text. The three submit functions differ in the UploadSpec they fill in, while upload does the
 * sending and picks the message for a failure or status from that spec. Failures travel inside the
 * reply, so the commands registered at the end answer success even when an upload failed; a caller
 * has to look at the reply's success member.
 */
#include "account/uploads.hpp"

#include "account/device_id.hpp"
#include "common/env.hpp"
#include "common/http.hpp"
#include "common/json.hpp"

namespace talvo::account {

using common::Answer;
using common::Args;
using common::CommandTable;
namespace {

// Replaces the first "{}" only and returns a pattern without one unchanged: "Server returned an
// error ({})." with "503" gives "Server returned an error (503)."
std::string fill(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The error member is present in both cases, null on success; bundleId appears only when the spec
// asks for it, and is then null if no identifier is known.
std::string reply(const UploadSpec& spec, bool success, const std::optional<std::string>& bundle_id,
                  const std::optional<std::string>& error) {
  OJson r;
  r["success"] = success;
  if (spec.with_bundle_id) r["bundleId"] = bundle_id ? OJson(*bundle_id) : OJson(nullptr);
  r["error"] = error ? OJson(*error) : OJson(nullptr);
  return json::dump(r);
}

}  // namespace

// The size is tested before the syntax, so an oversized payload is never parsed. The limit itself
// still passes: with 65536, a payload of 65536 bytes is accepted and one of 65537 refused.
std::optional<std::string> check_upload_payload(const std::string& payload, std::size_t limit) {
  if (payload.empty()) return "Payload is empty";
  if (payload.size() > limit)
    return "Payload too large (" + std::to_string(payload.size()) + " bytes, max " + std::to_string(limit) + ")";
  // Only the syntax is tested; a bare number or string passes as well as an object.
  if (!nlohmann::json::accept(payload)) return "Payload is not valid JSON";
  return std::nullopt;
}

std::string upload(const std::string& payload, const UploadSpec& spec) {
  if (auto bad = check_upload_payload(payload, spec.limit)) return reply(spec, false, std::nullopt, *bad);
  const std::string url = env::url(env::Service::AccountService) + spec.path;
  common::HttpOptions options;
  options.timeout = spec.timeout;
  options.headers.emplace_back("Content-Type: application/json");
  if (spec.device_id) options.headers.push_back("X-Device-Id: " + *spec.device_id);
  const common::HttpResult r = common::http_post(url, payload, options);
  if (r.failure == common::HttpFailure::Build)
    return reply(spec, false, std::nullopt, "Failed to build HTTP client: " + r.reason);
  const long status = r.status;
  const std::string& body = r.body;
  // With a status other than 0 the status decides below, even if the transfer also reported a
  // failure.
  if (r.failure != common::HttpFailure::None && status == 0)
    return reply(spec, false, std::nullopt, fill(spec.unreachable, r.reason));
  if (status >= 200 && status <= 299) {
    std::optional<std::string> bundle_id;
    if (spec.with_bundle_id) {
      // The upload has already succeeded here, so a body that is not JSON, or has no string
      // bundleId, only leaves the identifier null.
      auto parsed = json::parse(body);
      if (parsed.ok() && parsed.value().is_object()) {
        auto it = parsed.value().find("bundleId");
        if (it != parsed.value().end() && it->is_string()) bundle_id = it->get<std::string>();
      }
    }
    return reply(spec, true, bundle_id, std::nullopt);
  }
  // Without a status_400 text a 400 falls through to other_status, as redirects and server errors
  // do.
  if (status == 400 && spec.status_400) return reply(spec, false, std::nullopt, *spec.status_400);
  if (status == 413) return reply(spec, false, std::nullopt, spec.status_413);
  if (status == 429) return reply(spec, false, std::nullopt, spec.status_429);
  return reply(spec, false, std::nullopt, fill(spec.other_status, std::to_string(status)));
}

std::string submit_diagnostics(const std::string& payload) {
  UploadSpec spec;
  spec.limit = kDiagnosticsLimitBytes;
  spec.path = "/diagnostics/submit";
  spec.unreachable = "Could not reach the server. Check your internet connection and try again. ({})";
  spec.status_413 = "Diagnostics bundle is too large to submit.";
  spec.status_429 = "Too many submissions. Please wait a few minutes and try again.";
  spec.other_status = "Server returned an error ({}). Please try again later.";
  spec.with_bundle_id = true;
  // upload repeats this check; it runs here first so that a refused payload costs no device
  // identifier.
  if (auto bad = check_upload_payload(payload, spec.limit)) return reply(spec, false, std::nullopt, *bad);
  spec.device_id = compute_device_id();
  return upload(payload, spec);
}

std::string submit_analytics(const std::string& payload) {
  UploadSpec spec;
  spec.limit = kAnalyticsLimitBytes;
  spec.path = "/analytics/ingest";
  spec.unreachable = "Could not reach the server. ({})";
  spec.status_413 = "Analytics payload is too large.";
  spec.status_429 = "Too many submissions. Please wait and try again.";
  spec.other_status = "Server returned an error ({}).";
  return upload(payload, spec);
}

std::string submit_firmware_snapshot(const std::string& payload) {
  UploadSpec spec;
  spec.limit = kFirmwareSnapshotLimitBytes;
  spec.path = "/firmware/snapshot";
  spec.timeout = std::chrono::seconds{60};
  spec.unreachable = "Could not reach the server. ({})";
  spec.status_400 = "Invalid firmware snapshot payload.";
  spec.status_413 = "Firmware snapshot payload is too large.";
  spec.status_429 = "Too many submissions. Please wait and try again.";
  spec.other_status = "Server returned an error ({}).";
  return upload(payload, spec);
}

// The uploads hold their thread until the service answers or the timeout ends, hence add_async for
// them.
void register_upload_commands(CommandTable& t) {
  t.add_sync("get_device_id", common::params(), []() { return Answer::success(compute_device_id()); });
  t.add_async("submit_diagnostics", common::params(common::req<std::string>("payload")),
              [](std::string payload) { return Answer::success(submit_diagnostics(payload)); });
  t.add_async("submit_analytics", common::params(common::req<std::string>("payload")),
              [](std::string payload) { return Answer::success(submit_analytics(payload)); });
}

}  // namespace talvo::account
