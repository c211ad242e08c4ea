#pragma once
#include <string_view>

namespace talvo::shell {

// The embedded 44 x 44 RGBA template image of the tray icon (PNG bytes).
std::string_view tray_icon_png();

}  // namespace talvo::shell
