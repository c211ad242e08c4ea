/*
 * Derives language tags and the data and downloads directories from the environment, with GLib as
 * a further source for downloads. A directory variable counts only when it is absolute; otherwise
 * the lookup needs HOME. The paths are only computed, not created here.
 */
#include "common/xdg.hpp"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "common/host.hpp"

namespace talvo::host {
namespace {

// Unset and empty variables look the same to the callers.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string to_tag(std::string locale) {
  if (auto at = locale.find('@'); at != std::string::npos) locale.resize(at);
  if (auto dot = locale.find('.'); dot != std::string::npos) locale.resize(dot);
  // Tested after both cuts, so that "C.UTF-8" also counts as no language.
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  for (auto& c : locale)
    if (c == '_') c = '-';
  return locale;
}

Result<std::filesystem::path> home_dir() {
  std::string home = env_or_empty("HOME");
  if (home.empty()) return fail("HOME is not set");
  return std::filesystem::path(home);
}

// The user-dirs file's Downloads entry, as GLib reads it (once a process).
std::optional<std::filesystem::path> user_dirs_download() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || dir[0] != '/') return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace

std::vector<std::string> preferred_languages_from_env() {
  std::vector<std::string> out;
  std::string language = env_or_empty("LANGUAGE");
  std::string primary;
  // The first non-empty variable decides alone: LC_ALL=C with LANG=de_DE gives an empty list, not
  // "de-DE".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    primary = env_or_empty(name);
    if (!primary.empty()) break;
  }
  if (!language.empty()) {
    std::stringstream ss(language);
    std::string item;
    while (std::getline(ss, item, ':'))
      if (auto tag = to_tag(item); !tag.empty()) out.push_back(tag);
  }
  // Also reached when LANGUAGE is set but holds no usable entry, such as "C".
  if (out.empty())
    if (auto tag = to_tag(primary); !tag.empty()) out.push_back(tag);
  return out;
}

Result<std::filesystem::path> resolve_app_data_dir() {
  std::string data = env_or_empty("XDG_DATA_HOME");
  if (!data.empty() && data.front() == '/') return std::filesystem::path(data) / std::string(kAppIdentifier);
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / ".local" / "share" / std::string(kAppIdentifier);
}

Result<std::filesystem::path> resolve_downloads_dir() {
  std::string dl = env_or_empty("XDG_DOWNLOAD_DIR");
  if (!dl.empty() && dl.front() == '/') return std::filesystem::path(dl);
  // HOME is required even when the user-dirs entry then supplies the answer.
  auto home = home_dir();
  if (!home) return fail(home.error());
  if (auto p = user_dirs_download()) return *p;
  return *home / "Downloads";
}

}  // namespace talvo::host
