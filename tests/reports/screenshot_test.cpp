// The screenshot's order of steps over a fake capture and clipboard.
#include <gtest/gtest.h>

#include <regex>

#include "reports/screenshot.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

struct Fakes {
  fs::path downloads;
  std::vector<std::string> steps;
  Status copy_answer;

  ScreenshotSteps make() {
    ScreenshotSteps s;
    s.capture = [] { return Result<host::WindowPicture>(host::WindowPicture{4, 3, "\x89PNG fake"}); };
    s.copy = [this](const std::string& png) -> Status {
      // The file is already written when the clipboard is touched.
      std::size_t files =
          static_cast<std::size_t>(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()));
      steps.push_back("copy " + png + " after " + std::to_string(files) + " file(s)");
      return copy_answer;
    };
    s.now = [] { return std::chrono::system_clock::from_time_t(1741944605); };
    return s;
  }
};

TEST(Screenshot, WritesThenCopiesAndOpensNothing) {
  test::TempDir tmp;
  Fakes f{tmp.path()};
  const std::string expected = screenshot_file_name(std::chrono::system_clock::from_time_t(1741944605));
  ASSERT_TRUE(std::regex_match(expected, std::regex("talvo-screenshot-[0-9]{8}_[0-9]{6}\\.png")));

  auto first = take_screenshot(tmp.path(), f.make());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(test::read_file(tmp / expected), "\x89PNG fake");
  // Saved, then copied; no viewer is started.
  EXPECT_EQ(f.steps, (std::vector<std::string>{"copy \x89PNG fake after 1 file(s)"}));

  // The same second again: a new name, the first file untouched.
  auto second = take_screenshot(tmp.path(), f.make());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, expected.substr(0, expected.size() - 4) + " (2).png");
}

TEST(Screenshot, FailuresAndWhatStays) {
  struct Case {
    const char* what;
    bool capture_fails, copy_fails;
    std::string message;
    std::size_t files;
  };
  const Case cases[] = {
      {"capture", true, false, "Screenshot capture failed: gone", 0},
      {"clipboard", false, true, "Failed to copy to clipboard: no display", 1},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    Fakes f{tmp.path()};
    if (c.copy_fails) f.copy_answer = fail("no display");
    auto steps = f.make();
    if (c.capture_fails)
      steps.capture = [] { return Result<host::WindowPicture>(fail("Screenshot capture failed: gone")); };
    auto r = take_screenshot(tmp.path(), steps);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator())),
              c.files)
        << c.what;
  }
  // A Downloads folder that cannot be made: nothing is copied.
  test::TempDir tmp;
  Fakes f{tmp.path()};
  test::write_file(tmp / "file", "not a folder");
  auto r = take_screenshot(tmp / "file" / "Downloads", f.make());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to save screenshot: Not a directory (os error 20)");
  EXPECT_TRUE(f.steps.empty());
}

// A Downloads folder that is missing is made, as for any download.
TEST(Screenshot, MissingDownloadsFolderIsMade) {
  test::TempDir tmp;
  Fakes f{tmp.path()};
  auto r = take_screenshot(tmp / "Downloads", f.make());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(tmp / "Downloads" / *r));
}

}  // namespace
}  // namespace talvo::reports
