/*
 * Runs the file helpers against real temporary folders and judges them by what is left on disk.
 * The write tests cover replacing a file, failing before and after the data was written, and
 * competing threads and processes; counting the folder's entries reveals a leftover temporary file
 * whatever its name. The remaining tests check which strings may serve as one path component and
 * that the data folder, once looked up, stays the same.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/test_support.hpp"

namespace talvo::common {
namespace {

using test::TempDir;

TEST(AtomicWrite, TemporaryNameReplacesTheLastExtension) {
  struct Case {
    const char* target;
    const char* temp;
  };
  // Earlier dots stay: archive.2024.json loses just .json. A name with no extension gets .tmp
  // appended.
  const Case cases[] = {
      {"/d/ping-targets.json", "/d/ping-targets.tmp"},
      {"/d/reports.json", "/d/reports.tmp"},
      {"/d/abc123.pdf", "/d/abc123.tmp"},
      {"/d/archive.2024.json", "/d/archive.2024.tmp"},
      {"/d/noext", "/d/noext.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.target).string(), c.temp);
}

TEST(AtomicWrite, WritesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "ping-targets.json";
  struct Step {
    std::string bytes;
  };
  // Each write is shorter than the one before, 25, 2 and then 0 bytes, so a tail left from older
  // contents would show.
  for (const Step& s : {Step{"[{\"key\":\"a\"},{\"key\":\"b\"}]"}, Step{"[]"}, Step{""}}) {
    ASSERT_TRUE(write_file_atomic(target, s.bytes).ok());
    EXPECT_EQ(test::read_file(target), s.bytes);
    EXPECT_FALSE(std::filesystem::exists(dir / "ping-targets.tmp"));
  }
  ASSERT_TRUE(write_file_atomic(dir / "noext", "x").ok());
  EXPECT_EQ(test::read_file(dir / "noext"), "x");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(AtomicWrite, MissingFolderFailsWithTheSystemText) {
  TempDir dir;
  auto r = write_file_atomic(dir / "missing" / "x.json", "{}");
  ASSERT_FALSE(r.ok());
  // The message joins the failed step, the system's text and the errno value, 2 being ENOENT.
  EXPECT_EQ(r.error(), "Failed to create temp file: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(AtomicWrite, FailedRenameLeavesTargetAsItWas) {
  TempDir dir;
  // A folder in place of the target makes the rename fail after the data
  // was written.
  std::filesystem::create_directory(dir / "t.json");
  test::write_file(dir / "t.json" / "keep", "k");
  auto r = write_file_atomic(dir / "t.json", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to rename temp file: ", 0), 0u) << r.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "t.json"));
  EXPECT_EQ(test::read_file(dir / "t.json" / "keep"), "k");
  // The call's own temporary file goes with its failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, ConcurrentWritersOfOneTargetNeverMixContents) {
  TempDir dir;
  const auto target = dir / "same.json";
  // The two contents differ in letter and length, so a file that is mixed or cut short equals
  // neither.
  const std::string a(200000, 'a'), b(100000, 'b');
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // A failed ASSERT here returns from the lambda: it ends this thread's loop, not the test.
      for (int k = 0; k < 10; ++k) ASSERT_TRUE(write_file_atomic(target, i % 2 ? a : b).ok());
    });
  for (auto& t : threads) t.join();
  std::string got = test::read_file(target);
  EXPECT_TRUE(got == a || got == b) << got.size();
}

// Two programs filling one cache file (two report renders at once, or the
// program beside a tool of its own) share no in-process lock: each must
// still finish with a complete file and no failure.
TEST(AtomicWrite, ConcurrentProcessesWritingOneTargetEachSucceed) {
  TempDir dir;
  const auto target = dir / "Inter.ttf";
  constexpr int kProcesses = 6;
  constexpr int kWrites = 40;
  // Each writer has a letter and length of its own, 52000 times c for writer 2, so the surviving
  // file can be matched to one writer as a whole.
  auto content = [](int i) { return std::string(50000 + 1000 * i, static_cast<char>('a' + i)); };
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit status, since a gtest failure recorded here would stay
      // in its own copy of memory. Leaving by _exit skips destructors and exit handlers, so the
      // child does not destroy dir, whose folder its siblings still use.
      const std::string mine = content(i);
      int failures = 0;
      for (int k = 0; k < kWrites; ++k)
        if (!write_file_atomic(target, mine).ok()) ++failures;
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so WIFEXITED is asked before WEXITSTATUS is
    // read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  EXPECT_EQ(failed, 0) << "writers that saw a failure";
  const std::string got = test::read_file(target);
  bool whole = false;
  for (int i = 0; i < kProcesses; ++i) whole = whole || got == content(i);
  EXPECT_TRUE(whole) << got.size();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary files left";
}

TEST(PathComponent, RefusesWhatCouldLeaveItsFolder) {
  struct Case {
    std::string value;
    bool ok;
  };
  // A double dot is refused even inside a name, as in x..y, while a single dot passes. The last
  // row gives its length, 3, since a plain literal would end at the NUL and test just the letter
  // a.
  const Case cases[] = {
      {"abc", true}, {".", true},     {"with blanks", true}, {"日本語", true},
      {"a.b", true}, {"", false},     {"a/b", false},        {"a\\b", false},
      {"..", false}, {"x..y", false}, {"../etc", false},     {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = validate_path_component(c.value, "session ID");
    EXPECT_EQ(r.ok(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "Invalid session ID");
    }
  }
  EXPECT_EQ(validate_path_component("", "report ID").error(), "Invalid report ID");
  EXPECT_EQ(validate_path_component("a/b", "router_id").error(), "Invalid router_id");
}

TEST(AppDataDir, FollowsXdgAndIsRemembered) {
  TempDir dir;
  test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  auto first = app_data_dir();
  ASSERT_TRUE(first.ok());
  // The variable changes between the two calls, so equal answers mean that the second call did not
  // follow the new value.
  test::ScopedEnv moved("XDG_DATA_HOME", (dir / "elsewhere").string());
  auto second = app_data_dir();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->filename(), "com.talvoapp.pro");
  EXPECT_FALSE(std::filesystem::exists(*first));  // not created by the lookup
}

}  // namespace
}  // namespace talvo::common
