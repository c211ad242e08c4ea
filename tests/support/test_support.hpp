#pragma once
// Helpers shared by the test binaries: temporary folders, environment
// overrides and a driver for `talvo --headless` as a child process.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/slowdown.hpp"

namespace talvo::test {

// The tests' time bounds are the normal build's, and pass through scaled()
// so that the same assertions hold in a build that runs our code slower
// (ThreadSanitizer's: common/slowdown.hpp).
inline constexpr int kSlowdown = common::kBuildSlowdown;
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> bound) {
  return bound * kSlowdown;
}

// Whether `pred` comes to hold within `limit`, asked every 2 ms.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds{5}) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return pred();
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// `talvo --headless` as a child. Its home, data and Downloads folders are
// inside a private temporary folder unless the caller's env says otherwise;
// every outside service points at a closed loopback port.
class Headless {
 public:
  struct Options {
    std::vector<std::string> args;                          // after --headless
    std::map<std::string, std::optional<std::string>> env;  // overrides
  };
  Headless();
  explicit Headless(Options options);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  void send(const Json& line);
  // Sends one line as it is, for texts a Json value cannot hold.
  void send_text(const std::string& line);
  // Sends a command and waits for its answer ({"id","ok","value"}).
  Json call(const std::string& cmd, const Json& args = Json::object(), const std::string& window = "main",
            std::chrono::milliseconds timeout = std::chrono::seconds{20});
  // Waits for the next stdout line that `match` accepts; lines seen on the way
  // are kept in lines(). nullopt on time-out or end of output.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // Every stdout line read so far.
  const std::vector<Json>& lines() const { return lines_; }
  // Closes stdin and waits for the exit status (-1 on time-out).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds{10});
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds{10});
  // Everything the child wrote to stderr so far.
  std::string stderr_text() const;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_dir() const;
  std::filesystem::path downloads_dir() const;

 private:
  bool read_line(std::string& out, std::chrono::milliseconds timeout);

  TempDir home_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::vector<Json> lines_;
  std::filesystem::path stderr_path_;
  int next_id_ = 1000;
  std::optional<int> status_;
};

// The threads of this process as the kernel lists them. A joined thread
// can stay listed for a moment after the join returns (the kernel wakes the
// joiner before it removes the task), so a count is only fair once settled.
std::size_t thread_count();
// The count once it has not changed for a while: a baseline that holds no
// thread on its way out.
std::size_t settled_thread_count();
// Whether the count falls to `n` or fewer within `within`: threads that
// were joined leave the list soon, one left running never does.
bool threads_fall_to(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds{5});

// Default environment for children: loopback-only services in a sandbox.
std::map<std::string, std::string> sandbox_env(const std::filesystem::path& home);

}  // namespace talvo::test
