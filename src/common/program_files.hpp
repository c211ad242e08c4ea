#pragma once
// The program's own files besides the executable (the window module, the
// typesetting helper). A build tree keeps them beside build/talvo; an
// installed program keeps them in <prefix>/lib/talvo beside <prefix>/bin,
// so a prefix can move and still find its parts.
#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace talvo::common {

// The running program's own file (its real path, links resolved).
Result<std::filesystem::path> own_executable();

// The first existing of <exe dir>/<relative> and <exe dir>/../lib/talvo/<relative>.
std::optional<std::filesystem::path> program_file(const std::filesystem::path& relative);

// The same lookup from a given executable path, for tests.
std::optional<std::filesystem::path> program_file_of(const std::filesystem::path& exe,
                                                     const std::filesystem::path& relative);

}  // namespace talvo::common
