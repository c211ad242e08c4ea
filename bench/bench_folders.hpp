#pragma once
// Temporary folders of a benchmark's databases that go even when the run is
// interrupted (Ctrl-C, a timeout's SIGTERM): a month of samples is hundreds
// of MB, and a killed run used to leave it in TMPDIR every time. The
// handler removes the database's files and the folder with calls safe in a
// signal handler, then ends the process as the signal would have.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace talvo::bench {

inline constexpr int kMaxFolders = 8;
inline constexpr std::size_t kPathMax = 512;
// The folders and their files as plain texts, ready for the handler.
struct FolderFiles {
  char dir[kPathMax];
  char files[3][kPathMax];
};
inline FolderFiles g_folders[kMaxFolders];
inline volatile sig_atomic_t g_in_use[kMaxFolders];

inline void remove_on_signal(int sig) {
  for (int i = 0; i < kMaxFolders; ++i) {
    if (!g_in_use[i]) continue;
    for (const char* f : g_folders[i].files) ::unlink(f);
    ::rmdir(g_folders[i].dir);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A new folder under TMPDIR for the database file `name`; removed by
// release_folder or, if the run is interrupted, by the handler.
inline std::filesystem::path make_folder(const char* name, int& slot) {
  static const bool handlers = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, remove_on_signal);
    return true;
  }();
  (void)handlers;
  std::string tmpl = (std::filesystem::temp_directory_path() / "talvo-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  slot = -1;
  for (int i = 0; i < kMaxFolders && slot < 0; ++i)
    if (!g_in_use[i]) slot = i;
  if (slot >= 0 && tmpl.size() + std::strlen(name) + 6 < kPathMax) {
    FolderFiles& f = g_folders[slot];
    std::snprintf(f.dir, kPathMax, "%s", tmpl.c_str());
    std::snprintf(f.files[0], kPathMax, "%s/%s", tmpl.c_str(), name);
    std::snprintf(f.files[1], kPathMax, "%s/%s-wal", tmpl.c_str(), name);
    std::snprintf(f.files[2], kPathMax, "%s/%s-shm", tmpl.c_str(), name);
    g_in_use[slot] = 1;
  }
  return tmpl;
}

inline void release_folder(const std::filesystem::path& dir, int slot) {
  if (slot >= 0) g_in_use[slot] = 0;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace talvo::bench
