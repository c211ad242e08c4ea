#pragma once
// The application-data folder, atomic replacement of small files, and the
// check of ids that become part of a file name.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvo::common {

// The application-data folder, remembered after the first success. Not
// created here: each writer creates what it needs.
// Failure: "Failed to get app data dir: {}".
Result<std::filesystem::path> app_data_dir();

// Creates `dir` with access for its owner only (0700) and takes group and
// other access off everything already in it (folders 0700, files 0600):
// it holds recorded positions and network details. Links are not followed.
// Failure: "Failed to create app data dir: {}".
Status secure_app_data_dir(const std::filesystem::path& dir);

// Every folder the program creates is its owner's alone (0700) and every
// file too (0600), from the first run: called first thing at start, this
// makes that the process's file-creation mask, and keeps the user's own for
// what the user is meant to share (the files written into Downloads) and for
// the programs an opener starts on the user's behalf.
void keep_created_files_private();
// The user's file-creation mask as the program found it.
mode_t user_umask();
// A file for the user to share: 0666 less the user's own mask (0644 with the
// usual 022).
mode_t shared_file_mode();

// The user's Downloads folder (not remembered: the user may change it).
// Failure: the host's text.
Result<std::filesystem::path> downloads_dir();

// A fixed temporary name beside `target` (the last extension replaced by
// "tmp", or ".tmp" appended when there is none), for a writer that copies
// into a file by name and cleans it up itself.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Replaces `target` with `bytes` so that a reader sees the old or the whole
// new content: write a temporary file of its own beside it, flush it to the
// disk, rename it over the target, then flush the folder so the rename
// itself survives a power loss. Each call writes through a fresh name, so
// writers of one target in any number of threads or processes each leave a
// complete file, and the last rename wins. A failed call removes its
// temporary file and leaves the target as it was.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Refuses an id that could reach outside its folder: empty, or holding "/",
// "\", "..", or a NUL byte. Failure: "Invalid {what}".
Status validate_path_component(std::string_view value, std::string_view what);

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

}  // namespace talvo::common
