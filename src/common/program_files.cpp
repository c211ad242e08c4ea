/*
 * Finds the running executable through /proc and looks for companion files relative to its
 * directory. A failure to find the executable becomes an empty result in program_file.
 */
#include "common/program_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include "common/paths.hpp"

namespace talvo::common {

namespace fs = std::filesystem;

Result<fs::path> own_executable() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the returned length bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fail("cannot find the program's path: " + os_error_text(errno));
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

std::optional<fs::path> program_file_of(const fs::path& exe, const fs::path& relative) {
  const fs::path dir = exe.parent_path();
  // For /opt/x/bin/talvo the second candidate lies under /opt/x/lib/talvo.
  for (const fs::path& candidate : {dir / relative, dir.parent_path() / "lib" / "talvo" / relative}) {
    // With an error code, a failed check counts as absent instead of throwing.
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<fs::path> program_file(const fs::path& relative) {
  auto exe = own_executable();
  if (!exe) return std::nullopt;
  return program_file_of(*exe, relative);
}

}  // namespace talvo::common
