#pragma once
// The application context: what the host needs to build the application
// (identity, the windows it creates at start, plugin settings, the
// embedded front end).
#include <string>
#include <vector>

#include "common/embedded.hpp"
#include "common/result.hpp"
#include "host/host.hpp"

namespace talvo::shell {

struct AppContext {
  std::string identifier{host::kAppIdentifier};
  std::string product_name = "Talvo";
  std::string version;
  std::vector<host::WindowSpec> windows;  // created by the host before set-up
  const std::vector<embedded::File>* assets = nullptr;
  // File-system plugin scope, relative to the application-data folder.
  std::vector<std::string> fs_scope;
  std::string updater_endpoint;
  std::string updater_pubkey;
};

// Builds the context. A failure is fatal to the run step.
// The environment variable TALVO_TEST_FAIL_CONTEXT=1 forces a failure, so
// that tests can prove nothing starts after it.
Result<AppContext> build_app_context();

std::string app_version();

}  // namespace talvo::shell
