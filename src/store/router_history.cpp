/*
 * Turns a folder and a router id into the path of a `.json` file, and writes or reads that file's
 * whole text without parsing it. Both directions check the id before it becomes part of a path.
 * The default folder is worked out once behind a mutex, while saving and loading share no state
 * and take the folder as an argument.
 */
#include "store/router_history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/fd.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace talvo::store {
namespace {

std::mutex g_dir_mu;
std::optional<std::filesystem::path> g_dir;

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
  // The mutex is free while the data folder is looked up, so two first calls may both get here;
  // the second finds the value set and keeps it. A failed lookup stores nothing, and the next call
  // tries again.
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
  const common::Fd fd =
      common::open_fd(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);  // a planted FIFO never blocks
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string("[]");
    return fail("Failed to read router history: " + common::os_error_text(errno));
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Failed to read router history: " + common::os_error_text(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, since a character of several bytes may be split between two reads.
  if (!common::utf8_valid(text)) return fail("Failed to read router history: stream did not contain valid UTF-8");
  return text;
}

}  // namespace talvo::store
