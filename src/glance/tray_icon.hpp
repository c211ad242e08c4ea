#pragma once
#include <string_view>

namespace talvo::glance {

// The embedded 44 x 44 RGBA template image of the tray icon (PNG bytes).
std::string_view tray_icon_png();

}  // namespace talvo::glance
