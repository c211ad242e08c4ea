/*
 * Finds the tray icon among the embedded images; an absent name gives an empty view.
 */
#include "glance/tray_icon.hpp"

#include "common/embedded.hpp"

namespace talvo::embedded {
const std::vector<File>& tray_images();
}

namespace talvo::glance {

std::string_view tray_icon_png() {
  const auto* f = embedded::find(embedded::tray_images(), "tray-icon.png");
  return f ? f->bytes : std::string_view{};
}

}  // namespace talvo::glance
