/*
 * Turns bytes into hex, SHA-256 digests and checked or repaired UTF-8, and trims or recases ASCII
 * text. The functions share no state. The UTF-8 ones step with ICU's U8_NEXT, which moves the
 * index past at least one byte and yields a negative code point for an ill-formed sequence, so
 * their loops advance even on bad input.
 */
#include "common/text.hpp"

#include <openssl/evp.h>
#include <unicode/utf8.h>

namespace talvo::common {

std::string hex_encode(std::string_view bytes, HexCase letters) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed: without this, byte 0xE9 could index before the table. As unsigned it
    // gives 14 and 9, "e9".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest d = sha256(bytes);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto len = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    // ICU's U8_NEXT stops an ill-formed sequence after its maximal valid
    // prefix, which is the standard's recommended replacement unit.
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      // Well-formed sequences are copied from the input, not encoded again.
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

bool utf8_valid(std::string_view bytes) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto len = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

// The bytes E2 82 41 read at 0 give length 2 and valid false; the next call, at 2, reads 'A'. The
// flag tells a replaced sequence from a U+FFFD really present in the input.
Utf8Char utf8_char_at(std::string_view bytes, std::size_t at) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto len = static_cast<int32_t>(bytes.size());
  auto i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(s, i, len, c);
  const auto length = static_cast<std::size_t>(i) - at;
  if (c < 0) return Utf8Char{U'\uFFFD', length, false};
  return Utf8Char{static_cast<char32_t>(c), length, true};
}

std::u32string utf8_code_points(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so this is an upper bound.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = utf8_char_at(bytes, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

// The result views the caller's storage and must not outlive it.
std::string_view trim_ascii_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Plain range tests keep the result independent of the process's locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace talvo::common
