#pragma once
// One back end per data folder: two writers on one talvo.db would corrupt
// what both record. The first process takes a lock file in the folder and
// holds it for its whole life; the kernel lets it go with the process, so a
// crash or a kill leaves nothing stale behind.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace talvo::app {

inline constexpr const char* kLockFileName = "talvo.lock";

// Who holds a data folder another process has locked.
struct FolderInUse {
  std::optional<long> pid;  // as the holder wrote it, when it could be read
  std::string message;      // for the user, naming the folder and the way out
};

// Takes the folder's lock for the rest of the process's life (a second call
// in a process that holds it succeeds at once). Creates the folder (0700)
// when it is missing. nullopt: the lock is ours; a value: another process
// holds it. An error: the lock file could not be made at all.
Result<std::optional<FolderInUse>> lock_data_folder(const std::filesystem::path& folder);

}  // namespace talvo::app
