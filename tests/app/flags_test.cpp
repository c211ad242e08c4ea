// The command line of the real program: help, version and refused options
// answer without a display and without touching the data folder; the usage
// text, the manual page and the parser name the same options and the same
// environment overrides.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "app/flags.hpp"
#include "common/env.hpp"
#include "common/process.hpp"
#include "support/test_support.hpp"

namespace talvo::app {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out, err;
};

Outcome run_talvo(const std::vector<std::string>& args, const fs::path& home) {
  common::RunOptions o;
  o.time_limit = std::chrono::seconds{20};
  o.input = "";
  // A display that is not there: a window asked for would end in 101.
  o.env = {{"HOME", home.string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"DISPLAY", ":9999"},
           {"WAYLAND_DISPLAY", "talvo-no-such-display"},
           {"XDG_CONFIG_HOME", (home / "config").string()}};
  auto r = common::run_external_command(TALVO_BINARY, args, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return {};
  return {r->code.value_or(-1), r->stdout_text, r->stderr_text};
}

TEST(CommandLine, HelpVersionAndRefusalsAnswerWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // regex the whole of stdout must match
    std::string err;  // regex the whole of stderr must match
  };
  const std::string usage = "Usage: talvo [^]*";
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--hidden", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "talvo [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
      {{"--no-such-flag"}, 2, "", "talvo: unknown option `--no-such-flag`\n\n" + usage},
      {{"--help", "--no-such-flag"}, 2, "", "talvo: unknown option `--no-such-flag`\n\n" + usage},
      {{"-h"}, 2, "", "talvo: unknown option `-h`\n\n" + usage},
      {{"report.pdf"}, 2, "", "talvo: unexpected argument `report.pdf`\n\n" + usage},
      {{"--headless", "--serve"}, 2, "", "talvo: option `--serve` needs a value \\(ADDRESS\\)\n\n" + usage},
      {{"--hidden=1"}, 2, "", "talvo: option `--hidden` takes no value\n\n" + usage},
      {{"--hiddenx"}, 2, "", "talvo: unknown option `--hiddenx`\n\n" + usage},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    const Outcome r = run_talvo(c.args, home.path());
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << what << " stdout:\n" << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << what << " stderr:\n" << r.err;
    EXPECT_FALSE(fs::exists(home.path() / "data")) << what << ": the data folder was made";
  }
}

// The options a text names: every "--word" in it.
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> out;
  static const std::regex option("(^|[^A-Za-z0-9-])(--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    out.insert((*it)[2]);
  return out;
}

std::set<std::string> variables_in(const std::string& text) {
  std::set<std::string> out;
  static const std::regex variable("TALVO_[A-Z_]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), variable); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(CommandLine, UsageManualAndParserAgree) {
  std::set<std::string> parsed, table_variables;
  for (const auto& f : flags()) {
    parsed.insert(f.name);
    // Each option the table lists is one the parser takes.
    std::vector<std::string> args = {f.name};
    if (f.value) args.emplace_back("127.0.0.1:0");
    EXPECT_FALSE(parse_command_line(args).error) << f.name;
  }
  for (const auto& o : env::overrides()) table_variables.insert(o.variable);

  test::TempDir home;
  const std::string help = run_talvo({"--help"}, home.path()).out;
  // The manual's roff escapes its dashes.
  std::string manual = test::read_file(fs::path(TALVO_SOURCE_DIR) / "packaging" / "talvo.1.in");
  manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");

  EXPECT_EQ(options_in(help), parsed) << help;
  EXPECT_EQ(options_in(manual), parsed) << manual;
  EXPECT_EQ(variables_in(help), table_variables) << help;
  EXPECT_EQ(variables_in(manual), table_variables) << manual;
  // Both give the statuses a script can test for.
  for (const std::string status : {"101", "2"}) {
    EXPECT_TRUE(std::regex_search(help, std::regex("\n  " + status + " +[a-z]"))) << status << "\n" << help;
    EXPECT_TRUE(std::regex_search(manual, std::regex("\\.B " + status + "\n"))) << status;
  }
  EXPECT_NE(help.find("cannot open the display"), std::string::npos);
  EXPECT_NE(help.find(home.path().string()), std::string::npos) << "the data folder this user's data is in";
}

}  // namespace
}  // namespace talvo::app
