#pragma once
// The pages' exports: saved into the Downloads folder under the name the
// page suggests, never over an existing file, and never shown.
#include <webkit2/webkit2.h>

namespace talvo::host::desktop {

void watch_downloads(WebKitWebContext* context);

}  // namespace talvo::host::desktop
