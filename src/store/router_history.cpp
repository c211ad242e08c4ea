#include "store/router_history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/paths.hpp"

namespace talvo::store {
namespace {

std::mutex g_dir_mu;
std::optional<std::filesystem::path> g_dir;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::filesystem::path file_for(const std::filesystem::path& dir, std::string_view router_id) {
  return dir / (std::string(router_id) + ".json");
}

}  // namespace

Result<std::filesystem::path> router_history_dir() {
  {
    std::lock_guard guard(g_dir_mu);
    if (g_dir) return *g_dir;
  }
  auto data = common::app_data_dir();
  if (!data) return fail(data.error());
  std::lock_guard guard(g_dir_mu);
  if (!g_dir) g_dir = *data / "router-history";
  return *g_dir;
}

Status save_router_history(const std::filesystem::path& dir, std::string_view router_id, std::string_view data) {
  if (Status s = common::validate_path_component(router_id, "router_id"); !s) return s;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Failed to create router history dir: " + common::os_error_text(ec.value()));
  return common::write_file_atomic(file_for(dir, router_id), data);
}

Result<std::string> load_router_history(const std::filesystem::path& dir, std::string_view router_id) {
  if (Status s = common::validate_path_component(router_id, "router_id"); !s) return fail(s.error());
  const auto file = file_for(dir, router_id);
  // A link planted in the folder (or as the folder) could make this read any
  // file the user can; neither is ever followed.
  std::error_code ec;
  if (std::filesystem::is_symlink(dir, ec))
    return fail("Failed to read router history: " + common::os_error_text(ELOOP));
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);  // a planted FIFO never blocks
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string("[]");
    return fail("Failed to read router history: " + common::os_error_text(errno));
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail("Failed to read router history: " + common::os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!valid_utf8(text)) return fail("Failed to read router history: stream did not contain valid UTF-8");
  return text;
}

}  // namespace talvo::store
