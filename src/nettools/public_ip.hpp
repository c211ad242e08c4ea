#pragma once
// The address under which this connection is seen on the internet, from
// the public-IP service's JSON document; asked afresh on every call.
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::nettools {

struct PublicIpInfo {
  std::string ip;       // "—" when the answer has no text "ip"
  std::string country;  // two-letter code, or empty
  std::string city;
  std::string org;
};

// One GET of the service (env::Service::PublicIpService), at most 10 s in
// all. Failures: "Failed to build HTTP client: {}", "Request failed: {}",
// "Failed to parse response: {}". Blocking.
Result<PublicIpInfo> lookup_public_ip();
// The same against another service root ("/json" is appended).
Result<PublicIpInfo> lookup_public_ip(std::string_view base_url);

OJson to_json(const PublicIpInfo& info);

}  // namespace talvo::nettools
