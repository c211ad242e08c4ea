/*
 * Cleans, checks and classifies the targets that users type, in that order: normalize_target
 * returns a view, is_valid_target judges it, and target_address_family tells address literals from
 * names.
 */
#include "nettools/utils.hpp"

#include <arpa/inet.h>

#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nettools/text.hpp"

namespace talvo::nettools {
namespace {

constexpr std::size_t kMaxTargetBytes = 253;
constexpr std::size_t kMaxIpv4Chars = 15;

}  // namespace

std::string_view normalize_target(std::string_view text) {
  std::string_view t = trim_unicode(text);
  // Only the outer pair goes, and nothing is trimmed inside it: "[]" becomes empty and "[ ::1 ]"
  // keeps its spaces, so is_valid_target refuses both.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return t.substr(1, t.size() - 2);
  return t;
}

bool is_valid_target(std::string_view target) {
  if (target.empty() || target.size() > kMaxTargetBytes) return false;
  // Every tool hands the target to its program as one argument; a leading
  // dash would make the program read it as an option.
  if (target.front() == '-') return false;
  const auto* s = reinterpret_cast<const uint8_t*>(target.data());
  const auto len = static_cast<int32_t>(target.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8.
    if (c < 0) return false;
    if (c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric_char(c)) continue;
    return false;
  }
  return true;
}

TargetKind target_address_family(std::string_view target) {
  std::string text(target);
  // inet_pton stops at the first NUL, so "::1" followed by a NUL and more text would otherwise
  // pass as an IPv6 literal.
  if (text.find('\0') != std::string::npos) return TargetKind::HostName;
  unsigned char buf[16];
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return TargetKind::Ipv6;
  if (text.size() <= kMaxIpv4Chars && ::inet_pton(AF_INET, text.c_str(), buf) == 1) return TargetKind::Ipv4;
  return TargetKind::HostName;
}

}  // namespace talvo::nettools
