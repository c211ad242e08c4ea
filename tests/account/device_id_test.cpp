/*
 * Pins how the device id is derived from the text of the ioreg program. The two readings of its
 * UUID line are checked alone first, then the id that hashes the salt and both readings, with a
 * fake ioreg put on PATH, and last the command as the headless program answers it.
 */
#include "account/device_id.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <regex>

#include "support/test_support.hpp"

namespace talvo::account {
namespace {

// Works the id out independently of the code under test: SHA-256 of the material, of which the
// first 16 of 32 bytes become 32 lowercase hex digits after "TAL-".
std::string expected_id(const std::string& material) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
  unsigned int len = 0;
  EVP_Digest(material.data(), material.size(), d.data(), &len, EVP_sha256(), nullptr);
  std::string out = "TAL-";
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", d[static_cast<std::size_t>(i)]);
    out += hex;
  }
  return out;
}

// The readings part ways on odd lines: for "A=B" the first gives B and the second A; without an
// equals sign, or with bytes that are not UTF-8, the first still gives text and the second is
// empty.
TEST(DeviceId, ReadingsOfTheRegistryLine) {
  struct Case {
    std::string output;
    std::string first;
    std::string second;
  } cases[] = {
      {"+-o J316sAP\n    | \"IOPlatformUUID\" = \"ABC\"\n", "ABC", "ABC"},
      {"  \"IOPlatformUUID\" = \"A=B\"\n", "B", "A"},
      {"  \"IOPlatformUUID\" novalue\n", "IOPlatformUUID\" novalue", ""},
      {"no uuid here\n", "", ""},
      {std::string("  \"IOPlatformUUID\" = \"\xff\"\n"), "\xff", ""},
      // Shaped like UTF-8 but ill-formed: an overlong "/", a surrogate and a value past U+10FFFF.
      {std::string("  \"IOPlatformUUID\" = \"\xc0\xaf\"\n"), "\xc0\xaf", ""},
      {std::string("  \"IOPlatformUUID\" = \"\xed\xa0\x80\"\n"), "\xed\xa0\x80", ""},
      {std::string("  \"IOPlatformUUID\" = \"\xf4\x90\x80\x80\"\n"), "\xf4\x90\x80\x80", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(first_uuid_reading(c.output), c.first);
    EXPECT_EQ(second_uuid_reading(c.output), c.second);
  }
}

TEST(DeviceId, DigestOfSaltAndBothReadingsFromTheRegistryProgram) {
  test::TempDir bin;
  test::write_file(bin / "ioreg", "#!/bin/sh\necho '+-o Root'\necho '    | \"IOPlatformUUID\" = \"ABC\"'\n");
  chmod((bin / "ioreg").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // The fake's directory goes in front of the old PATH, so a search meets it before a real ioreg.
  test::ScopedEnv env("PATH", bin.path().string() + ":" + (path ? path : ""));
  const std::string id = compute_device_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("^TAL-[0-9a-f]{32}$"))) << id;
  EXPECT_EQ(id, expected_id(std::string(kDeviceIdSalt) + "ABC" + "ABC"));
  EXPECT_EQ(compute_device_id(), id);
  EXPECT_EQ(id.find("ABC"), std::string::npos);
}

TEST(DeviceId, HeadlessCommandAnswersPlainText) {
  test::Headless talvo;
  Json answer = talvo.call("get_device_id");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(std::regex_match(answer["value"].get<std::string>(), std::regex("^TAL-[0-9a-f]{32}$")));
}

}  // namespace
}  // namespace talvo::account
