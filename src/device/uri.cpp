/*
 * Splits an address into scheme, host and optional port, giving nullopt at the first rule it
 * breaks. parse_uri checks characters and percent escapes over the whole text before cutting it,
 * so a bad path or query fails the address although neither is kept. host_port joins host and port
 * again.
 */
#include "device/uri.hpp"

#include <cctype>
#include <string_view>

namespace talvo::device {
namespace {

bool is_uri_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
  return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_percent_escapes(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the text: "%4" at the end fails here before s[i + 2] is read.
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return false;
  }
  return true;
}

}  // namespace

std::string Uri::host_port() const {
  std::string p = port ? *port : (scheme == "https" ? "443" : "80");
  return host + ":" + p;
}

std::optional<Uri> parse_uri(const std::string& text) {
  for (unsigned char c : text)
    if (!is_uri_char(c)) return std::nullopt;
  if (!valid_percent_escapes(text)) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  Uri uri;
  uri.scheme = text.substr(0, colon);
  for (unsigned char c : uri.scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  if (text.compare(colon + 1, 2, "//") != 0) return std::nullopt;
  const std::size_t start = colon + 3;
  const std::size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    uri.host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      uri.port = rest.substr(1);
    }
  } else {
    // Bracketed literals are split above because their own colons would mislead this search.
    // Without a colon pc is npos and host takes the whole authority.
    const auto pc = authority.rfind(':');
    uri.host = authority.substr(0, pc);
    if (pc != std::string::npos) uri.port = authority.substr(pc + 1);
    if (uri.host.find_first_of("[]") != std::string::npos) return std::nullopt;
  }
  if (uri.port) {
    for (unsigned char c : *uri.port)
      if (!std::isdigit(c)) return std::nullopt;
    if (uri.port->empty()) uri.port.reset();
  }
  if (uri.host.empty()) return std::nullopt;
  return uri;
}

}  // namespace talvo::device
