#include "shell/tray_icon.hpp"

#include "common/embedded.hpp"

namespace talvo::embedded {
const std::vector<File>& shell_images();
}

namespace talvo::shell {

std::string_view tray_icon_png() {
  const auto* f = embedded::find(embedded::shell_images(), "tray-icon.png");
  return f ? f->bytes : std::string_view{};
}

}  // namespace talvo::shell
