#pragma once
// The pieces of the host plugins that carry rules of their own, apart from
// the page calls that use them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host.hpp"
#include "common/result.hpp"
#include "host/plugins.hpp"

namespace talvo::host::plugin {

// The file-system plugin's scope: `path` (relative to `root`, or absolute)
// resolved to a path inside `root` or `root` itself. Refused: empty paths
// other than "", "..", NUL bytes, and any path whose existing part leads
// outside `root` through a symbolic link.
Result<std::filesystem::path> resolve_in_scope(const std::filesystem::path& root, std::string_view path);

// The running program's own file (its real path, links resolved).
Result<std::filesystem::path> own_executable();

// Launch at login: the XDG autostart entry of this program.
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (default ~/.config).
Result<std::filesystem::path> autostart_file();
// The entry's text: Exec is the executable followed by each extra argument,
// quoted as the desktop-entry format asks.
std::string autostart_entry(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            std::string_view name);
// Whether an entry's text starts the program: a session's settings tool
// turns an entry off in place, with Hidden=true or
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool autostart_entry_enabled(std::string_view text);

// Window positioner: where a window of `window` size goes for `position`
// ("TopLeft", ..., "TrayCenter"); nullopt for an unknown name. Tray
// positions without a known tray rectangle fall back to the top-right corner.
std::optional<Rect> place_window(std::string_view position, const Rect& window, const Rect& work_area,
                                 const Rect& tray);

// The first size of a window: the size it asks for, made to fit the work
// area of its screen (a window larger than the screen puts its right edge
// and bottom off-screen where no window manager shrinks it), never below
// its minimum unless the screen itself is smaller.
Rect fit_first_size(const Rect& asked, const Rect& minimum, const Rect& work_area);

// The colour the window paints before its page has: the page's background
// for the dark or the light theme, as 0xRRGGBB.
unsigned page_background_rgb(bool dark);
// The page's main text colour for the same theme, for what the window draws
// itself on that background (the notice after a crash loop).
unsigned page_text_rgb(bool dark);

// The theme the page will paint first, from the text of its settings file
// (appearance.theme): true for dark, false for light, nullopt for "system".
// No file or no readable choice: the page's default, dark.
std::optional<bool> first_theme_dark(const std::optional<std::string>& settings_text);

// The crash-loop notice's texts before any page gave its own: those of the
// language a page would start in (the settings file's "language", else the
// first of the system's languages the table has, each also by its first
// part, "pt-PT" as "pt"), from the table the front end's build writes
// (language -> crashTitle, crashBody, crashRecording, crashTryAgain).
// nullopt: no such language, or no readable table (English stays).
std::optional<CrashNoticeTexts> first_crash_notice(const std::optional<std::string>& settings_text,
                                                   std::string_view table,
                                                   const std::vector<std::string>& system_languages);

// The name of a plugin operation's row: "plugin:<name>|<operation>".
std::string row(PluginKind kind, std::string_view operation);

// The rows of each plugin's operations.
void add_opener(common::CommandTable& table);
void add_fs(common::CommandTable& table);
void add_keychain(common::CommandTable& table);
void add_notification(common::CommandTable& table);
void add_os(common::CommandTable& table);
void add_autostart(common::CommandTable& table, std::vector<std::string> launch_args);
void add_updater(common::CommandTable& table, std::string endpoint);
void add_process(common::CommandTable& table);
void add_positioner(common::CommandTable& table);

}  // namespace talvo::host::plugin
