// The window lives in a module beside the program: the headless back end
// must never map the toolkit or the web engine, and a program whose module
// is missing says so instead of failing obscurely.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

// A binary's dynamic symbols (nm's --defined-only or --undefined-only), by
// their mangled names; absolute ones and the loader's _init and _fini left out.
std::vector<std::string> dynamic_symbols(const std::filesystem::path& file, const char* which) {
  auto run =
      common::run_external_command("nm", {"-D", which, "--format=posix", file.string()}, std::chrono::seconds{20});
  EXPECT_TRUE(run) << run.error();
  if (!run) return {};
  EXPECT_EQ(run->code, 0) << run->stderr_text;
  std::vector<std::string> out;
  std::istringstream lines(run->stdout_text);
  std::string name, kind;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    if (fields >> name >> kind && kind != "A" && name != "_init" && name != "_fini") out.push_back(name);
  }
  return out;
}

std::string demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

// The back end's symbols among them: whatever names one of our types or
// functions, templates of the standard library on our types included.
std::map<std::string, std::string> back_end(const std::vector<std::string>& symbols) {
  std::map<std::string, std::string> out;
  for (const auto& name : symbols)
    if (auto text = demangled(name); text.find("talvo::") != std::string::npos) out.emplace(name, text);
  return out;
}

const std::filesystem::path kModule = std::filesystem::path(TALVO_BINARY).parent_path() / "talvo-desktop.so";

// The module gives the program its entry point and nothing else: none of the
// back end's symbols can come to rest on a copy of its own.
TEST(DesktopModule, ExportsOnlyItsEntryPoint) {
  EXPECT_EQ(dynamic_symbols(kModule, "--defined-only"), std::vector<std::string>{"talvo_desktop_run"});
}

// The other way round: the program hands the module the functions it calls
// and no other part of the back end, so the window cannot reach the
// collector, the store or the devices past what the host is given.
TEST(DesktopModule, ProgramExportsWhatTheModuleUsesAndNoMore) {
  const auto used = back_end(dynamic_symbols(kModule, "--undefined-only"));
  const auto exported = back_end(dynamic_symbols(TALVO_BINARY, "--defined-only"));
  EXPECT_FALSE(used.empty());
  for (const auto& [name, text] : used)
    EXPECT_TRUE(exported.contains(name)) << "the module calls " << text
                                         << ", which the program does not export (cmake/desktop-exports.list)";
  for (const auto& [name, text] : exported)
    EXPECT_TRUE(used.contains(name)) << "the program exports " << text << ", which the module does not use";
}

}  // namespace
}  // namespace talvo
