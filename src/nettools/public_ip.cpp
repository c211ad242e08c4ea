#include "nettools/public_ip.hpp"

#include <chrono>

#include "common/env.hpp"
#include "common/http.hpp"

namespace talvo::nettools {
namespace {

constexpr std::chrono::milliseconds kTotalTimeout{10'000};
constexpr long kMaxRedirects = 10;
constexpr std::string_view kDocumentPath = "/json";
constexpr const char* kNoIp = "\u2014";  // the em dash the pages show for "unknown"

std::string text_member(const Json& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

Result<PublicIpInfo> lookup_public_ip() { return lookup_public_ip(env::url(env::Service::PublicIpService)); }

Result<PublicIpInfo> lookup_public_ip(std::string_view base_url) {
  const std::string url = common::service_url(base_url, kDocumentPath);
  common::HttpOptions options;
  options.timeout = kTotalTimeout;
  options.max_redirects = kMaxRedirects;
  options.accept_encoding = true;
  const common::HttpResult r = common::http_get(url, options);
  switch (r.failure) {
    case common::HttpFailure::None:
      break;
    case common::HttpFailure::Build:
      return fail("Failed to build HTTP client: " + r.reason);
    // A body cut short arrived as a response, but could not be read whole.
    case common::HttpFailure::Read:
      return fail("Failed to parse response: " + r.reason);
    case common::HttpFailure::Timeout:
    case common::HttpFailure::Send:
      return fail("Request failed: " + r.reason);
  }
  const std::string& body = r.body;

  // The status is not looked at: the service's error answers are JSON too.
  auto parsed = json::parse(body);
  if (!parsed) return fail("Failed to parse response: " + parsed.error());

  PublicIpInfo info;
  const Json& v = *parsed;
  // An answer without a text "ip" (the service's rate-limit notice, say) is
  // still an answer: the address is shown as unknown.
  info.ip = text_member(v, "ip");
  if (!v.is_object() || !v.contains("ip") || !v.at("ip").is_string()) info.ip = kNoIp;
  info.country = text_member(v, "country");
  info.city = text_member(v, "city");
  info.org = text_member(v, "org");
  return info;
}

OJson to_json(const PublicIpInfo& info) {
  OJson o = OJson::object();
  o["ip"] = info.ip;
  o["country"] = info.country;
  o["city"] = info.city;
  o["org"] = info.org;
  return o;
}

}  // namespace talvo::nettools
