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
