/*
 * Gives tests temporary folders, temporary environment variables and thread counts, and runs the
 * real program as a child process. The child gets a home folder of its own and an environment
 * whose service addresses point at a dead local port. Requests go to its stdin as one JSON line
 * each; its stdout is collected in buffer_, cut into lines and kept parsed in lines_, where
 * wait_for looks for a match. Closing stdin asks the child to end, and wait_exit reaps it once and
 * remembers the result in status_.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace talvo::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("talvo-test-" + std::to_string(rd()));
    // Creating the folder is also the test for a free name: an existing folder gives false and
    // leads to another try, so two test processes never share one. Other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The overloads that take an error code are used throughout, because an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  // Read-only folders made by tests would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// The change is visible to the whole process, and setenv must not run while another thread reads
// the environment; create these before starting threads.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate what getenv returned. old_ stays empty
  // if the variable was not set, which lets the destructor tell "unset" from "set to nothing".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  // Replaces earlier contents but does not create the parent folder. The stream closes on return,
  // so the bytes can be read back at once.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::size_t thread_count() {
  std::size_t n = 0;
  // Linux lists one entry per thread here, the calling thread included.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits until 20 readings in a row, 5 ms apart, agree: about 100 ms of quiet. If the count never
// settles, the last reading is returned at the deadline.
std::size_t settled_thread_count() {
  using namespace std::chrono_literals;
  std::size_t n = thread_count();
  const auto deadline = std::chrono::steady_clock::now() + scaled(2s);
  for (int same = 0; same < 20 && std::chrono::steady_clock::now() < deadline; ++same) {
    std::this_thread::sleep_for(5ms);
    const std::size_t now = thread_count();
    // The loop's increment turns -1 into 0, so a change starts the count of equal readings afresh.
    if (now != n) same = -1;
    n = now;
  }
  return n;
}

bool threads_fall_to(std::size_t n, std::chrono::milliseconds within) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + scaled(within);
  // The count is read before the clock, so a count that is already low enough succeeds even with
  // no time allowed.
  while (thread_count() > n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::map<std::string, std::string> sandbox_env(const std::filesystem::path& home) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Split at the first '=', as a value may contain more of them.
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["HOME"] = home.string();
  // data_dir() builds its path from the same "data" folder; change both together.
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_DOWNLOAD_DIR"] = (home / "Downloads").string();
  // Port 9 on loopback: nothing listens there, so a stray call fails fast
  // and never leaves the machine.
  for (const char* name : {"TALVO_DISH_ADDRESS", "TALVO_ROUTER_ADDRESS"}) env[name] = "http://127.0.0.1:9";
  for (const char* name : {"TALVO_ACCOUNT_SERVICE_URL", "TALVO_PUBLIC_IP_SERVICE_URL", "TALVO_WEATHER_SERVICE_URL",
                           "TALVO_GEOCODING_SERVICE_URL", "TALVO_TLE_SERVICE_URL", "TALVO_UPDATE_SERVICE_URL"})
    env[name] = "http://127.0.0.1:9";
  return env;
}

Headless::Headless() : Headless(Options{}) {}

Headless::Headless(Options options) {
  std::filesystem::create_directories(home_.path() / "Downloads");
  stderr_path_ = home_.path() / "stderr.log";
  auto env = sandbox_env(home_.path());
  // Applied last, so a test can replace a sandbox value or, with no value, remove the variable
  // altogether.
  for (const auto& [k, v] : options.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // Points into env_strings, which must not change until execve has run. execve needs the closing
  // null pointer.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {TALVO_BINARY, "--headless"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec keeps these ends out of other children. If a second child held a copy of this
  // one's stdin, closing ours would not end the input. dup2 clears the flag on descriptors 0 to 2.
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int err_fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Everything that allocates is done before this point: another thread may hold the allocator's
  // lock at the fork, and the child would then hang. A failed execve ends the child with 127. The
  // parent closes the child's ends so that end of file can be seen.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_fd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_fd);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
}

Headless::~Headless() {
  if (in_fd_ >= 0) ::close(in_fd_);
  // With status_ set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled. Otherwise the closed stdin gets 3 seconds to take effect before the
  // kill.
  if (!status_ && pid_ > 0) {
    if (wait_exit(std::chrono::seconds{3}) == -1) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  // The child's stderr goes with its folder: a sanitizer's report of its own
  // (a race, a thread leak) is shown here, and fails the test that ran it as
  // one in the test's own process does.
  const std::string err = stderr_text();
  if (const auto report = err.find("WARNING: ThreadSanitizer"); report != std::string::npos) {
    constexpr std::size_t kShown = 256 * 1024;
    ADD_FAILURE() << "talvo (pid " << pid_ << ") reported:\n" << err.substr(report, kShown);
  }
}

// dump() without an indent escapes line breaks inside strings, so a request is always a single
// line.
void Headless::send(const Json& line) { send_text(line.dump()); }

// The line and its end go out as they are: a copy of a line of tens of
// megabytes would cost more than the program's reading of it.
void Headless::send_text(const std::string& line) {
  for (std::string_view part : {std::string_view(line), std::string_view("\n")}) {
    while (!part.empty()) {
      // A pipe may take only part of a long line; the loop carries on with the rest.
      ssize_t n = ::write(in_fd_, part.data(), part.size());
      if (n <= 0) return;
      part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
}

// Gives the next line without its line break. Bytes after it stay in buffer_ for the next call. A
// time-out, the end of the output and a read error all answer false.
bool Headless::read_line(std::string& out, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      out = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    // Worked out anew each time round, so output that trickles in cannot stretch the time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{out_fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<Json> Headless::wait_for(const std::function<bool(const Json&)>& match,
                                       std::chrono::milliseconds timeout) {
  for (const auto& l : lines_)
    if (l.contains("__consumed") == false && match(l)) {
      // Lines already read are searched first so that a reply that came
      // before the caller started waiting is not missed.
      Json copy = l;
      const_cast<Json&>(l)["__consumed"] = true;
      return copy;
    }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string text;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_line(text, left)) return std::nullopt;
    // Parsed without exceptions; text that is not JSON is wrapped and kept, so a test can still
    // see it.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) j = Json{{"__unparsed", text}};
    // A line that does not match stays here for a later wait_for; one that does is marked so that
    // it answers just one wait.
    lines_.push_back(j);
    if (match(j)) {
      lines_.back()["__consumed"] = true;
      return j;
    }
  }
}

Json Headless::call(const std::string& cmd, const Json& args, const std::string& window,
                    std::chrono::milliseconds timeout) {
  int id = next_id_++;
  send({{"id", id}, {"window", window}, {"cmd", cmd}, {"args", args}});
  // Matching on the id lets answers arrive in another order, with other lines in between. Having
  // no answer is returned in the shape of a failed one, so a test shows it in its ordinary
  // comparison.
  auto answer =
      wait_for([id](const Json& j) { return j.contains("id") && j["id"] == id && j.contains("ok"); }, timeout);
  if (!answer) return Json{{"id", id}, {"ok", false}, {"value", "<no answer within time-out>"}};
  return *answer;
}

int Headless::finish(std::chrono::milliseconds timeout) {
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    // Keeps the destructor from closing the same number again, which might by then belong to
    // another file.
    in_fd_ = -1;
  }
  return wait_exit(timeout);
}

// Returns the exit code, 128 plus the signal number (137 for SIGKILL, signal 9), or -1 if the
// child is still running at the deadline. waitpid can reap a child only once, so later calls
// answer from status_.
int Headless::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Keep reading stdout so that a chatty child never blocks on a full pipe.
    std::string text;
    while (read_line(text, std::chrono::milliseconds{1})) {
      Json j = Json::parse(text, nullptr, false);
      lines_.push_back(j.is_discarded() ? Json{{"__unparsed", text}} : j);
    }
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // The pipe can still hold output after the child has gone; it is read into lines_ so that a
      // later wait_for can find it.
      while (read_line(text, std::chrono::milliseconds{50})) {
        Json j = Json::parse(text, nullptr, false);
        lines_.push_back(j.is_discarded() ? Json{{"__unparsed", text}} : j);
      }
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return *status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return -1;
}

std::string Headless::stderr_text() const { return read_file(stderr_path_); }

// Follows the sandbox's XDG_DATA_HOME; a test that overrides that variable through its options has
// to work out the path itself.
std::filesystem::path Headless::data_dir() const { return home_.path() / "data" / "com.talvoapp.pro"; }
std::filesystem::path Headless::downloads_dir() const { return home_.path() / "Downloads"; }

}  // namespace talvo::test
