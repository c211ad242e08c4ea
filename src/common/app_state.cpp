/*
 * Keeps the shell's flags and argument list in file-local variables behind plain functions. The
 * flags are atomics and may be read or set from any thread. The argument list has no lock, so it
 * must be filled before other threads read it.
 */
#include "common/app_state.hpp"

namespace talvo::common {
namespace {
std::atomic<bool> g_start_hidden{false};
std::atomic<bool> g_minimise_to_tray{false};
std::vector<std::string> g_args;
}  // namespace

bool start_hidden() { return g_start_hidden.load(std::memory_order_acquire); }
void set_start_hidden(bool hidden) { g_start_hidden.store(hidden, std::memory_order_release); }

bool minimise_to_tray() { return g_minimise_to_tray.load(std::memory_order_acquire); }
void set_minimise_to_tray(bool enabled) { g_minimise_to_tray.store(enabled, std::memory_order_release); }

void set_process_args(int argc, char** argv) {
  g_args.clear();
  // A null entry becomes an empty string, so later arguments keep their positions.
  for (int i = 0; i < argc; ++i) g_args.emplace_back(argv[i] ? argv[i] : "");
}
const std::vector<std::string>& process_args() { return g_args; }

bool has_hidden_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--hidden") return true;
  return false;
}

}  // namespace talvo::common
