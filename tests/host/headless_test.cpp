// The headless host's stdin: one call a line, whatever a line holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace talvo {
namespace {

using Clock = std::chrono::steady_clock;

// Lines past the size limit are refused as soon as they pass it, are never
// kept whole, and leave the next line to be answered as usual.
TEST(HeadlessInput, LinesPastTheLimitAreRefusedAtOnce) {
  test::Headless app;
  ASSERT_EQ(app.call("get_system_locale")["value"], "en");
  const std::string big(32 * 1024 * 1024, 'a');
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> id;  // the refusal's id; none: only the log says it
  };
  const Case cases[] = {
      {"id first", R"({"id":"long","cmd":"frontend_log","args":{"msg":")" + big + R"("}})", "long"},
      {"id after the limit", R"({"cmd":"frontend_log","args":{"msg":")" + big + R"("},"id":"late"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    app.send_text(c.line);

    if (c.id) {
      auto answer =
          app.wait_for([&](const Json& l) { return l.value("id", Json()) == *c.id; }, std::chrono::seconds{30});
      ASSERT_TRUE(answer);
      EXPECT_EQ((*answer)["ok"], false);
      EXPECT_EQ((*answer)["value"], "Input line refused: longer than 16 MiB");
      // Beside the message, the code the page words in the user's language.
      EXPECT_EQ(answer->value("code", ""), "input.tooLong");
    }
    EXPECT_EQ(app.call("get_system_locale", Json::object(), "main", std::chrono::seconds{30})["value"], "en");
    // Milliseconds on an idle machine and over a second on two busy cores;
    // a reader that keeps the line (or copies it per chunk) takes minutes.
    EXPECT_LT(Clock::now() - start, test::scaled(std::chrono::seconds{3}));
  }
  EXPECT_NE(app.stderr_text().find("[Headless] Input line refused: longer than 16 MiB"), std::string::npos);
  for (const auto& l : app.lines()) EXPECT_NE(l.value("id", Json()), "late") << "a refused line ran";
  EXPECT_EQ(app.stderr_text().find("[Frontend] aaaa"), std::string::npos);

  // Just under the limit a line is still a call.
  const std::string under(15 * 1024 * 1024, 'b');
  app.send_text(R"({"id":"under","cmd":"frontend_log","args":{"msg":")" + under.substr(0, 1000) + R"(","pad":")" +
                under + R"("}})");
  auto answer = app.wait_for([](const Json& l) { return l.value("id", Json()) == "under"; }, std::chrono::seconds{30});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], true) << (*answer)["value"];
  EXPECT_EQ(app.finish(), 0);
}

long resident_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// Calls that parse into hundreds of megabytes of small values: once they
// are answered the memory goes back to the system, it is not kept.
TEST(HeadlessInput, MemoryOfOversizedCallsIsGivenBack) {
#if defined(__SANITIZE_THREAD__)
  // There the sanitizer's allocator serves every malloc, and the shadow of
  // what was freed stays: the resident size is the sanitizer's, not ours.
  GTEST_SKIP() << "the C library's allocator is not in use under ThreadSanitizer";
#endif
  test::Headless app;
  ASSERT_EQ(app.call("get_system_locale")["value"], "en");
  const long before = resident_mib(app.pid());
  std::string numbers = "[0";
  for (int i = 0; i < 7'000'000; ++i) numbers += ",0";
  numbers += "]";
  std::string objects = R"([{"a":1})";
  for (int i = 0; i < 1'500'000; ++i) objects += R"(,{"a":1})";
  objects += "]";
  for (int i = 0; i < 2; ++i) {
    app.send_text(R"({"id":"big)" + std::to_string(i) + R"(","cmd":"frontend_log","args":{"x":)" +
                  (i % 2 ? numbers : objects) + "}}");
    auto big = app.wait_for([&](const Json& l) { return l.value("id", Json()) == "big" + std::to_string(i); },
                            std::chrono::seconds{60});
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)["ok"], false);  // no `msg`: refused after the parse
  }
  // Kept, these parses hold several hundred megabytes; given back, they go
  // a moment after the last one.
  long after = resident_mib(app.pid());
  for (const auto end = Clock::now() + test::scaled(std::chrono::seconds{4});
       Clock::now() < end && after - before >= 128;) {
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    after = resident_mib(app.pid());
  }
  EXPECT_LT(after - before, 128) << before << " MiB before, " << after << " MiB after";
  EXPECT_EQ(app.call("get_system_locale")["value"], "en");
  EXPECT_EQ(app.finish(), 0);
}

// The descriptors of process `pid` (its fd number, what it points at),
// `open_on_exec` only those without close-on-exec.
std::map<int, std::string> descriptors(const std::string& pid, bool open_on_exec = false) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
    const int fd = std::stoi(e.path().filename().string());
    if (open_on_exec) {
      std::ifstream info("/proc/" + pid + "/fdinfo/" + std::to_string(fd));
      std::string key;
      unsigned long flags = 0;
      while (info >> key && key != "flags:") {
      }
      if (!(info >> std::oct >> flags) || (flags & O_CLOEXEC)) continue;
    }
    std::error_code link_ec;
    out[fd] = std::filesystem::read_symlink(e.path(), link_ec).string();
  }
  return out;
}

// A program the back end starts holds only its standard streams and what
// the back end itself was handed open by its own parent: every pipe and
// socket of the back end's own is closed on exec.
TEST(HeadlessChildren, InheritNoDescriptorOfTheBackEnd) {
  test::TempDir bin;
  const auto pid_file = bin / "ping.pid";
  test::write_file(bin / "ping", "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() +
                                     ".tmp' '" + pid_file.string() + "'\nexec /bin/sleep 30\n");
  std::filesystem::permissions(bin / "ping", std::filesystem::perms::owner_all);
  test::Headless app({.env = {{"PATH", bin.path().string() + ":/usr/bin:/bin"}}});
  ASSERT_EQ(app.call("get_system_locale")["value"], "en");
  app.send({{"id", "ping"}, {"cmd", "native_ping"}, {"args", {{"address", "127.0.0.1"}}}, {"window", "main"}});

  pid_t child = -1;
  for (int i = 0; i < 400 && child < 0; ++i) {
    std::ifstream in(pid_file);
    if (!(in >> child)) {
      child = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
  }
  ASSERT_GT(child, 0) << "the fake ping never ran";
  // Looked at once the shell has become sleep (its script is then closed).
  for (int i = 0; i < 400; ++i) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  const std::map<int, std::string> held = descriptors(std::to_string(child));
  ::kill(child, SIGKILL);
  // What this test process passes on to the back end it starts passes on again.
  const std::map<int, std::string> handed_down = descriptors("self", true);
  std::vector<std::string> leaked;
  for (const auto& [fd, target] : held) {
    if (fd <= 2) continue;
    auto it = handed_down.find(fd);
    if (it == handed_down.end() || it->second != target) leaked.push_back(std::to_string(fd) + " -> " + target);
  }
  EXPECT_TRUE(held.count(0) && held.count(1) && held.count(2)) << testing::PrintToString(held);
  EXPECT_EQ(leaked, std::vector<std::string>{});
  EXPECT_TRUE(app.wait_for([](const Json& l) { return l.value("id", Json()) == "ping" && l.contains("ok"); },
                           std::chrono::seconds{20}));
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo
