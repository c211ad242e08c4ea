// The host plugins other than the file system: links, notifications, OS
// information, launch at login, the updater, process control, window
// placement and the keychain.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "account/secrets.hpp"
#include "common/app_state.hpp"
#include "common/env.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/program_files.hpp"
#include "common/version.hpp"
#include "common/workers.hpp"
#include "host/context.hpp"
#include "host/current.hpp"
#include "host/plugins/plugin_ops.hpp"
#include "host/plugins/update_check.hpp"

namespace talvo::host::plugin {
namespace {

namespace fs = std::filesystem;

using common::Answer;
using common::CommandTable;
using common::opt;
using common::params;
using common::req;

// The desktop-entry format's quoting for one Exec argument.
std::string quote_exec_arg(const std::string& arg) {
  std::string escaped;
  // An empty argument must be written as "" or it would vanish from the command line.
  bool needs_quotes = arg.empty();
  for (char c : arg) {
    // A single % starts a field code in Exec, such as %u, so a literal one is doubled. It does not
    // ask for quotes by itself: "50%" becomes 50%%, while "50% off" becomes "50%% off" in quotes.
    if (c == '%') {
      escaped += "%%";
      continue;
    }
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) needs_quotes = true;
    // These four characters are also in the list above, so a backslash is added only where the
    // result is quoted too: a$b gives "a\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return needs_quotes ? "\"" + escaped + "\"" : escaped;
}

// A plain string value of the format (TryExec): only backslashes and line
// breaks are escaped, blanks stand as they are.
std::string string_value(const std::string& text) {
  // TryExec names one file and is not split like a command line, so the quotes and doubled % of
  // quote_exec_arg would become part of the file's name.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

Result<fs::path> own_executable() { return common::own_executable(); }

// Launch at login -----------------------------------------------------------

Result<fs::path> autostart_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // Only an absolute value counts, as the XDG rules ask; an unset, empty or relative one falls
  // back to .config under HOME.
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("HOME is not set");
    base = fs::path(home) / ".config";
  }
  // The path is only put together here: neither the folder nor the file need exist, and "enable"
  // creates them.
  return base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

std::string autostart_entry(const fs::path& exe, const std::vector<std::string>& args, std::string_view name) {
  // The executable is quoted like the arguments, so a blank in its path does not split it:
  // "/opt/my app/t" with "--tray" gives Exec="/opt/my app/t" --tray.
  std::string exec = quote_exec_arg(exe.string());
  for (const auto& a : args) exec += " " + quote_exec_arg(a);
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Version=1.0\n";
  // The name goes in unescaped, so it must hold no line break, which would start a new line of the
  // entry.
  out += "Name=" + std::string(name) + "\n";
  out += "Comment=Starts " + std::string(name) + " in the tray at login\n";
  out += "Exec=" + exec + "\n";
  // A login after the program was removed or moved skips the entry quietly.
  out += "TryExec=" + string_value(exe.string()) + "\n";
  out += "Icon=" + std::string(kAppIdentifier) + "\n";
  out += "Terminal=false\n";
  // One of the two keys autostart_entry_enabled reads. Writing a fresh entry therefore turns on
  // again one that a settings tool had switched off.
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  // Enabled unless a key says otherwise, so an entry with neither key, or an empty text, counts as
  // on. Once one key has turned it off, no later line turns it on again.
  bool enabled = true;
  for (std::size_t at = 0; at < text.size();) {
    // With no further line feed find gives npos and min makes it the text's size, so a last line
    // without a line feed is still read; `at` then passes the end and the loop stops.
    std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Only keys under exactly this header count. A Hidden=true in another group, such as a
      // desktop action, is ignored, and so are lines before the first header.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) continue;
    // Blanks around the equals sign do not matter: "Hidden = true" reads as "Hidden" and "true".
    // Only spaces are trimmed, not tabs.
    auto trim = [](std::string_view v) {
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      return v;
    };
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    // The comparison is exact, so "True" or "1" leaves the entry enabled.
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  }
  return enabled;
}

void add_autostart(CommandTable& t, std::vector<std::string> launch_args) {
  // Every operation looks for the entry first, and fails as that does.
  auto with_file = [](auto op) {
    // The path is worked out when the operation is called and not when the row is added, so it
    // follows the environment of that moment.
    return [op]() -> Answer {
      auto file = autostart_file();
      if (!file) return Answer::failure(file.error());
      return op(*file);
    };
  };
  // A missing or unreadable entry answers false and not a failure. One that exists is read, since
  // a settings tool may have turned it off without deleting it.
  t.add_sync(row(PluginKind::Autostart, "is_enabled"), params(), with_file([](const fs::path& file) {
               std::error_code ec;
               if (!fs::exists(file, ec)) return Answer::success(false);
               std::ifstream in(file, std::ios::binary);
               if (!in) return Answer::success(false);
               const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
               return Answer::success(autostart_entry_enabled(text));
             }));
  t.add_sync(row(PluginKind::Autostart, "enable"), params(),
             with_file([args = std::move(launch_args)](const fs::path& file) {
               // The executable's path is looked up at each "enable", so enabling again after the
               // program has moved writes the new place.
               auto exe = own_executable();
               if (!exe) return Answer::failure(exe.error());
               std::error_code ec;
               // Folders that exist already are no error; the autostart folder is often missing in
               // a new account.
               fs::create_directories(file.parent_path(), ec);
               if (ec) return Answer::failure("Failed to create the autostart folder: " + ec.message());
               std::string name = "Talvo Telemetry Pro";
               // Replaces the whole entry, including changes made to it by hand or by a settings
               // tool.
               if (Status s = common::write_file_atomic(file, autostart_entry(*exe, args, name)); !s)
                 return Answer::failure(s.error());
               return Answer::success();
             }));
  t.add_sync(row(PluginKind::Autostart, "disable"), params(), with_file([](const fs::path& file) {
               std::error_code ec;
               // Removing a file that is not there sets no error, so "disable" may be called
               // twice.
               fs::remove(file, ec);
               if (ec) return Answer::failure("Failed to remove the autostart entry: " + ec.message());
               return Answer::success();
             }));
}

// Links ---------------------------------------------------------------------

void add_opener(CommandTable& t) {
  t.add_sync(row(PluginKind::ShellOpen, "open_url"), params(req<std::string>("url")), [](const std::string& url) {
    bool allowed = false;
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
      if (url.rfind(scheme, 0) == 0) allowed = true;
    if (!allowed) return Answer::failure("Not allowed to open url " + url);
    return Answer::from(current().open_with_system(url));
  });
}

// Notifications -------------------------------------------------------------

void add_notification(CommandTable& t) {
  // This and the next operation answer a fixed yes without asking the system; a notification that
  // cannot be shown is found out from the failure of "notify".
  t.add_sync(row(PluginKind::Notification, "is_permission_granted"), params(), [] { return Answer::success(true); });
  t.add_sync(row(PluginKind::Notification, "request_permission"), params(), [] { return Answer::success("granted"); });
  t.add_sync(row(PluginKind::Notification, "notify"), params(req<std::string>("title"), opt<std::string>("body")),
             [](const std::string& title, const std::optional<std::string>& body) {
               // A missing body is sent as an empty text. A failure is logged and also returned,
               // so it leaves a trace even when the page ignores the answer.
               Status s = current().notify(title, body.value_or(""));
               if (!s) log::line("[Notify]", "Failed to show notification: " + s.error());
               return Answer::from(s);
             });
}

// OS information ------------------------------------------------------------

void add_os(CommandTable& t) {
  // Each operation answers one member of the same record; "info" the whole.
  for (std::string_view op : {"info", "os_type", "exe_extension", "platform", "family", "arch", "version", "locale"}) {
    // `op` is a view kept by the handler long after the loop; that holds because it points at a
    // string literal, which lives as long as the program. A name built at run time would need a
    // std::string.
    t.add_sync(row(PluginKind::OsInfo, op), params(), [op] {
      // Zeroed first, so the fields are empty strings if uname fails.
      utsname u{};
      ::uname(&u);
      // The type, platform and family are fixed for Linux; "arch" is the machine name, such as
      // x86_64, and "version" is the kernel's release, not the distribution's.
      Json info{{"type", "linux"},   {"platform", "linux"},  {"family", "unix"},
                {"arch", u.machine}, {"version", u.release}, {"locale", host::system_locale()},
                {"exeExtension", ""}};
      if (op == "info") return Answer::success(info);
      // The names of these two differ from their members' names. The others are looked up by the
      // operation's own name, so a new one needs a member of that name: indexing a missing member
      // would add it and answer null.
      if (op == "os_type") return Answer::success(info["type"]);
      if (op == "exe_extension") return Answer::success(info["exeExtension"]);
      return Answer::success(info[std::string(op)]);
    });
  }
}

// Updater -------------------------------------------------------------------

void add_updater(CommandTable& t, std::string endpoint) {
  // These rows exist so that the page gets a reason it can show; without them it would be told
  // that the command is unknown.
  for (std::string_view op : {"download", "install", "download_and_install"})
    t.add_sync(row(PluginKind::Updater, op), params(), [] {
      return Answer::failure(
          "Updates are not installed in place on Linux: download the new version from its download page");
    });
  // A deferred row: the handler returns at once and the answer goes out later through `respond`.
  // `endpoint` is copied into each task, not moved, because the handler must keep it for the next
  // check.
  t.add_sync_deferred(
      row(PluginKind::Updater, "check"), params(), [endpoint = std::move(endpoint)](common::Responder respond) {
        // Up to 15 s on the network: never on the window's thread.
        common::spawn_blocking([endpoint, respond = std::move(respond)] {
          utsname u{};
          ::uname(&u);
          // Runs on the worker. The machine name from uname goes along with the running version,
          // so the check knows which build it is asking for.
          respond(check_for_update(env::url(env::Service::UpdateService), endpoint, common::app_version(), u.machine));
        });
      });
}

// Process control -----------------------------------------------------------

void add_process(CommandTable& t) {
  // Without a code the program ends with status 0.
  t.add_sync(row(PluginKind::Process, "exit"), params(opt<std::int32_t>("code")), [](std::optional<std::int32_t> code) {
    current().exit(code.value_or(0));
    return Answer::success();
  });
  t.add_sync(row(PluginKind::Process, "restart"), params(), [] {
    auto exe = own_executable();
    if (!exe) return Answer::failure(exe.error());
    // The new process gets the arguments this one was started with. If none were kept, the
    // executable's path stands in as argv[0].
    std::vector<std::string> args = common::process_args();
    if (args.empty()) args.push_back(exe->string());
    // The pointers refer to the strings in `args`, so `args` must neither change nor go away
    // before execv.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& s : args) argv.push_back(s.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // A successful execv replaces the process without flushing stdio or running destructors, so
    // text still in these buffers would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(exe->c_str(), argv.data());
    // Reached only when execv failed, since it does not return on success; errno still holds its
    // reason.
    return Answer::failure("Failed to restart: " + common::os_error_text(errno));
  });
}

// Window placement ----------------------------------------------------------

Rect fit_first_size(const Rect& asked, const Rect& minimum, const Rect& area) {
  // An unknown work area (0 × 0) leaves the size as asked.
  auto fit = [](double want, double least, double room) {
    if (room <= 0) return want;
    // The wanted size is cut to the room and then raised to the minimum, itself cut to the room.
    // With a minimum of 800 and room for 1000, a wish of 1200 gives 1000 and one of 300 gives 800;
    // with room for 700, both give 700.
    return std::max(std::min(want, room), std::min(least, room));
  };
  const double width = fit(asked.width, minimum.width, area.width);
  const double height = fit(asked.height, minimum.height, area.height);
  // Centres the window in the work area: 600 wide in 1000 leaves 200 on the left. The max with 0
  // matters for an unknown area, where (0 - 600) / 2 would push the window 300 to the left.
  return Rect{area.x + std::max(0.0, (area.width - width) / 2), area.y + std::max(0.0, (area.height - height) / 2),
              width, height};
}

// Callers must tell an empty result, which leaves the choice to the system, from false, which is
// light.
std::optional<bool> first_theme_dark(const std::optional<std::string>& settings_text) {
  if (!settings_text) return true;
  // Broken JSON gives an empty result, so it ends in the default like a missing file. The type
  // tests before each step keep a hand-edited file, say with "appearance" as a list, on the same
  // path.
  auto parsed = json::parse(*settings_text);
  if (!parsed || !parsed->is_object()) return true;
  const Json& settings = *parsed;
  auto appearance = settings.find("appearance");
  if (appearance == settings.end() || !appearance->is_object()) return true;
  auto theme = appearance->find("theme");
  if (theme == appearance->end() || !theme->is_string()) return true;
  // A string other than these two, misspelt ones included, falls through to dark.
  if (*theme == "light") return false;
  if (*theme == "system") return std::nullopt;
  return true;
}

std::optional<CrashNoticeTexts> first_crash_notice(const std::optional<std::string>& settings_text,
                                                   std::string_view table,
                                                   const std::vector<std::string>& system_languages) {
  auto all = json::parse(table);
  if (!all || !all->is_object()) return std::nullopt;
  // Languages in order of preference: the one from the settings first, if there is a usable one,
  // then the system's in their own order. Unreadable settings just add nothing.
  std::vector<std::string> wanted;
  if (settings_text)
    if (auto settings = json::parse(*settings_text); settings && settings->is_object())
      if (auto it = settings->find("language"); it != settings->end() && it->is_string() && !it->empty())
        wanted.push_back(it->get<std::string>());
  wanted.insert(wanted.end(), system_languages.begin(), system_languages.end());
  for (const std::string& language : wanted) {
    // The full code is tried before its first part, and both before the next language: "pt-PT"
    // then "en" looks up "pt-PT", "pt", "en". Without a hyphen find gives npos and substr keeps
    // the whole code, so the same one is merely looked up twice.
    for (const std::string& code : {language, language.substr(0, language.find('-'))}) {
      auto texts = all->find(code);
      if (texts == all->end() || !texts->is_object()) continue;
      // A missing or non-string text becomes empty. The first language with an object in the table
      // is taken even if some texts are absent; they are not filled in from another language.
      auto text = [&](const char* key) {
        auto v = texts->find(key);
        return v != texts->end() && v->is_string() ? v->get<std::string>() : std::string();
      };
      return CrashNoticeTexts{text("crashTitle"), text("crashBody"), text("crashRecording"), text("crashTryAgain")};
    }
  }
  return std::nullopt;
}

// The same values as the page's --color-bg-void in index.css.
unsigned page_background_rgb(bool dark) { return dark ? 0x05080cu : 0xf8fafcu; }
// Goes with page_background_rgb: light text on the dark background and dark text on the light one,
// so a change to one needs a look at the other.
unsigned page_text_rgb(bool dark) { return dark ? 0xf0f4f8u : 0x0f172au; }

std::optional<Rect> place_window(std::string_view position, const Rect& w, const Rect& area, const Rect& tray) {
  const double left = area.x, top = area.y;
  // These are positions for the window's top-left corner, with its own size already taken off: a
  // window 400 wide in an area from 0 to 1920 gets right = 1520.
  const double right = area.x + area.width - w.width, bottom = area.y + area.height - w.height;
  const double cx = area.x + (area.width - w.width) / 2, cy = area.y + (area.height - w.height) / 2;
  auto at = [&](double x, double y) { return Rect{x, y, w.width, w.height}; };
  if (position == "TopLeft") return at(left, top);
  if (position == "TopRight") return at(right, top);
  if (position == "BottomLeft") return at(left, bottom);
  if (position == "BottomRight") return at(right, bottom);
  if (position == "TopCenter") return at(cx, top);
  if (position == "BottomCenter") return at(cx, bottom);
  if (position == "LeftCenter") return at(left, cy);
  if (position == "RightCenter") return at(right, cy);
  if (position == "Center") return at(cx, cy);
  // substr cuts to what is there, so names shorter than four letters are fine here and simply
  // count as unknown.
  if (position.substr(0, 4) != "Tray") return std::nullopt;
  // No tray rectangle is known. The names are still checked, so a misspelt tray position is
  // refused here just as it would be with a tray.
  if (tray.width <= 0 || tray.height <= 0) {
    for (std::string_view p :
         {"TrayLeft", "TrayBottomLeft", "TrayRight", "TrayBottomRight", "TrayCenter", "TrayBottomCenter"})
      if (p == position) return at(right, top);
    return std::nullopt;
  }
  // y grows downwards, so "above" takes the window's height off the tray's top edge, and "below"
  // starts at its bottom edge.
  const double below = tray.y + tray.height, above = tray.y - w.height;
  // Lines up the two centres: a tray icon at x 1800, 24 wide, and a window 400 wide give 1800 + 12
  // - 200 = 1612.
  const double tray_cx = tray.x + tray.width / 2 - w.width / 2;
  if (position == "TrayLeft") return at(tray.x, above);
  if (position == "TrayBottomLeft") return at(tray.x, below);
  if (position == "TrayRight") return at(tray.x + tray.width, above);
  if (position == "TrayBottomRight") return at(tray.x + tray.width, below);
  if (position == "TrayCenter") return at(tray_cx, above);
  if (position == "TrayBottomCenter") return at(tray_cx, below);
  return std::nullopt;
}

void add_positioner(CommandTable& t) {
  t.add_sync(row(PluginKind::Positioner, "move_window"), params(common::caller_window(), req<std::string>("position")),
             [](const std::string& window, const std::string& position) {
               Host& host = current();
               // The current rectangle is needed for its size, which the placement depends on; it
               // also shows whether the window exists. Only x and y of the result are applied, as
               // place_window leaves the size alone.
               auto rect = host.window_rect(window);
               if (!rect) return Answer::failure("window not found");
               auto placed = place_window(position, *rect, host.work_area(window), host.tray_rect());
               if (!placed) return Answer::failure("unknown position `" + position + "`");
               return Answer::from(host.set_window_position(window, placed->x, placed->y));
             });
}

// Keychain ------------------------------------------------------------------

void add_keychain(CommandTable& t) {
  // Shared by the three rows, whose handlers all run validate() on the pair before they reach the
  // keyring.
  const auto service = req<std::string>("service");
  const auto user = req<std::string>("user");
  t.add_sync(row(PluginKind::Keychain, "get_password"), params(service, user),
             [](const std::string& service, const std::string& user) {
               if (Status s = account::keyring::validate(service, user); !s) return Answer::failure(s.error());
               auto found = account::keyring::get_password(service, user);
               if (!found) return Answer::failure(found.error());
               // No stored password is an answer, null, and not a failure, so the page can tell it
               // from an empty password and from a keyring that did not work.
               return *found ? Answer::success(**found) : Answer::success(nullptr);
             });
  t.add_sync(row(PluginKind::Keychain, "set_password"), params(service, user, req<std::string>("password")),
             [](const std::string& service, const std::string& user, const std::string& password) {
               if (Status s = account::keyring::validate(service, user); !s) return Answer::failure(s.error());
               return Answer::from(account::keyring::set_password(service, user, password));
             });
  t.add_sync(row(PluginKind::Keychain, "delete_password"), params(service, user),
             [](const std::string& service, const std::string& user) {
               if (Status s = account::keyring::validate(service, user); !s) return Answer::failure(s.error());
               auto deleted = account::keyring::delete_password(service, user);
               // Only a failure is passed on; whatever else delete_password reports is dropped,
               // and the page gets a plain success.
               if (!deleted) return Answer::failure(deleted.error());
               return Answer::success();
             });
}

}  // namespace talvo::host::plugin

namespace talvo::host {

void add_plugin(common::CommandTable& table, const PluginConfig& config, const AppContext& ctx) {
  // There is no default case, so a compiler that warns about unhandled enum values can point here
  // when a kind is added. `launch_args` matters to Autostart alone and `ctx` to the updater alone;
  // the other kinds ignore both.
  switch (config.kind) {
    case PluginKind::ShellOpen:
      return plugin::add_opener(table);
    case PluginKind::FileSystem:
      return plugin::add_fs(table);
    case PluginKind::Keychain:
      return plugin::add_keychain(table);
    case PluginKind::Notification:
      return plugin::add_notification(table);
    case PluginKind::OsInfo:
      return plugin::add_os(table);
    case PluginKind::Autostart:
      return plugin::add_autostart(table, config.launch_args);
    case PluginKind::Updater:
      return plugin::add_updater(table, ctx.updater_endpoint);
    case PluginKind::Process:
      return plugin::add_process(table);
    case PluginKind::Positioner:
      return plugin::add_positioner(table);
  }
}

}  // namespace talvo::host
