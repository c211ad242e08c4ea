#pragma once
// The one owner of a file descriptor: closed when its owner ends, moved and
// never copied, so a descriptor has exactly one closer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace talvo::common {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds and takes `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec on both ends (`flags` may add O_NONBLOCK), so that a program
// started by another thread at the same moment never inherits either end and
// holds the pipe open. Fails with errno set.
inline bool make_pipe(Pipe& out, int flags = 0) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | flags) != 0) return false;
  out.read.reset(fds[0]);
  out.write.reset(fds[1]);
  return true;
}

// Opens `path` close-on-exec; an interrupted open is tried again.
inline Fd open_fd(const char* path, int flags, mode_t mode = 0) {
  int fd;
  while ((fd = ::open(path, flags | O_CLOEXEC, mode)) < 0 && errno == EINTR) {
  }
  return Fd(fd);
}

}  // namespace talvo::common
