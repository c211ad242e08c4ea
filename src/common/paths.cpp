#include "common/paths.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/fd.hpp"
#include "common/host.hpp"

namespace talvo::common {
namespace {

std::mutex g_dir_mu;
std::optional<std::filesystem::path> g_app_dir;

// Creates a temporary file beside `target` under a name nobody else holds:
// ".<file name>.<random>.tmp", opened exclusively, so that another thread or
// process writing the same target never shares it. The mode is 0666 before
// the umask, as for any file the program creates.
Fd create_unique_temp(const std::filesystem::path& target, std::filesystem::path& tmp) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::filesystem::path folder = target.parent_path();
  const std::string base = "." + target.filename().string() + ".";
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
      ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fd();
      got += static_cast<std::size_t>(n);
    }
    std::string name = base;
    for (unsigned char b : bytes) name += kAlphabet[b % (sizeof kAlphabet - 1)];
    name += ".tmp";
    tmp = folder / name;
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return Fd();
}

int sync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<std::filesystem::path> app_data_dir() {
  {
    std::lock_guard lock(g_dir_mu);
    if (g_app_dir) return *g_app_dir;
  }
  auto dir = host::resolve_app_data_dir();
  if (!dir) return fail("Failed to get app data dir: " + dir.error());
  std::lock_guard lock(g_dir_mu);
  if (!g_app_dir) g_app_dir = *dir;
  return *g_app_dir;
}

Status secure_app_data_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create app data dir: " + os_error_text(ec.value()));
  auto tighten = [](const fs::path& p, bool folder) {
    std::error_code ignored;
    auto st = fs::symlink_status(p, ignored);
    if (ignored || fs::is_symlink(st)) return;
    auto wanted = st.permissions() & (folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    if (folder) wanted |= fs::perms::owner_all;
    if (wanted != st.permissions()) fs::permissions(p, wanted, fs::perm_options::replace, ignored);
  };
  tighten(dir, true);
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    auto st = it->symlink_status(kind);
    if (kind || fs::is_symlink(st)) continue;
    tighten(it->path(), fs::is_directory(st));
  }
  return {};
}

namespace {
std::atomic<mode_t> g_user_umask{022};
}  // namespace

void keep_created_files_private() {
  static std::once_flag once;
  std::call_once(once, [] { g_user_umask.store(::umask(077)); });
}

mode_t user_umask() { return g_user_umask.load(); }

mode_t shared_file_mode() { return 0666 & ~user_umask(); }

Result<std::filesystem::path> downloads_dir() { return host::resolve_downloads_dir(); }

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  if (target.has_extension())
    tmp.replace_extension("tmp");
  else
    tmp += ".tmp";
  return tmp;
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp;
  Fd fd = create_unique_temp(target, tmp);
  if (!fd) return fail("Failed to create temp file: " + os_error_text(errno));
  // Each temporary file is this call's alone: one left behind would never
  // be reused, so a failure takes it away again.
  auto discard = [&](std::string text) {
    ::unlink(tmp.c_str());
    return fail(std::move(text));
  };

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard("Failed to write data: " + os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Linux's fsync reaches the drive's own cache as well (it issues the flush
  // that macOS keeps for F_FULLFSYNC).
  if (int err = sync_retrying(fd.get())) return discard("Failed to sync file: " + os_error_text(err));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return discard("Failed to rename temp file: " + os_error_text(errno));

  // The rename lives in the folder: flush it too, or a crash can bring the
  // old file back. A folder that cannot be opened leaves the write done.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) sync_retrying(dir.get());
  return {};
}

Status validate_path_component(std::string_view value, std::string_view what) {
  if (value.empty() || value.find('/') != std::string_view::npos || value.find('\\') != std::string_view::npos ||
      value.find("..") != std::string_view::npos || value.find('\0') != std::string_view::npos)
    return fail("Invalid " + std::string(what));
  return {};
}

}  // namespace talvo::common
