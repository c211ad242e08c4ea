#pragma once
// Byte and text helpers every layer shares: hexadecimal, SHA-256, UTF-8
// repair and checking, ASCII case folding and trimming.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talvo::common {

enum class HexCase { Lower, Upper };

// Two hex digits a byte, in order.
std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::Lower);

using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Bytes as UTF-8; each ill-formed sequence (its maximal prefix) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// True when every byte belongs to a well-formed UTF-8 sequence.
bool utf8_valid(std::string_view bytes);

// The character of `bytes` that starts at byte `at` (below the size): its
// code point and length. An ill-formed sequence is its maximal prefix, not
// valid, and reads as U+FFFD.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Char utf8_char_at(std::string_view bytes, std::size_t at);
// Every character of `bytes` in order, each ill-formed sequence as U+FFFD.
std::u32string utf8_code_points(std::string_view bytes);

// Without the ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii_space(std::string_view text);

// Only A-Z and a-z change; every other byte, UTF-8 included, stays.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace talvo::common
