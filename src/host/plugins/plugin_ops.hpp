#pragma once
// The pieces of the host plugins that carry rules of their own, apart from
// the page calls that use them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/host.hpp"
#include "host/plugins.hpp"

namespace talvo::host::plugin {

// The file-system plugin's scope: `path` (relative to `root`, or absolute)
// resolved to a path inside `root` or `root` itself. Refused: empty paths
// other than "", "..", NUL bytes, and any path whose existing part leads
// outside `root` through a symbolic link.
Result<std::filesystem::path> resolve_in_scope(const std::filesystem::path& root, std::string_view path);

// Launch at login: the XDG autostart entry of this program.
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (default ~/.config).
Result<std::filesystem::path> autostart_file();
// The entry's text: Exec is the executable followed by each extra argument,
// quoted as the desktop-entry format asks.
std::string autostart_entry(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            std::string_view name);

// Window positioner: where a window of `window` size goes for `position`
// ("TopLeft", ..., "TrayCenter"); nullopt for an unknown name. Tray
// positions without a known tray rectangle fall back to the top-right corner.
std::optional<Rect> place_window(std::string_view position, const Rect& window, const Rect& work_area,
                                 const Rect& tray);

// The plugins themselves, one per kind.
Plugin make_opener();
Plugin make_fs();
Plugin make_keychain();
Plugin make_notification();
Plugin make_os();
Plugin make_autostart(std::vector<std::string> launch_args);
Plugin make_updater(std::string endpoint);
Plugin make_process();
Plugin make_positioner();

}  // namespace talvo::host::plugin
