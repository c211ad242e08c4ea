// The typesetting helper as a process: it does not outlive the program that
// started it, and it does not grow past its memory budget.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/process.hpp"
#include "reports/typesetting.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A template that keeps the engine busy for far longer than any test waits.
constexpr std::string_view kEndlessWork = "#for i in range(100000) { for j in range(100000) { } }\n";

// The fields of /proc/<pid>/stat after the command name: state, ppid.
struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat s;
  std::istringstream rest(line.substr(close + 2));
  rest >> s.state >> s.ppid;
  return s;
}

// A zombie is gone as far as memory goes: only its reaper is left to act.
bool alive(pid_t pid) {
  auto s = proc_stat(pid);
  return s && s->state != 'Z' && s->state != 'X';
}

std::optional<pid_t> child_of(pid_t parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto s = proc_stat(pid); s && s->ppid == parent && alive(pid)) return pid;
  }
  return std::nullopt;
}

template <typename Pred>
bool within(std::chrono::milliseconds limit, Pred pred) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

class Typesetting : public ::testing::Test {
 protected:
  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  test::ScopedEnv cache_env_{"XDG_CACHE_HOME", std::nullopt};
};

// A report in progress when the program is killed outright (no chance to
// clean up): the helper notices its parent is gone and ends.
TEST_F(Typesetting, HelperEndsWithinTwoSecondsOfItsParentsKill) {
  // Fonts in place first, so that the child goes straight to the helper.
  ASSERT_TRUE(report_font_paths().ok());
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ReportWorld world;
    world.main = std::string(kEndlessWork);
    world.inputs = OJson::object();
    (void)typeset_pdf(world);
    ::_exit(0);
  }
  std::optional<pid_t> helper;
  ASSERT_TRUE(within(30s, [&] { return (helper = child_of(parent)).has_value(); })) << "no helper started";
  // Let it get into the engine's work, where it no longer reads anything.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(alive(*helper));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  const bool gone = within(2s, [&] { return !alive(*helper); });
  if (!gone) ::kill(*helper, SIGKILL);
  EXPECT_TRUE(gone) << "the helper outlived its parent";
}

// The helper on its own, as the back end starts it but with a small budget:
// work past the budget ends it with a failure line naming the budget, not
// with the machine's memory.
TEST_F(Typesetting, HelperStopsAtItsMemoryBudget) {
  OJson request = OJson::object();
  request["main"] = "#let a = range(60000000).map(x => (x, x))\n#a.len()\n";
  request["inputs"] = OJson::object();
  request["files"] = OJson::object();
  request["fonts"] = OJson::array();
  common::RunOptions run;
  run.time_limit = 60s;
  run.input = json::dump(request);
  run.env = {{"TALVO_TYPST_MEMORY_MB", "300"}};
  run.raw_stdout = true;
  auto out = common::run_external_command("node", {typst_helper_path().string()}, run);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_FALSE(out->success);
  EXPECT_NE(out->stderr_text.find(R"({"error":["the report needs more than 300 MB to typeset"],"stage":"memory"})"),
            std::string::npos)
      << out->stderr_text;
}

}  // namespace
}  // namespace talvo::reports
