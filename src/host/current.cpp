#include "host/current.hpp"

#include <atomic>
#include <vector>

#include "common/xdg.hpp"

namespace talvo::host {
namespace {

// Set once on the main thread while other threads may already ask for it
// (the quit-signal watcher waits for it, the blocking pool's work reaches
// the host through it): the store publishes the host it points to.
std::atomic<Host*> g_host{nullptr};

}  // namespace

Host& current() { return *g_host.load(); }
bool has_current() { return g_host.load() != nullptr; }
void set_current(Host* host) { g_host.store(host); }

std::string system_locale() {
  std::vector<std::string> langs = has_current() ? current().preferred_languages() : preferred_languages_from_env();
  if (langs.empty() || langs.front().empty()) return "en";
  return langs.front();
}

}  // namespace talvo::host
