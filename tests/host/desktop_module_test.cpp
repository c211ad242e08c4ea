// The window lives in a module beside the program: the headless back end
// must never map the toolkit or the web engine, and a program whose module
// is missing says so instead of failing obscurely.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

TEST(DesktopModule, HeadlessMapsNoWindowLibraries) {
  test::Headless app;
  ASSERT_TRUE(app.call("frontend_log", {{"msg", "mapped?"}}).value("ok", false));
  std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
  std::string line;
  int lines = 0;
  while (std::getline(maps, line)) {
    ++lines;
    for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libnotify", "talvo-desktop"})
      EXPECT_EQ(line.find(lib), std::string::npos) << line;
  }
  EXPECT_GT(lines, 0);
}

TEST(DesktopModule, AWindowWithoutItsModuleIsAClearError) {
  test::TempDir dir;
  const auto program = dir / "talvo";
  std::filesystem::copy_file(TALVO_BINARY, program);
  common::RunOptions options;
  options.time_limit = std::chrono::seconds{20};
  for (const auto& [k, v] : test::sandbox_env(dir.path())) options.env.emplace_back(k, v);
  auto run = common::run_external_command(program.string(), {}, options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->code, 101) << run->stderr_text;
  EXPECT_NE(run->stderr_text.find("cannot load the window module: " + (dir / "talvo-desktop.so").string()),
            std::string::npos)
      << run->stderr_text;
  EXPECT_NE(run->stderr_text.find("start with --headless"), std::string::npos) << run->stderr_text;
}

// The module gives the program its entry point and nothing else: none of the
// back end's symbols can come to rest on a copy of its own.
TEST(DesktopModule, ExportsOnlyItsEntryPoint) {
  const auto module = std::filesystem::path(TALVO_BINARY).parent_path() / "talvo-desktop.so";
  auto run = common::run_external_command("nm", {"-D", "--defined-only", "--format=posix", module.string()},
                                          std::chrono::seconds{20});
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->code, 0) << run->stderr_text;
  std::vector<std::string> exported;
  std::istringstream lines(run->stdout_text);
  std::string name, kind;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    if (fields >> name >> kind && kind != "A" && name != "_init" && name != "_fini") exported.push_back(name);
  }
  EXPECT_EQ(exported, std::vector<std::string>{"talvo_desktop_run"});
}

}  // namespace
}  // namespace talvo
