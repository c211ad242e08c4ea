#include "app/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "common/fd.hpp"
#include "common/paths.hpp"

namespace talvo::app {
namespace {

std::mutex g_mu;
// Folder -> the descriptor whose lock we hold. Never closed, not even as
// the process ends: closing any descriptor of the file lets the lock go
// while other threads may still be writing, so the map is never destroyed.
std::map<std::filesystem::path, common::Fd>& held() {
  static auto* map = new std::map<std::filesystem::path, common::Fd>;
  return *map;
}

std::optional<long> read_pid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (end == buf || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

Result<std::optional<FolderInUse>> lock_data_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(g_mu);
  if (held().count(folder)) return std::optional<FolderInUse>{};
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  // The folder holds recorded positions and network details: a new one is
  // its owner's alone (the database's own start tightens an older one).
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Failed to create app data dir: " + common::os_error_text(errno));
  const std::filesystem::path path = folder / kLockFileName;
  // O_CLOEXEC: a helper the program starts must not inherit the lock and
  // keep it after the program has gone.
  common::Fd fd = common::open_fd(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return fail("Failed to open " + path.string() + ": " + common::os_error_text(errno));
  int rc;
  while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    std::optional<long> pid = read_pid(fd.get());
    fd.reset();
    if (err != EWOULDBLOCK) return fail("Failed to lock " + path.string() + ": " + common::os_error_text(err));
    FolderInUse busy;
    busy.pid = pid;
    busy.message = "Another Talvo" + (pid ? " (process " + std::to_string(*pid) + ")" : std::string()) +
                   " is already running on the data folder " + folder.string() +
                   "; only one may record into it at a time. Quit that one first, or start this one with another "
                   "data folder (XDG_DATA_HOME).";
    return std::optional<FolderInUse>{std::move(busy)};
  }
  // The holder's process id, for the message a second start shows.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
  }
  held().emplace(folder, std::move(fd));
  return std::optional<FolderInUse>{};
}

}  // namespace talvo::app
