#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/fd.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace talvo::common {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Result<Pipe> new_pipe() {
  Pipe p;
  if (!make_pipe(p)) return fail(os_error(errno));
  return p;
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&a_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&a_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_{};
  bool ok_ = false;
};

// The first executable `name` in the folders of PATH.
std::optional<std::string> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    if (candidate.empty()) candidate = ".";
    candidate += '/';
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// The child gets the default disposition for SIGPIPE and an empty mask
// whatever the application set for itself, as a program started from a
// terminal would.
class SpawnAttrs {
 public:
  void set_own_process_group() {
    short flags = 0;
    ::posix_spawnattr_getflags(&a_, &flags);
    ::posix_spawnattr_setpgroup(&a_, 0);
    ::posix_spawnattr_setflags(&a_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }
  SpawnAttrs() {
    ok_ = ::posix_spawnattr_init(&a_) == 0;
    if (!ok_) return;
    sigset_t none, dfl;
    sigemptyset(&none);
    sigemptyset(&dfl);
    sigaddset(&dfl, SIGPIPE);
    ::posix_spawnattr_setsigmask(&a_, &none);
    ::posix_spawnattr_setsigdefault(&a_, &dfl);
    ::posix_spawnattr_setflags(&a_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttrs() {
    if (ok_) ::posix_spawnattr_destroy(&a_);
  }
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_{};
  bool ok_ = false;
};

// Drains both pipes until each reports its end, feeding `input` to the
// child's standard input on the way. poll() keeps all three moving, so a
// child that fills one pipe while we would be blocked on another cannot
// stall. Stops at `deadline` (then `timed_out` is set and what was read so
// far is kept).
// One of the child's pipes as drain() polls it: an output read into its
// sink, or (no sink) the input written to it.
struct Stream {
  Fd* fd;
  std::string* sink;
};

// How long poll() may wait before the deadline: -1 without one, nullopt once
// it has passed.
std::optional<int> wait_ms_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::nullopt;
  return static_cast<int>(left.count());
}

// Writes on from `written`; the end is closed once all is written. A child
// that stops reading early closes its end: the rest of the input is simply
// not wanted (EPIPE, or POLLERR without POLLOUT).
void feed_input(Fd& in_fd, short revents, std::string_view input, std::size_t& written) {
  if (!(revents & POLLOUT)) {
    in_fd.reset();
    return;
  }
  ssize_t put = ::write(in_fd.get(), input.data() + written, input.size() - written);
  if (put > 0) {
    written += static_cast<std::size_t>(put);
    if (written == input.size()) in_fd.reset();
  } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
    in_fd.reset();
  }
}

// Appends what the child wrote; its end of the pipe closed closes ours.
Status take_output(Fd& fd, std::string& sink, std::array<char, kReadChunkBytes>& buf) {
  ssize_t got = ::read(fd.get(), buf.data(), buf.size());
  if (got > 0) {
    sink.append(buf.data(), static_cast<std::size_t>(got));
  } else if (got == 0) {
    fd.reset();
  } else if (errno != EINTR && errno != EAGAIN) {
    return fail(os_error(errno));
  }
  return {};
}

Status drain(Fd& in_fd, std::string_view input, Fd& out_fd, Fd& err_fd, std::string& out, std::string& err,
             std::optional<std::chrono::steady_clock::time_point> deadline, bool& timed_out) {
  std::array<char, kReadChunkBytes> buf{};
  std::size_t written = 0;
  timed_out = false;
  if (in_fd && input.empty()) in_fd.reset();
  const Stream streams[] = {{&out_fd, &out}, {&err_fd, &err}, {&in_fd, nullptr}};
  while (out_fd || err_fd || in_fd) {
    pollfd fds[3];
    const Stream* polled[3];
    nfds_t n = 0;
    for (const Stream& s : streams) {
      if (!*s.fd) continue;
      fds[n] = pollfd{s.fd->get(), static_cast<short>(s.sink ? POLLIN : POLLOUT), 0};
      polled[n++] = &s;
    }
    const std::optional<int> wait_ms = wait_ms_until(deadline);
    if (!wait_ms) {
      timed_out = true;
      return {};
    }
    if (::poll(fds, n, *wait_ms) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // Nothing ready: the deadline check above ends the wait.
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const Stream& s = *polled[i];
      if (!s.sink) {
        feed_input(*s.fd, fds[i].revents, input, written);
      } else if (Status read = take_output(*s.fd, *s.sink, buf); !read) {
        return read;
      }
    }
  }
  return {};
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end a
// process that does not ignore it (a test binary, a tool). The signal is
// held for this thread while we write and a pending one is dropped after.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{0, 0};
    while (::sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
};

// Our environment with `extra` set on top.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra)
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
        replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) out.emplace_back(name).append("=").append(value);
  return out;
}

Result<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return status;
}

}  // namespace

Result<CommandOutput> run_external_command(std::string_view program, const std::vector<std::string>& args) {
  return run_external_command(program, args, std::nullopt);
}

Result<CommandOutput> run_external_command(std::string_view program, const std::vector<std::string>& args,
                                           std::optional<std::chrono::milliseconds> time_limit) {
  RunOptions options;
  options.time_limit = time_limit;
  return run_external_command(program, args, options);
}

Result<CommandOutput> run_external_command(std::string_view program, const std::vector<std::string>& args,
                                           const RunOptions& options) {
  const auto& time_limit = options.time_limit;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit) deadline.emplace(std::chrono::steady_clock::now() + *time_limit);
  auto out_pipe = new_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = new_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  Pipe in_pipe;
  if (options.input) {
    auto p = new_pipe();
    if (!p) return fail(p.error());
    in_pipe = std::move(*p);
    // Our end never blocks: poll() says when the child can take more.
    int flags = ::fcntl(in_pipe.write.get(), F_GETFL);
    ::fcntl(in_pipe.write.get(), F_SETFL, flags | O_NONBLOCK);
  }

  SpawnActions actions;
  SpawnAttrs attrs;
  if (!actions.ok() || !attrs.ok()) return fail(os_error(ENOMEM));
  // A program run against a time limit gets its own process group, so that
  // what it started itself goes with it when the limit passes.
  if (time_limit) attrs.set_own_process_group();
  if (options.input) ::posix_spawn_file_actions_adddup2(actions.get(), in_pipe.read.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), STDERR_FILENO);

  std::string prog(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 6);
  std::vector<std::string> arg_copies(args);
  if (options.user_umask) {
    // posix_spawn has no mask of its own to give: the shell sets it and
    // becomes the program, found first as posix_spawnp would find it, so
    // that a missing one fails as it would.
    if (prog.find('/') == std::string::npos) {
      auto found = find_in_path(prog);
      if (!found) return fail(os_error(ENOENT));
      prog = *found;
    }
    char mask[8];
    std::snprintf(mask, sizeof mask, "%04o", static_cast<unsigned>(user_umask()));
    arg_copies.insert(arg_copies.begin(), {"-c", "umask \"$0\" && exec \"$@\"", mask, prog});
    prog = "/bin/sh";
  }
  argv.push_back(prog.data());
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_copies;
  std::vector<char*> envp;
  char** child_env = environ;
  if (!options.env.empty()) {
    env_copies = merged_environment(options.env);
    for (auto& e : env_copies) envp.push_back(e.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  std::optional<SigpipeGuard> sigpipe;
  if (options.input) sigpipe.emplace();

  pid_t pid = -1;
  // posix_spawnp looks a bare name up in PATH and uses a name with a slash
  // as a path, as the system's own process start does.
  int rc = ::posix_spawnp(&pid, prog.c_str(), actions.get(), attrs.get(), argv.data(), child_env);
  if (rc != 0) return fail(os_error(rc));

  in_pipe.read.reset();
  out_pipe->write.reset();
  err_pipe->write.reset();

  std::string out, err;
  bool timed_out = false;
  Status drained = drain(in_pipe.write, options.input ? std::string_view(*options.input) : std::string_view(),
                         out_pipe->read, err_pipe->read, out, err, deadline, timed_out);
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // Reap the child even when reading failed, so that no defunct process is
  // left behind.
  in_pipe.write.reset();
  out_pipe->read.reset();
  err_pipe->read.reset();
  auto status = wait_child(pid);
  if (!drained) return fail(drained.error());
  if (!status) return fail(status.error());
  if (timed_out) return fail("Timed out after " + std::to_string(time_limit->count()) + " ms");

  CommandOutput result;
  result.stdout_text = options.raw_stdout ? std::move(out) : utf8_lossy(out);
  result.stderr_text = utf8_lossy(err);
  if (WIFEXITED(*status)) {
    result.code = WEXITSTATUS(*status);
    result.success = *result.code == 0;
  }
  return result;
}

}  // namespace talvo::common
