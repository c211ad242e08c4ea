#pragma once
#include <string_view>

namespace talvo::collector {

// The area every line the collector logs is tagged with.
inline constexpr std::string_view kTag = "[Collector]";

}  // namespace talvo::collector
