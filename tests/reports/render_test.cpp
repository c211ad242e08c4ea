// Whole reports through the real typesetting helper: what lands in the
// Downloads folder, what the PDF holds, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "common/process.hpp"
#include "reports/decode.hpp"
#include "reports/pdf.hpp"
#include "reports/report_fixtures.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

// Runs reports through the typesetter inside a temporary home and checks what is left on disk. The
// Render fixture points HOME at a new folder, fixes the clock and replaces the opener with one
// that records paths; tests then compare the folder listing, the recorded paths and the returned
// name or error. Where the content of a PDF matters, it is read back through the external programs
// pdffonts and pdfinfo. Two tests call typeset_pdf directly with a small source of their own.
ReportImages images(const std::string& name) { return *decode_report_images(fixtures::read(name)); }

// Sorted because directory order is unspecified and callers compare whole lists. Hidden files are
// listed too, so a leftover temporary file would show up.
std::vector<std::string> folder(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A home of its own for every test: the font cache and Downloads in it.
class Render : public ::testing::Test {
 protected:
  // folder() throws on a missing directory, so tests that expect an empty listing need Downloads
  // to exist first.
  void SetUp() override { fs::create_directories(downloads()); }
  fs::path downloads() const { return home_.path() / "Downloads"; }

  // The opener captures `this`, so the options must not outlive the fixture.
  RenderOptions options() {
    RenderOptions o;
    o.open = [this](const fs::path& p) {
      opened_.push_back(p);
      return Status{};
    };
    // A fixed time makes file names predictable and forces a clash when the same session is
    // rendered twice.
    o.now = [] { return std::chrono::system_clock::from_time_t(1740839405); };  // 2025-03-01 14:30:05 UTC
    return o;
  }

  // Must stay before home_env_: members are initialised in declaration order, and that one reads
  // the path of this one.
  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.path().string()};
  // Without XDG_CACHE_HOME the cache location follows HOME; a value from the caller's environment
  // would lead outside the temporary folder.
  test::ScopedEnv cache_env_{"XDG_CACHE_HOME", std::nullopt};
  test::ScopedEnv tz_{"TZ", "UTC"};
  std::vector<fs::path> opened_;
};

// A program that cannot be started gives an empty string. One that exits with an error also fails
// the test, but its output is still returned for the checks that follow.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  auto out = common::run_external_command(program, args);
  EXPECT_TRUE(out.ok()) << program << ": " << (out.ok() ? "" : out.error());
  if (!out.ok()) return {};
  EXPECT_TRUE(out->success) << program << " " << out->stderr_text;
  return out->stdout_text;
}

// The font names pdffonts lists, without their subset tags.
std::vector<std::string> pdf_fonts(const fs::path& pdf) {
  std::vector<std::string> names;
  std::string text = run("pdffonts", {pdf.string()});
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // pdffonts prints the column names and a row of dashes before the first font.
    if (n++ < 2 || line.empty()) continue;
    std::string name = line.substr(0, line.find(' '));
    // A subset font is listed with a tag, as in `ABCDEF+Inter-Bold`; what follows the plus sign is
    // kept.
    if (auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // std::unique only removes neighbours, so the sort above has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Keep this list sorted: the full report's fonts are compared with it as a whole, in order.
const std::vector<std::string> kOurFonts = {
    "Inter-Bold",         "Inter-Medium",    "Inter-Regular",      "JetBrainsMono-Regular", "NotoSansJP-Bold",
    "NotoSansJP-Regular", "NotoSansKR-Bold", "NotoSansKR-Regular", "NotoSansThai-Bold",     "NotoSansThai-Regular"};

TEST_F(Render, MinimalReportLandsInDownloadsAndIsOpened) {
  ::tzset();
  auto name = render_report_pdf(downloads(), fixtures::payload("minimal-payload.json"), images("minimal-images.json"),
                                "Roof / North: test", options());
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(*name, "Roof _ North_ test-report-20250301_143005.pdf");
  // render_report_pdf returns the bare file name, not a path, so it can be matched directly with
  // the listing.
  EXPECT_EQ(folder(downloads()), std::vector<std::string>{*name});  // no temporary file left
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], downloads() / *name);
  EXPECT_EQ(test::read_file(downloads() / *name).substr(0, 8), "%PDF-1.7");
}

TEST_F(Render, SameNameInTheSameSecondIsNumbered) {
  ::tzset();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto name = render_report_pdf(downloads(), fixtures::payload("minimal-payload.json"), {}, "Site", options());
    ASSERT_TRUE(name.ok()) << name.error();
    names.push_back(*name);
  }
  // Numbering starts at 2 and goes before the extension, so the files keep their type and the
  // earlier ones stay in place.
  EXPECT_EQ(names, (std::vector<std::string>{"Site-report-20250301_143005.pdf", "Site-report-20250301_143005 (2).pdf",
                                             "Site-report-20250301_143005 (3).pdf"}));
  EXPECT_EQ(folder(downloads()).size(), 3u);
}

// The two cases fail at different stages. The JPEG is refused while pictures are decoded; the
// empty chart counts as a given picture, gets through that step and fails only in the typesetter.
TEST_F(Render, FailuresWriteNothing) {
  struct Case {
    const char* name;
    ReportImages images;
    std::regex message;
  };
  ReportImages jpeg;
  jpeg.chart_power = "data:image/jpeg;base64,/9j/4AAQ";
  ReportImages empty_chart;
  empty_chart.chart_latency = "";
  const Case cases[] = {
      {"jpeg", jpeg, std::regex("Failed to decode image: Invalid symbol 58, offset 4\\.")},
      {"empty_chart", empty_chart,
       std::regex("Typst compilation failed: Typst source error: \\[error: main\\.typ:[0-9:-]+: failed to decode "
                  "image.*\\]")},
  };
  for (const auto& c : cases) {
    auto name = render_report_pdf(downloads(), fixtures::payload("minimal-payload.json"), c.images, "Site", options());
    ASSERT_FALSE(name.ok()) << c.name;
    EXPECT_TRUE(std::regex_match(name.error(), c.message)) << c.name << ": " << name.error();
    EXPECT_TRUE(folder(downloads()).empty()) << c.name;
  }
  // The opener was not called in either case.
  EXPECT_TRUE(opened_.empty());
}

// A home without the folder (a new account): it is made, parents and all.
// Only a folder that cannot be made is still a failure.
TEST_F(Render, MissingDownloadsFolderIsMade) {
  fs::remove(downloads());
  const fs::path nested = home_.path() / "new" / "Downloads";
  // The second folder lacks its parent as well, so making only the last level would not be enough.
  for (const fs::path& dir : {downloads(), nested}) {
    auto name = render_report_pdf(dir, fixtures::payload("minimal-payload.json"), {}, "Site", options());
    ASSERT_TRUE(name.ok()) << dir << ": " << name.error();
    EXPECT_EQ(folder(dir), std::vector<std::string>{"Site-report-20250301_143005.pdf"});
  }
  EXPECT_EQ(opened_.size(), 2u);

  // A plain file stands where a parent folder is needed, so creating Downloads fails with ENOTDIR,
  // error 20 on Linux.
  const fs::path blocked = home_.path() / "file";
  test::write_file(blocked, "not a folder");
  auto name =
      render_report_pdf(blocked / "Downloads", fixtures::payload("minimal-payload.json"), {}, "Site", options());
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error(), "Failed to write PDF to Downloads: Not a directory (os error 20)");
  // Still two: the failed write did not reach the opener.
  EXPECT_EQ(opened_.size(), 2u);
}

// The file is written before the opener runs, so a failure to open is reported as an error while
// the finished report stays in Downloads.
TEST_F(Render, OpenerFailureKeepsTheFile) {
  RenderOptions o = options();
  o.open = [](const fs::path&) -> Status {
    return fail("command 'xdg-open' did not execute successfully; exit status: 4");
  };
  auto name = render_report_pdf(downloads(), fixtures::payload("minimal-payload.json"), {}, "Site", o);
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(name.error(), "Failed to open PDF: command 'xdg-open' did not execute successfully; exit status: 4");
  EXPECT_EQ(folder(downloads()), std::vector<std::string>{"Site-report-20250301_143005.pdf"});
}

// The developer tool on both fixtures: PDF 1.7, tagged, no creation date,
// and only the report fonts.
TEST_F(Render, ToolMakesPdfsWithOnlyOurFonts) {
  for (const char* which : {"minimal", "full"}) {
    fs::path out = home_.path() / (std::string(which) + ".pdf");
    // The tool is a separate process taking the payload, the pictures and the output path, in that
    // order.
    run(TALVO_RENDER_REPORT, {fixtures::path(std::string(which) + "-payload.json"),
                              fixtures::path(std::string(which) + "-images.json"), out.string()});
    ASSERT_TRUE(fs::exists(out)) << which;
    std::string info = run("pdfinfo", {out.string()});
    EXPECT_TRUE(std::regex_search(info, std::regex("PDF version:\\s+1\\.7\\n"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("Tagged:\\s+yes\\n"))) << info;
    EXPECT_EQ(info.find("CreationDate"), std::string::npos) << info;
    auto fonts = pdf_fonts(out);
    for (const auto& f : fonts)
      EXPECT_TRUE(std::find(kOurFonts.begin(), kOurFonts.end(), f) != kOurFonts.end()) << which << ": " << f;
    if (std::string(which) == "full") {
      // The loop above only rules out foreign fonts; equality also requires that each of ours is
      // used.
      EXPECT_EQ(fonts, kOurFonts);  // Latin in three weights, mono, Japanese, Korean, Thai in two
      // The pattern spans the whole text and keeps only the captured digits. `[\s\S]` is used
      // because a dot does not match line breaks. Without a match the text stays as it was and
      // stoi throws.
      int pages = std::stoi(std::regex_replace(info, std::regex("[\\s\\S]*Pages:\\s+([0-9]+)[\\s\\S]*"), "$1"));
      EXPECT_GE(pages, 3);
    }
  }
}

// A face that only the machine has never reaches the PDF.
TEST_F(Render, MachineFontsStayOut) {
  // A world built by hand skips build_report_world, so only the source and an empty set of inputs
  // reach the typesetter.
  ReportWorld world;
  world.main = "#set text(font: \"DejaVu Sans\")\nmachine font?";
  world.inputs = OJson::object();
  auto pdf = typeset_pdf(world);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  fs::path out = home_.path() / "machine.pdf";
  test::write_file(out, *pdf);
  for (const auto& f : pdf_fonts(out)) EXPECT_EQ(f.find("DejaVuSans-"), std::string::npos) << f;
  // Without this the loop above would also pass for a PDF in which no font was found.
  EXPECT_FALSE(pdf_fonts(out).empty());
}

TEST_F(Render, SyntaxErrorIsReportedWithItsPlace) {
  ReportWorld world;
  // The parenthesis opened on the second line is never closed, which is why the expected place
  // starts with `main.typ:2`.
  world.main = "= Title\n#let x = (\n";
  world.inputs = OJson::object();
  auto pdf = typeset_pdf(world);
  ASSERT_FALSE(pdf.ok());
  EXPECT_TRUE(std::regex_match(pdf.error(), std::regex("Typst compilation failed: Typst source error: \\[error: "
                                                       "main\\.typ:2:[0-9]+-[0-9:]+: unclosed delimiter\\]")))
      << pdf.error();
}

}  // namespace
}  // namespace talvo::reports
