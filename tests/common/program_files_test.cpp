// Where the program finds its own parts: beside it in a build tree, in
// lib/talvo beside its bin folder once installed under any prefix.
#include <gtest/gtest.h>

#include <fstream>

#include "common/program_files.hpp"
#include "support/test_support.hpp"

namespace talvo::common {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(ProgramFiles, BesideTheProgramThenInItsLibFolder) {
  test::TempDir root;
  const fs::path r = root.path();
  touch(r / "build" / "talvo-desktop.so");
  touch(r / "opt" / "t" / "lib" / "talvo" / "talvo-desktop.so");
  touch(r / "opt" / "t" / "lib" / "talvo" / "typst-helper" / "helper.js");
  // Both places hold it: the program's own folder comes first.
  touch(r / "both" / "bin" / "talvo-desktop.so");
  touch(r / "both" / "lib" / "talvo" / "talvo-desktop.so");
  struct Case {
    fs::path exe;
    fs::path relative;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {r / "build" / "talvo", "talvo-desktop.so", r / "build" / "talvo-desktop.so"},
      {r / "opt" / "t" / "bin" / "talvo", "talvo-desktop.so", r / "opt" / "t" / "lib" / "talvo" / "talvo-desktop.so"},
      {r / "opt" / "t" / "bin" / "talvo", "typst-helper/helper.js",
       r / "opt" / "t" / "lib" / "talvo" / "typst-helper" / "helper.js"},
      {r / "both" / "bin" / "talvo", "talvo-desktop.so", r / "both" / "bin" / "talvo-desktop.so"},
      {r / "build" / "talvo", "typst-helper/helper.js", std::nullopt},
      {r / "elsewhere" / "bin" / "talvo", "talvo-desktop.so", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(program_file_of(c.exe, c.relative), c.found) << c.exe << " " << c.relative;
}

}  // namespace
}  // namespace talvo::common
