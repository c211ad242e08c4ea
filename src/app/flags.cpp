/*
 * Judges the arguments before the program starts and turns them into an exit status or a go-ahead.
 * The parser looks names up in one table and the usage text lists its options from the same table,
 * while the synopsis lines above that list are written by hand. An option's value is only checked
 * for presence here and not kept.
 */
#include "app/flags.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "common/env.hpp"
#include "common/host.hpp"
#include "common/paths.hpp"
#include "common/version.hpp"

namespace talvo::app {
namespace {

// The count must match the entries: a larger one would leave a Flag with a null name, which
// find_flag cannot compare.
constexpr std::array<Flag, 5> kFlags = {{
    {"--hidden", nullptr, "Start in the tray only, without a window (as the login item does)."},
    {"--headless", nullptr, "Run the back end without a window system, driven by NDJSON lines on stdin."},
    {"--serve", "ADDRESS",
     "With --headless: also serve the pages and the bridge on ADDRESS, a loopback\n"
     "address with a port (127.0.0.1:0 picks a free one), behind a random token;\n"
     "the URL is printed on stderr."},
    {"--help", nullptr, "Print this help and exit."},
    {"--version", nullptr, "Print the version and exit."},
}};

const Flag* find_flag(std::string_view name) {
  for (const auto& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

// The extra space keeps an overlong left column apart from its help: "  --serve ADDRESS" has 17
// characters, is padded to 20 and ends at 21.
std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s + " ";
}

}  // namespace

std::span<const Flag> flags() { return kFlags; }

// Stops at the first refusal; help or version flags seen before it stay set, so callers must test
// error first.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    std::string_view name = a;
    bool inline_value = false;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      inline_value = true;
    }
    const Flag* f = find_flag(name);
    if (!f) {
      out.error = (a.rfind('-', 0) == 0 ? "unknown option `" : "unexpected argument `") + std::string(a) + "`";
      return out;
    }
    if (f->value) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          out.error = "option `" + std::string(name) + "` needs a value (" + f->value + ")";
          return out;
        }
        // The next argument is taken as the value whatever it looks like, so `--serve --help`
        // prints no help.
        ++i;
      }
    } else if (inline_value) {
      out.error = "option `" + std::string(name) + "` takes no value";
      return out;
    }
    if (name == "--help") out.help = true;
    if (name == "--version") out.version = true;
  }
  return out;
}

std::string usage_text() {
  std::string out;
  out += "Usage: talvo [--hidden]\n";
  out += "       talvo --headless [--serve ADDRESS]\n";
  out += "       talvo --help | --version\n\n";
  out += "Watches a satellite internet dish and its Wi-Fi router on the local network, keeps a\n";
  out += "history of what it measures and turns a recorded session into a PDF report.\n\n";
  out += "Options:\n";
  for (const auto& f : kFlags) {
    std::string left = std::string("  ") + f.name + (f.value ? std::string(" ") + f.value : std::string());
    std::string help = f.help;
    // Continuation lines are indented by 21, the 20 padded columns plus the space that padded
    // adds.
    for (auto at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, std::string(21, ' '));
    out += padded(left, 20) + help + "\n";
  }
  out += "\nEnvironment (each overrides a built-in address):\n";
  for (const auto& o : env::overrides())
    out += padded(std::string("  ") + o.variable, 30) + o.what + " (default " + o.builtin + ")\n";
  out += "\nFiles:\n";
  const std::string id(host::kAppIdentifier);
  out += "  The database (talvo.db) and the settings file live in\n";
  out += "  $XDG_DATA_HOME/" + id + " (by default ~/.local/share/" + id + ")";
  // The actual folder is added only when it can be determined; otherwise the sentence ends after
  // the general rule.
  if (auto dir = common::app_data_dir())
    out += ",\n  here " + dir->string() + ".\n";
  else
    out += ".\n";
  out += "  PDF reports, exports, screenshots and database backups are written to the Downloads folder.\n";
  out += "\nExit status:\n";
  out += "  0    quit normally (also on SIGTERM, SIGHUP or SIGINT, after the data is written)\n";
  out += "  2    an unknown option, or an option without its value\n";
  out += "  75   another Talvo already records into the same data folder\n";
  out += "  101  start-up failed: cannot open the display (start with --headless to run\n";
  out += "       without a window), cannot open the database, or a refused --serve address\n";
  return out;
}

// A refusal wins over help, and help over version: `--help --bogus` ends with 2 and prints to
// stderr, while requested text goes to stdout. A null argv entry becomes an empty argument, which
// is refused as unexpected.
std::optional<int> handle_command_line(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  CommandLine cl = parse_command_line(args);
  if (cl.error) {
    std::fprintf(stderr, "talvo: %s\n\n%s", cl.error->c_str(), usage_text().c_str());
    return kUsageStatus;
  }
  if (cl.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("talvo %s\n", common::app_version().c_str());
    return 0;
  }
  return std::nullopt;
}

}  // namespace talvo::app
