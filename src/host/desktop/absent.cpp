// Built when the desktop host is not: a build without GTK runs headless only.
#include "common/result.hpp"
#include "host/run_host.hpp"

namespace talvo::host {

Result<int> run_desktop(const host::AppBuilder&, const host::AppContext&, int, char**) {
  return fail("this build has no desktop host; start with --headless");
}

}  // namespace talvo::host
