#include "reports/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "common/fd.hpp"
#include "common/paths.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

// Bounds the " (n)" search; a folder with this many files of one name in
// one second is not a real case.
constexpr int kMaxNameAttempts = 1000;

}  // namespace

std::string numbered_file_name(const std::string& name, int n) {
  if (n <= 1) return name;
  const std::size_t dot = name.rfind('.');
  const std::size_t cut = (dot == std::string::npos || dot == 0) ? name.size() : dot;
  return name.substr(0, cut) + " (" + std::to_string(n) + ")" + name.substr(cut);
}

std::string local_file_stamp(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return stamp;
}

Result<std::string> write_new_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  auto failure = [](int err) { return fail(common::os_error_text(err)); };
  // A fresh account, or a user who removed it, has no Downloads folder yet;
  // the window's own downloads make it too.
  std::error_code made;
  fs::create_directories(dir, made);
  if (made) return failure(made.value());
  fs::path tmp;
  common::Fd fd;
  for (int attempt = 0; attempt < kMaxNameAttempts && !fd; ++attempt) {
    // Hidden, and short whatever the final name, so that it never fails
    // where the real name would not.
    tmp = dir / (".talvo-report-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
    fd = common::open_fd(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd && errno != EEXIST) return failure(errno);
  }
  if (!fd) return failure(EEXIST);
  auto discard = [&](int err) {
    ::unlink(tmp.c_str());
    return failure(err);
  };
  // Written for the user to share: the user's own mode, not the program's.
  if (::fchmod(fd.get(), common::shared_file_mode()) != 0) return discard(errno);

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return discard(errno);
  }
  if (::close(fd.release()) != 0) return discard(errno);

  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string candidate = numbered_file_name(name, n);
    fs::path target = dir / candidate;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return discard(errno);
    // A file system without the no-replace move: a hard link refuses an
    // existing name just as well.
    if (::link(tmp.c_str(), target.c_str()) == 0) {
      ::unlink(tmp.c_str());
      return candidate;
    }
    if (errno == EEXIST) continue;
    return discard(errno);
  }
  return discard(EEXIST);
}

}  // namespace talvo::reports
