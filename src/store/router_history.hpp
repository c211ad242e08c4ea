#pragma once
// One saved trend buffer per router, kept as opaque text in the
// `router-history` folder of the application-data folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvo::store {

// Found once and remembered for the process. Not created here.
// Failure: "Failed to get app data dir: {}".
Result<std::filesystem::path> router_history_dir();

// Replaces the router's file atomically; creates the folder. Failures: the
// id check's "Invalid router_id", "Failed to create router history dir: {}",
// the atomic write's messages.
Status save_router_history(const std::filesystem::path& dir, std::string_view router_id, std::string_view data);
// The saved text, or "[]" when none exists. Failure: "Failed to read router
// history: {}" (also for text that is not UTF-8).
Result<std::string> load_router_history(const std::filesystem::path& dir, std::string_view router_id);

}  // namespace talvo::store
