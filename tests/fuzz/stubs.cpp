// The fuzz targets read messages and start no program, so the process
// runner's file-creation mask is the usual one.
#include <sys/types.h>

namespace talvo::common {

mode_t user_umask() { return 022; }

}  // namespace talvo::common
