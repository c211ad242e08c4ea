// generate_pdf_report through `talvo --headless`: the PDF lands in the
// sandbox's Downloads folder (made when missing), in the language the page
// names, and the host is asked to open it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "reports/pdf.hpp"
#include "reports/report_fixtures.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

TEST(GeneratePdfReportHeadless, WritesIntoDownloadsAndOpensIt) {
  test::Headless h;
  // A new account has no Downloads folder yet: the report makes it.
  fs::remove_all(h.downloads_dir());
  Json args = {{"payload", fixtures::read("full-payload.json")},
               {"images", fixtures::read("full-images.json")},
               {"sessionName", "Roof / North: test"},
               {"language", "de-DE"}};
  Json answer = h.call("generate_pdf_report", args, "main", std::chrono::seconds{60});
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump() << "\n" << h.stderr_text();
  const std::string name = answer["value"].get<std::string>();
  EXPECT_TRUE(std::regex_match(name, std::regex("Roof _ North_ test-report-[0-9]{8}_[0-9]{6}\\.pdf"))) << name;
  const fs::path file = h.downloads_dir() / name;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(test::read_file(file).substr(0, 5), "%PDF-");
  EXPECT_NE(test::read_file(file).find("/Lang (de-DE)"), std::string::npos);

  auto is_open = [](const Json& l) { return l.value("host", "") == "open"; };
  std::optional<Json> opened;
  for (const auto& l : h.lines())
    if (is_open(l)) opened = l;
  if (!opened) opened = h.wait_for(is_open, std::chrono::seconds{5});
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ((*opened)["target"], file.string());

  // A refused argument answers at once and writes nothing.
  Json bad = args;
  bad["payload"].erase("hasObstructionFov");
  Json refused = h.call("generate_pdf_report", bad);
  EXPECT_EQ(refused.value("ok", true), false);
  EXPECT_EQ(refused["value"],
            "invalid args `payload` for command `generate_pdf_report`: missing field `hasObstructionFov`");
  EXPECT_EQ(std::distance(fs::directory_iterator(h.downloads_dir()), fs::directory_iterator()), 1);
  EXPECT_EQ(h.finish(), 0);
}

// A session name of 300 characters: the report gets a name every file
// system takes, not "File name too long" once it has been typeset.
TEST(GeneratePdfReportHeadless, ALongSessionNameGivesAShorterFileName) {
  test::Headless h;
  Json args = {{"payload", fixtures::read("full-payload.json")},
               {"images", fixtures::read("full-images.json")},
               {"sessionName", std::string(300, 'L')},
               {"language", "en-US"}};
  Json answer = h.call("generate_pdf_report", args, "main", std::chrono::seconds{60});
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump() << "\n" << h.stderr_text();
  const std::string name = answer["value"].get<std::string>();
  EXPECT_LE(name.size(), kMaxReportNameBytes);
  EXPECT_TRUE(std::regex_match(name, std::regex("L{40,}-report-[0-9]{8}_[0-9]{6}\\.pdf"))) << name;
  EXPECT_EQ(test::read_file(h.downloads_dir() / name).substr(0, 5), "%PDF-");
  EXPECT_EQ(h.finish(), 0);
}

// What a first run makes is its owner's alone, folders 0700 and files 0600,
// the data folder's and the typesetting cache's alike; only the report
// written into Downloads for the user to share has the user's own mode.
TEST(GeneratePdfReportHeadless, AFirstRunMakesEveryFileTheOwnersButTheSharedOnes) {
  test::TempDir cache;
  test::Headless::Options o;
  o.env = {{"XDG_CACHE_HOME", (cache / "fresh").string()}};
  const mode_t before = ::umask(022);
  test::Headless h(o);
  ::umask(before);
  ASSERT_EQ(h.call("list_reports")["ok"], true);
  Json args = {{"payload", fixtures::read("full-payload.json")},
               {"images", fixtures::read("full-images.json")},
               {"sessionName", "modes"},
               {"language", "en-US"}};
  Json answer = h.call("generate_pdf_report", args, "main", std::chrono::seconds{60});
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump() << "\n" << h.stderr_text();
  ASSERT_EQ(h.finish(), 0);

  auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };
  int seen = 0;
  for (const fs::path& root : {h.data_dir(), cache / "fresh"}) {
    ASSERT_TRUE(fs::is_directory(root)) << root;
    EXPECT_EQ(mode(root), fs::perms(0700)) << root;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_symlink()) continue;
      ++seen;
      EXPECT_EQ(mode(e.path()), fs::perms(e.is_directory() ? 0700 : 0600)) << e.path();
    }
  }
  EXPECT_GT(seen, 5);  // the database, the reports index, the fonts...
  EXPECT_EQ(mode(h.downloads_dir() / answer["value"].get<std::string>()), fs::perms(0644));
}

}  // namespace
}  // namespace talvo::reports
