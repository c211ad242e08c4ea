#pragma once
#include <string>
#include <vector>

#include "common/embedded.hpp"

#include "common/result.hpp"
#include "host/context.hpp"

namespace talvo::app {

using host::AppContext;

// Builds the context. A failure is fatal to the run step.
// The environment variable TALVO_TEST_FAIL_CONTEXT=1 forces a failure, so
// that tests can prove nothing starts after it.
Result<AppContext> build_app_context();

std::string app_version();

// The embedded front end the context hands to the host; set by main()
// before the run step (only the program embeds it).
void set_ui_assets(const std::vector<embedded::File>* assets);

}  // namespace talvo::app
