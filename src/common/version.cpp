/*
 * Returns the version text that the build supplies as TALVO_VERSION.
 */
#include "common/version.hpp"

namespace talvo::common {

std::string app_version() { return TALVO_VERSION; }

}  // namespace talvo::common
