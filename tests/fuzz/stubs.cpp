// The fuzz targets read messages; they route none. The bridge's router
// reaches for the plugins, which the targets leave out.
#include "common/dispatcher.hpp"

namespace talvo::host {

bool invoke_plugin(const common::Call&, const common::Responder&) { return false; }

}  // namespace talvo::host
