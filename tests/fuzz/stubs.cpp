// The fuzz targets read messages; they route none. The bridge's router
// reaches for the plugins, which the targets leave out; and they start no
// program, so the process runner's file-creation mask is the usual one.
#include <sys/types.h>

#include "common/dispatcher.hpp"

namespace talvo::host {

bool invoke_plugin(const common::Call&, const common::Responder&) { return false; }

}  // namespace talvo::host

namespace talvo::common {

mode_t user_umask() { return 022; }

}  // namespace talvo::common
