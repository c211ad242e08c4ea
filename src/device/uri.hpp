#pragma once
// The small part of URI syntax the device addresses need: a scheme, an
// authority with host and optional port, and a check that the text holds
// only characters a URI may hold.
#include <optional>
#include <string>

namespace talvo::device {

struct Uri {
  std::string scheme;
  std::string host;  // brackets kept for IPv6 literals
  std::optional<std::string> port;

  // "host:port", with the scheme's default port when none is given.
  std::string host_port() const;
};

// nullopt when the text is not a URI with an authority.
std::optional<Uri> parse_uri(const std::string& text);

}  // namespace talvo::device
