#pragma once
// The desktop host's services to the application.
#include <memory>
#include <string>

#include "common/host.hpp"
#include "host/desktop/themes.hpp"

namespace talvo::host::desktop {

// `identifier`: the desktop file's name, whose icon and entry a
// notification carries.
std::unique_ptr<DesktopServices> make_services(std::string product_name, std::string identifier, const Themes& themes);

}  // namespace talvo::host::desktop
