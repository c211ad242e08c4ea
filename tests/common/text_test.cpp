#include "common/text.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "common/fd.hpp"

namespace talvo::common {
namespace {

TEST(TextHelpers, HexAndDigestsMatchKnownValues) {
  struct Case {
    std::string bytes;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {std::string("\x00\x0f\xa0\xff", 4), "000fa0ff", "000FA0FF"},
      {"Zz", "5a7a", "5A7A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_encode(c.bytes), c.lower);
    EXPECT_EQ(hex_encode(c.bytes, HexCase::Upper), c.upper);
  }
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ascii_lower("ÄbC-1"), "Äbc-1");
  EXPECT_EQ(ascii_upper("äbC-1"), "äBC-1");
}

// The readers' lines (GPS, program output) come from outside: a broken or
// truncated sequence is repaired once, never passed on or doubled; read as
// characters, it is one U+FFFD in the same place.
TEST(TextHelpers, Utf8RepairAndCheck) {
  struct Case {
    std::string bytes;
    std::string repaired;
    bool valid;
    std::u32string chars;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", "", true, U""},
      {"$GPGGA,1", "$GPGGA,1", true, U"$GPGGA,1"},
      {"\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC", true, U"\u00E4\u20AC"},
      {"\xF0\x9F\x9B\xB0", "\xF0\x9F\x9B\xB0", true, U"\U0001F6F0"},
      {"a\xFF"
       "b",
       "a" + fffd + "b", false, U"a\uFFFDb"},
      {"a\xE2\x82", "a" + fffd, false, U"a\uFFFD"},                        // truncated at the end
      {"\xE2\x82x", fffd + "x", false, U"\uFFFDx"},                        // its maximal prefix, once
      {"\xED\xA0\x80", fffd + fffd + fffd, false, U"\uFFFD\uFFFD\uFFFD"},  // a surrogate is not UTF-8
      {"\xC0\xAF", fffd + fffd, false, U"\uFFFD\uFFFD"},                   // nor an overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.repaired) << hex_encode(c.bytes);
    EXPECT_EQ(utf8_valid(c.bytes), c.valid) << hex_encode(c.bytes);
    EXPECT_TRUE(utf8_code_points(c.bytes) == c.chars) << hex_encode(c.bytes);
  }
  // One character at a time: where the next one starts, and whether it is one.
  const Utf8Char euro = utf8_char_at("a\xE2\x82\xAC", 1);
  EXPECT_EQ(euro.code_point, U'\u20AC');
  EXPECT_EQ(euro.length, 3u);
  EXPECT_TRUE(euro.valid);
  const Utf8Char cut = utf8_char_at("\xE2\x82x", 0);
  EXPECT_EQ(cut.code_point, U'\uFFFD');
  EXPECT_EQ(cut.length, 2u);
  EXPECT_FALSE(cut.valid);
}

TEST(TextHelpers, TrimsAsciiSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\tvalue\r", "value"},
      {" a b ", "a b"},
      {"\v\fx\n", "x"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_ascii_space(c.text), c.trimmed) << hex_encode(c.text);
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FdHandle, ClosesOnceAndHandsOverOnMove) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  Fd kept(raw);
  EXPECT_EQ(kept.release(), raw);
  kept.reset();
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

}  // namespace
}  // namespace talvo::common
