// The report template, judged by what lands in the PDF: each case patches a
// payload fixture, renders it with build/talvo-render-report (the back end's
// own render path through the typesetting helper) and reads the pages back
// with poppler's tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/process.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// A fixture that does not parse is recorded as a failure and replaced by an empty object.
// ADD_FAILURE is used because the ASSERT macros return without a value and cannot stand in a
// function that returns one, so the calling test goes on, already failed.
OJson load_fixture(const std::string& name) {
  auto parsed = json::parse_strict(test::read_file(fs::path(TALVO_FIXTURES_DIR) / "report" / name));
  if (!parsed) ADD_FAILURE() << name << ": " << parsed.error();
  return parsed ? *parsed : OJson::object();
}

// Runs a tool for at most 60 seconds and returns what it printed. There are two failures: no
// result at all gives an empty text, while a bad exit status still returns the output. Both fail
// the test without stopping it, so callers need no check of their own.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  auto out = common::run_external_command(program, args, std::chrono::seconds{60});
  if (!out) {
    ADD_FAILURE() << program << ": " << out.error();
    return {};
  }
  // poppler complains on stderr about objects it does not know; only the
  // exit status tells a failure.
  if (!out->success) ADD_FAILURE() << program << " failed: " << out->stderr_text;
  return out->stdout_text;
}

// Empty lines in the middle are kept and a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b". An empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // A blank line has no first character to cut from, so it ends here. Otherwise the length counts
  // both ends: in "  ab " the first is at 2 and the last at 3, which makes 3 - 2 + 1 = 2
  // characters.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Only the bytes a to z change. The bytes of a UTF-8 letter outside ASCII are never in that range,
// so such letters stay whole and keep their case.
std::string upper_ascii(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Counts matches that do not overlap, because the search resumes behind each one: "aa" is found
// once in "aaa". The needle must not be empty, or the search would never move on.
int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// What a render leaves behind: the PDF for further tools, and its text already split into pages.
// After a failed render `pages` is empty, so tests assert the page count, or the pages found for a
// heading, before they index it.
struct Report {
  fs::path pdf;
  std::vector<std::string> pages;  // pdftotext -layout, one text per page

  int page_count() const { return static_cast<int>(pages.size()); }
  // Pages (1-based) holding a line that is exactly `heading`.
  std::vector<int> pages_with_heading(const std::string& heading) const {
    std::vector<int> found;
    for (int i = 0; i < page_count(); ++i) {
      for (const auto& line : split_lines(pages[i])) {
        // The whole line has to match, so the same words inside a sentence or a table row do not
        // count as a heading.
        if (trim(line) == heading) {
          found.push_back(i + 1);
          // One match is enough for a page. The result therefore holds a page once, in rising
          // order, and its size tells on how many pages the heading stands.
          break;
        }
      }
    }
    return found;
  }
  std::set<std::string> fonts() const {
    std::set<std::string> names;
    const auto lines = split_lines(run("pdffonts", {pdf.string()}));
    // The first two lines of pdffonts are the column titles and the dashes under them.
    for (std::size_t i = 2; i < lines.size(); ++i) {
      auto name = lines[i].substr(0, lines[i].find(' '));
      // An embedded subset carries a tag before its name: "ABCDEF+Inter-Bold" is stored as
      // "Inter-Bold". Without the cut the names could not be compared with the plain ones the
      // tests expect.
      if (auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
      if (!name.empty()) names.insert(name);
    }
    return names;
  }
};

// googletest makes a new object for each test, so the folder and the render counter are never
// shared between tests. Within one test they are shared by all its renders.
class ReportTemplate : public ::testing::Test {
 protected:
  // Renders or fails the test; the PDF stays in the test's folder.
  Report render(const OJson& payload, const OJson& images, const std::string& language = "") {
    // A new number for each render gives it its own files: r1.pdf, r2.pdf and so on. Tests that
    // render in a loop would otherwise overwrite earlier output, and an old PDF could pass the
    // existence check for a render that wrote none.
    const auto stem = "r" + std::to_string(++renders_);
    const auto payload_path = dir_ / (stem + "-payload.json");
    const auto images_path = dir_ / (stem + "-images.json");
    Report report{dir_ / (stem + ".pdf"), {}};
    test::write_file(payload_path, json::dump(payload));
    test::write_file(images_path, json::dump(images));
    const fs::path tool = TALVO_RENDER_REPORT;
    std::vector<std::string> args = {payload_path.string(), images_path.string(), report.pdf.string()};
    // The language is an optional fourth argument. An empty one is left off, so the tool sees no
    // language rather than an empty text.
    if (!language.empty()) args.push_back(language);
    auto out = common::run_external_command(tool.string(), args, std::chrono::seconds{60});
    // A good exit status is not enough; the PDF has to be there too. The message reads the tool's
    // output only if there is a result, and the error only if there is none.
    if (!out || !out->success || !fs::exists(report.pdf)) {
      ADD_FAILURE() << "render failed: " << (out ? out->stderr_text + out->stdout_text : out.error());
      return report;
    }
    // With -layout, texts that stand side by side on the page stay on one line, which the footer
    // and table header checks need. The "-" sends the text to standard output.
    auto text = run("pdftotext", {"-layout", report.pdf.string(), "-"});
    // Pages end with a form feed, the last one included.
    std::string page;
    for (char c : text) {
      if (c == '\f') {
        // A page is stored only at its form feed, so "A\fB\f" gives two pages and no empty third
        // one.
        report.pages.push_back(page);
        page.clear();
      } else {
        page += c;
      }
    }
    return report;
  }

  // These read the file again on each call, so a test can patch its payload freely and the next
  // case starts from the unpatched one.
  OJson minimal() { return load_fixture("minimal-payload.json"); }
  OJson full() { return load_fixture("full-payload.json"); }
  OJson full_images() { return load_fixture("full-images.json"); }

  test::TempDir dir_;
  int renders_ = 0;
};

// The section headings as printed: capitals of the labels (and of the
// methodology's own title).
std::map<std::string, std::string> headings(const OJson& payload) {
  // Each heading gets a short name that the expectations use, while the printed text is taken from
  // the payload itself. The labels and the methodology must be in the payload, since reading a
  // missing or null text here fails.
  const auto& l = payload["labels"];
  return {
      {"assessment", upper_ascii(l["assessment"].get<std::string>())},
      {"summary", upper_ascii(l["executiveSummary"].get<std::string>())},
      {"obstruction", upper_ascii(l["obsSection"].get<std::string>())},
      {"diagnostics", upper_ascii(l["diagSection"].get<std::string>())},
      {"regional", upper_ascii(l["networkDiagnostics"].get<std::string>())},
      {"charts", upper_ascii(l["performanceCharts"].get<std::string>())},
      {"equipment", upper_ascii(l["equipmentEnvironment"].get<std::string>())},
      {"route", upper_ascii(l["routeMap"].get<std::string>())},
      {"events", upper_ascii(l["eventsMarkers"].get<std::string>())},
      {"speed", upper_ascii(l["speedTestResults"].get<std::string>())},
      {"methodology", upper_ascii(payload["methodology"]["section"].get<std::string>())},
  };
}

// For each page after the cover, the sections whose heading it shows.
std::vector<std::vector<std::string>> section_pages(const Report& report, const OJson& payload) {
  // Entry 0 stands for page 2. After a failed render the page count is 0, and the lower bound
  // keeps -1 from being turned into a huge vector size. A page without a section heading keeps an
  // empty entry, which is how blank or continued pages show.
  std::vector<std::vector<std::string>> pages(std::max(0, report.page_count() - 1));
  // The map is walked by name, so two sections on one page are listed alphabetically, whatever
  // their order on the paper. Where that order matters, word_top measures it.
  for (const auto& [section, heading] : headings(payload)) {
    for (int page : report.pages_with_heading(heading)) {
      if (page >= 2) pages[page - 2].push_back(section);
    }
  }
  return pages;
}

std::string footer_line(const Report& report, int page) {
  // at() throws for a page the report does not have, instead of reading past the end.
  const auto lines = split_lines(report.pages.at(page - 1));
  // The footer is the last thing printed on a page, so the search goes upwards from the end and
  // skips blank lines. A page without text gives an empty footer.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!trim(*it).empty()) return trim(*it);
  }
  return {};
}

TEST_F(ReportTemplate, SmallestReportHasSixPagesAndTheFooterFromPageTwo) {
  const auto payload = minimal();
  const auto report = render(payload, OJson::object());
  // An assertion, because the checks below index fixed pages.
  ASSERT_EQ(report.page_count(), 6);
  using Sections = std::vector<std::string>;
  EXPECT_EQ(section_pages(report, payload),
            (std::vector<Sections>{{"summary"}, {"charts"}, {"equipment"}, {"events"}, {"methodology"}}));

  // The cover counts as page 1 and shows no number.
  EXPECT_EQ(count_of(report.pages[0], "of 6"), 0);
  const auto session = payload["sessionName"].get<std::string>();
  const auto ref = payload["reportRef"].get<std::string>();
  for (int page = 2; page <= 6; ++page) {
    const auto footer = footer_line(report, page);
    // Searching backwards from position 0 can only match at the start, so this means that the
    // footer begins with the session's name.
    EXPECT_EQ(footer.rfind(session, 0), 0u) << footer;
    EXPECT_NE(footer.find(ref), std::string::npos) << footer;
    EXPECT_NE(footer.find("Page " + std::to_string(page) + " of 6"), std::string::npos) << footer;
  }
  // Page 2 is read once more without -layout: the page number has to be found in the plain reading
  // order too, not only in the text arranged by columns.
  const auto page_two = run("pdftotext", {"-f", "2", "-l", "2", report.pdf.string(), "-"});
  EXPECT_NE(page_two.find("Page 2 of 6"), std::string::npos);

  // Three chart placeholders, and the no-events box in place of the table.
  const auto& l = payload["labels"];
  // The index is one less than the page number: pages[2] is page 3 with the charts, and pages[4]
  // is page 5 with the events.
  EXPECT_EQ(count_of(report.pages[2], l["chartNotAvailable"].get<std::string>()), 3);
  EXPECT_NE(report.pages[4].find(l["noEvents"].get<std::string>()), std::string::npos);

  // No creation time: the same payload makes the same document.
  EXPECT_EQ(run("pdfinfo", {report.pdf.string()}).find("CreationDate"), std::string::npos);
}

TEST_F(ReportTemplate, FullReportShowsEverySectionInOrder) {
  const auto payload = full();
  const auto report = render(payload, full_images());
  using Sections = std::vector<std::string>;
  // Ten entries make eleven pages with the cover. Regional latency is the one section that shares
  // a page, with the diagnostics.
  EXPECT_EQ(section_pages(report, payload), (std::vector<Sections>{{"assessment"},
                                                                   {"summary"},
                                                                   {"obstruction"},
                                                                   {"diagnostics", "regional"},
                                                                   {"charts"},
                                                                   {"equipment"},
                                                                   {"route"},
                                                                   {"events"},
                                                                   {"speed"},
                                                                   {"methodology"}}));
  // Every picture was placed: no placeholder anywhere.
  const auto& l = payload["labels"];
  for (const auto& page : report.pages)
    EXPECT_EQ(page.find(l["chartNotAvailable"].get<std::string>()), std::string::npos);
  // The route is the seventh entry above, so with the cover it is on page 8, at index 7. The speed
  // tests are the ninth, at index 9.
  EXPECT_NE(report.pages[7].find("Map data © OpenStreetMap contributors"), std::string::npos);
  EXPECT_NE(report.pages[9].find(upper_ascii(l["avgDownload"].get<std::string>())), std::string::npos);
}

TEST_F(ReportTemplate, OptionalSectionsFollowEachOtherWithoutBlankPages) {
  // Each case switches sections off in a full payload and lists what the pages after the cover
  // must then show.
  struct Case {
    std::string name;
    std::function<void(OJson&)> patch;
    std::vector<std::vector<std::string>> pages;
  };
  const Case cases[] = {
      {"regional latency alone takes a page of its own",
       [](OJson& p) { p["diagnostics"] = nullptr; },
       {{"assessment"},
        {"summary"},
        {"obstruction"},
        {"regional"},
        {"charts"},
        {"equipment"},
        {"route"},
        {"events"},
        {"speed"},
        {"methodology"}}},
      {"the appendix without regional latency",
       [](OJson& p) { p["hasPing"] = false; },
       {{"assessment"},
        {"summary"},
        {"obstruction"},
        {"diagnostics"},
        {"charts"},
        {"equipment"},
        {"route"},
        {"events"},
        {"speed"},
        {"methodology"}}},
      {"charts straight after the obstruction page",
       [](OJson& p) {
         // With either of the two sections left, their shared page stays. With both gone the page
         // goes as well, and the ten entries become nine.
         p["diagnostics"] = nullptr;
         p["hasPing"] = false;
       },
       {{"assessment"},
        {"summary"},
        {"obstruction"},
        {"charts"},
        {"equipment"},
        {"route"},
        {"events"},
        {"speed"},
        {"methodology"}}},
      {"charts straight after the summary",
       [](OJson& p) {
         // This takes out the assessment page, the obstruction page and the shared page, which
         // leaves seven of the ten entries.
         p["assessment"] = nullptr;
         p["obstruction"] = nullptr;
         p["diagnostics"] = nullptr;
         p["hasPing"] = false;
       },
       {{"summary"}, {"charts"}, {"equipment"}, {"route"}, {"events"}, {"speed"}, {"methodology"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = full();
    c.patch(payload);
    const auto report = render(payload, full_images());
    // The complete list is compared, so a blank page left by a dropped section would show as an
    // empty entry and fail.
    EXPECT_EQ(section_pages(report, payload), c.pages);
  }
}

// The top edge (pdftotext's yMin) of the first word `word` on `page`.
std::optional<double> word_top(const Report& report, int page, const std::string& word, int nth = 1) {
  // The -bbox output gives each word its own line with its coordinates, measured in points from
  // the top of the page. The result is empty if the page has fewer than `nth` matches.
  const auto n = std::to_string(page);
  const auto xml = run("pdftotext", {"-bbox", "-f", n, "-l", n, report.pdf.string(), "-"});
  std::optional<double> top;
  for (const auto& line : split_lines(xml)) {
    // The closing bracket and the end tag around the text make it match a whole word, not a part
    // of a longer one.
    if (line.find(">" + word + "</word>") == std::string::npos) continue;
    // The counter drops with each match: with nth = 1 the first match takes it to 0 and is used,
    // with nth = 2 the first leaves 1 and is passed over.
    if (--nth > 0) continue;
    const auto at = line.find("yMin=\"");
    // The six characters of the attribute's name, equals sign and opening quote are skipped;
    // std::stod then stops by itself at the closing quote.
    if (at != std::string::npos) top = std::stod(line.substr(at + 6));
    break;
  }
  return top;
}

TEST_F(ReportTemplate, RegionalLatencySitsEighteenPointsUnderTheAppendix) {
  auto payload = full();
  // One result line makes the appendix end in a known word.
  payload["diagnostics"]["lines"] = OJson::array({OJson{{"label", "Closing"}, {"value", "line"}}});
  const auto report = render(payload, full_images());
  const auto page = report.pages_with_heading(headings(payload)["regional"]);
  // Both headings have to stand on the same single page, since heights measured on different pages
  // cannot be subtracted.
  ASSERT_EQ(page, report.pages_with_heading(headings(payload)["diagnostics"]));
  ASSERT_EQ(page.size(), 1u);
  const auto last = word_top(report, page[0], "Closing");
  const auto regional = headings(payload)["regional"];
  // word_top finds single words only, so the heading is looked up by its first one. A heading
  // without a space is used whole, because the missing position makes substr take everything.
  const auto heading = word_top(report, page[0], regional.substr(0, regional.find(' ')));
  // Both words must be found before their values are read. The row is 9 * 1.32 = 11.88 pt tall and
  // the other parts add 41 pt, so the distance has to be 52.88 pt, give or take half a point.
  ASSERT_TRUE(last && heading);
  // Top of the 9 pt line to top of the 14 pt heading, every box the full
  // height of its faces: the line's row as tall as its mono value (1.32 em
  // from ascender to descender), 5 pt, the rule, 8 pt, the 18 pt gap and
  // the header's own 10 pt.
  EXPECT_NEAR(*heading - *last, 9 * 1.32 + 5 + 8 + 18 + 10, 0.5);
}

TEST_F(ReportTemplate, LongTablesRepeatTheirHeaderOnEveryPage) {
  auto payload = minimal();
  auto events = OJson::array();
  // 200 rows are more than two pages can hold. The times only have to look real: row 199 gives 10
  // + 3, 19 and 3, so "13:19:03", whose eight characters and end mark fit the buffer.
  for (int i = 0; i < 200; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", 10 + i / 60, i % 60, i % 7);
    events.push_back(OJson{{"time", time},
                           {"eventType", "note"},
                           {"label", "Note"},
                           {"details", "Marker " + std::to_string(i + 1)},
                           {"location", "—"}});
  }
  payload["events"] = events;
  const auto report = render(payload, OJson::object());
  const auto& l = payload["labels"];
  const auto header = l["headerTime"].get<std::string>();
  const auto details = l["headerDetails"].get<std::string>();
  std::vector<int> table_pages;
  int rows = 0;
  for (int page = 1; page <= report.page_count(); ++page) {
    const auto& text = report.pages[page - 1];
    // The number after "Marker " makes each row countable, and the trailing space keeps the plural
    // from counting as a row.
    rows += count_of(text, "Marker ");
    // Pages without rows, such as the cover, need no table header.
    if (count_of(text, "Marker ") == 0) continue;
    table_pages.push_back(page);
    bool has_header = false;
    for (const auto& line : split_lines(text)) {
      const auto t = trim(line);
      // Both column titles have to be on one line, with the time first. That tells the header row
      // from other places where one of the words may stand alone.
      if (t.rfind(header, 0) == 0 && t.find(details) != std::string::npos) has_header = true;
    }
    EXPECT_TRUE(has_header) << "page " << page << " continues the table without its header";
  }
  // Three pages or more mean that at least one page has a break both before and after it.
  EXPECT_GE(table_pages.size(), 3u);
  // The total over all pages shows that the breaks neither drop rows nor print them twice.
  EXPECT_EQ(rows, 200);
  // The methodology still closes the report on a page of its own.
  EXPECT_EQ(section_pages(report, payload).back(), std::vector<std::string>{"methodology"});
}

TEST_F(ReportTemplate, MarkupCharactersInTextsPrintLiterally) {
  // The names hold characters that a markup language would act on. Read as markup, "*bold*" would
  // lose its asterisks, and the search for the unchanged name would fail.
  const std::string names[] = {
      "Roof # * _ $ [ ] <",
      "*bold* _it_ $x^2$",
      "#set [a] <b> @c",
      "`raw` // \\ = - +",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto payload = minimal();
    payload["sessionName"] = name;
    payload["location"] = name;
    const auto report = render(payload, OJson::object());
    ASSERT_EQ(report.page_count(), 6);
    // The name is set as both the session and the location, so the cover has to print it exactly
    // twice.
    EXPECT_EQ(count_of(report.pages[0], name), 2) << report.pages[0];  // the title and the place
    EXPECT_EQ(footer_line(report, 2).rfind(name, 0), 0u) << footer_line(report, 2);
  }
}

TEST_F(ReportTemplate, JapaneseKoreanAndThaiPrintWithTheNotoFaces) {
  struct Case {
    std::string name;
    std::string font;
  };
  const Case cases[] = {
      {"屋上テスト", "NotoSansJP-Regular"},
      {"옥상 시험", "NotoSansKR-Regular"},
      {"ทดสอบ", "NotoSansThai-Regular"},
  };
  // The complete set of faces a report may use. A character missing from them would bring in some
  // other font, and its name would not be in this set.
  const std::set<std::string> ours = {
      "Inter-Regular",   "Inter-Medium",       "Inter-Bold",      "JetBrainsMono-Regular", "NotoSansJP-Regular",
      "NotoSansJP-Bold", "NotoSansKR-Regular", "NotoSansKR-Bold", "NotoSansThai-Regular",  "NotoSansThai-Bold"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = minimal();
    payload["sessionName"] = c.name;
    const auto report = render(payload, OJson::object());
    ASSERT_EQ(report.page_count(), 6);
    // The name has to come back as text and not just look right, so the PDF must map its glyphs
    // back to their characters.
    EXPECT_NE(report.pages[0].find(c.name), std::string::npos) << report.pages[0];
    EXPECT_EQ(footer_line(report, 2).rfind(c.name, 0), 0u) << footer_line(report, 2);
    const auto fonts = report.fonts();
    // The fonts are checked both ways: the script's own face has to be used, and no face from
    // outside the set may be.
    EXPECT_TRUE(fonts.count(c.font)) << c.font;
    for (const auto& f : fonts) EXPECT_TRUE(ours.count(f)) << f << " is not one of the report's fonts";
  }
}

// A word's box as poppler measures it: from the face's ascender to its
// descender, so two boxes that overlap are lines whose glyphs can touch.
struct WordBox {
  // Counted from 1, as in Report's page lists; 0 means not set.
  int page = 0;
  // The left, top, right and bottom edges in points. The heights grow down the page, so y0 is the
  // smaller one.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

std::vector<WordBox> word_boxes(const fs::path& pdf) {
  std::vector<WordBox> boxes;
  // The space after the name keeps the pattern from matching the closing tag, so each page is
  // counted once.
  const std::regex page_re("<page ");
  // Four groups take the edges and the fifth the text. The text stays as the output writes it,
  // with its entities; it serves only for the messages.
  const std::regex word_re(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  int page = 0;
  for (const auto& line : split_lines(run("pdftotext", {"-bbox", pdf.string(), "-"}))) {
    // The counter moves before the page's words are read, so the first page's words get 1.
    if (std::regex_search(line, page_re)) ++page;
    std::smatch m;
    if (std::regex_search(line, m, word_re))
      boxes.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return boxes;
}

// Pairs of words of two lines of one page whose boxes overlap by more than
// a hair (a quarter point) both across and down. The pieces poppler makes
// of one word (a Thai vowel and the letter it sits on) share their line's
// top and bottom, and are no two lines.
std::vector<std::string> overlapping_words(const std::vector<WordBox>& boxes) {
  constexpr double kHairPt = 0.25;
  std::vector<std::string> found;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // Starting behind i compares each pair once and no word with itself.
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const auto& a = boxes[i];
      const auto& b = boxes[j];
      // Coordinates start again on each page, so words of different pages would seem to overlap.
      if (a.page != b.page) continue;
      if (std::abs(a.y0 - b.y0) < 1 && std::abs(a.y1 - b.y1) < 1) continue;
      // The overlap is the smaller right edge less the larger left one. Boxes from 10 to 50 and
      // from 40 to 80 share 50 - 40 = 10 points; if the second began at 60 the result would be
      // -10, a gap. The same sum is done for the heights.
      const double across = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
      const double down = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      // Both directions are needed: lines set well apart share only their width, and words at
      // different places along neighbouring lines may share only some height.
      if (across > kHairPt && down > kHairPt)
        found.push_back("page " + std::to_string(a.page) + ": \"" + a.text + "\" and \"" + b.text + "\"");
    }
  }
  return found;
}

// No two lines of a report touch, in any script: accents over capitals
// and descenders in the Latin languages, the tall Japanese, Korean and Thai
// faces, which also print their headings in their own bold.
TEST_F(ReportTemplate, LinesNeverTouchAndTallScriptsHaveTheirBoldFaces) {
  struct Case {
    const char* fixture;
    const char* language;
    const char* bold;  // the script's bold face, or none
    std::function<void(OJson&)> patch;
  };
  // Capitals with accents right under a line full of descenders, and the
  // other way round: the closest two lines of Latin text come.
  auto accents = [](OJson& p) {
    p["sessionName"] = "Střecha – jižní Ýgy";
    p["assessment"]["verdictTitle"] = "Ústředna ÁÉÍÓÚ splňuje kritéria, gypsy";
    p["assessment"]["verdictDetail"] = "ŽĚŠČŘ Ůgy Ýpj ÁÉÍ — pgyjq Ščř ÁÓÚ Žluťoučký kůň úpěl ďábelské ódy";
    p["assessment"]["reportedIssue"] = "Ąą Ęę Çç Şş ÅÄÖ ÑÍ gjpqy";
  };
  // The three tall scripts name the bold face they must use; the Latin cases have none to look
  // for. Only the Czech case patches its fixture, to bring in the accented texts.
  const Case cases[] = {
      {"golden-japanese.json", "ja-JP", "NotoSansJP-Bold", nullptr},
      {"golden-korean.json", "ko-KR", "NotoSansKR-Bold", nullptr},
      {"golden-thai.json", "th-TH", "NotoSansThai-Bold", nullptr},
      {"golden-stationary.json", "cs-CZ", nullptr, accents},
      {"full-payload.json", "en-GB", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    auto payload = load_fixture(c.fixture);
    // Most cases have no patch, and calling an empty std::function throws.
    if (c.patch) c.patch(payload);
    const auto report = render(payload, full_images(), c.language);
    ASSERT_GT(report.page_count(), 0);
    if (c.bold) {
      EXPECT_TRUE(report.fonts().count(c.bold)) << "no bold face of the script";
    }
    const auto boxes = word_boxes(report.pdf);
    // Without this, a word list left empty by a change in poppler's output would pass as a report
    // without overlaps.
    ASSERT_GT(boxes.size(), 100u);
    const auto overlaps = overlapping_words(boxes);
    // googletest evaluates the message only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(overlaps.empty()) << overlaps.size() << " overlaps, first: " << overlaps.front();
  }
}

// The file names its title (the report type and the session) and the
// report's language, for readers, search and screen readers.
TEST_F(ReportTemplate, TitleAndLanguageOfTheFile) {
  struct Case {
    const char* language;  // as the page sends it; empty: none sent
    std::string tag;       // as the file carries it
  };
  // Without a language the file says "en". A script part between language and region is left out,
  // so "sr-Latn-RS" becomes "sr-RS", and a three-letter language such as "fil" is kept.
  const Case cases[] = {
      {"", "en"}, {"de-DE", "de-DE"}, {"ja-JP", "ja-JP"}, {"sr-Latn-RS", "sr-RS"}, {"fil-PH", "fil-PH"}};
  auto payload = minimal();
  const std::string title =
      payload["reportTypeLabel"].get<std::string>() + " — " + payload["sessionName"].get<std::string>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const auto report = render(payload, OJson::object(), c.language);
    const auto info = run("pdfinfo", {report.pdf.string()});
    // pdfinfo pads its names to a fixed column, hence the run of spaces. The newline at the end
    // rejects a longer title that only starts with the expected one.
    EXPECT_NE(info.find("Title:           " + title + "\n"), std::string::npos) << info;
    const auto meta = run("pdfinfo", {"-meta", report.pdf.string()});
    EXPECT_NE(meta.find("<dc:language><rdf:Bag><rdf:li>" + c.tag + "</rdf:li>"), std::string::npos) << meta;
    // The language stands in two places, the metadata read above and the document itself. This one
    // is searched in the file's raw bytes, so it has to be written there uncompressed.
    EXPECT_NE(test::read_file(report.pdf).find("/Lang (" + c.tag + ")"), std::string::npos);
  }
}

// The cover names the product and prints no web address.
TEST_F(ReportTemplate, CoverPrintsNoWebAddress) {
  for (const auto& payload : {minimal(), full()}) {
    const auto report = render(payload, OJson::object());
    ASSERT_GT(report.page_count(), 0);
    // This also shows that the cover gave some text; an empty page would pass every search below.
    EXPECT_NE(report.pages[0].find("TALVO TELEMETRY PRO"), std::string::npos) << report.pages[0];
    for (const char* address : {"http", "www.", ".example", ".com", ".app"})
      EXPECT_EQ(report.pages[0].find(address), std::string::npos) << address << " in\n" << report.pages[0];
  }
}

TEST_F(ReportTemplate, DownloadAverageAloneDecidesTheAverageCards) {
  struct Case {
    std::string name;
    // A JSON value rather than a text, so that a case can also set null.
    OJson download;
    int cards;
  };
  const Case cases[] = {
      {"all three averages", "187", 3},
      {"no download average, the others present", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = full();
    payload["speedAvgDownload"] = c.download;
    // The other two averages have to be present, or their missing cards would prove nothing about
    // the download average.
    ASSERT_FALSE(payload["speedAvgUpload"].is_null());
    ASSERT_FALSE(payload["speedAvgLatency"].is_null());
    const auto report = render(payload, full_images());
    const auto page = report.pages_with_heading(headings(payload)["speed"]);
    ASSERT_EQ(page.size(), 1u);
    const auto& text = report.pages[page[0] - 1];
    const auto& l = payload["labels"];
    // Each card repeats the shared caption, so its count is the number of cards. Each card's own
    // title appears once if the cards are there.
    EXPECT_EQ(count_of(text, l["speedTestAverage"].get<std::string>()), c.cards);
    for (const char* key : {"avgDownload", "avgUpload", "avgLatency"}) {
      EXPECT_EQ(count_of(text, upper_ascii(l[key].get<std::string>())), c.cards > 0 ? 1 : 0) << key;
    }
  }
}

TEST_F(ReportTemplate, RouteMapWithoutGpsSummaryStillPrints) {
  auto payload = full();
  payload["gpsSummary"] = nullptr;
  const auto images = full_images();
  // The route page depends on this picture, so a fixture without it should stop the test here
  // rather than fail further down.
  ASSERT_TRUE(images.contains("routeMap"));
  const auto report = render(payload, images);
  const auto page = report.pages_with_heading(headings(payload)["route"]);
  ASSERT_EQ(page.size(), 1u);
  const auto& text = report.pages[page[0] - 1];
  const auto& l = payload["labels"];
  // The map, its legend and attribution; no journey figures to show.
  EXPECT_NE(text.find(l["noData"].get<std::string>()), std::string::npos);
  EXPECT_NE(text.find("Map data © OpenStreetMap contributors"), std::string::npos);
  EXPECT_EQ(text.find(upper_ascii(l["startPosition"].get<std::string>())), std::string::npos);
  EXPECT_EQ(text.find(upper_ascii(l["distance"].get<std::string>())), std::string::npos);
}

TEST_F(ReportTemplate, CoverShowsWhatTheReportCarries) {
  struct Case {
    std::string name;
    std::function<void(OJson&)> patch;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"nobody named: the generated-by line",
       [](OJson& p) {
         // With both names null the card goes as a whole and one sentence takes its place. The
         // searches respect case, so "Generated by" and the card's "GENERATED" are told apart.
         p["preparedBy"] = nullptr;
         p["preparedFor"] = nullptr;
       },
       {"Generated by Talvo Telemetry Pro on"},
       {"PREPARED BY", "PREPARED FOR", "—"}},
      {"only a customer: the card keeps the preparer's column with a dash",
       [](OJson& p) {
         // One name is enough for the card. The missing preparer shows as a dash, while the
         // missing second line of the customer adds nothing that is checked here.
         p["preparedBy"] = nullptr;
         p["preparedFor"] = OJson{{"primary", "Harbour Works"}, {"secondary", nullptr}};
       },
       {"PREPARED BY", "PREPARED FOR", "—", "Harbour Works", "GENERATED"},
       {"Generated by"}},
      {"both named, with second lines",
       [](OJson& p) {
         p["preparedBy"] = OJson{{"primary", "Ana Field"}, {"secondary", "Field Services"}};
         p["preparedFor"] = OJson{{"primary", "Harbour Works"}, {"secondary", "Job 17"}};
       },
       {"Ana Field", "Field Services", "Harbour Works", "Job 17"},
       {"—", "Generated by"}},
      {"verdict pill and place",
       [](OJson& p) {
         // The minimal payload has neither a verdict nor a location, so both texts can only come
         // from this patch.
         p["coverVerdict"] = OJson{{"label", "All verification criteria met"}, {"pass", true}};
         p["location"] = "Harbour Road";
       },
       {"All verification criteria met", "Harbour Road"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = minimal();
    c.patch(payload);
    const auto report = render(payload, OJson::object());
    ASSERT_GE(report.page_count(), 1);
    const auto& cover = report.pages[0];
    for (const auto& s : c.present) EXPECT_NE(cover.find(s), std::string::npos) << s << "\n" << cover;
    for (const auto& s : c.absent) EXPECT_EQ(cover.find(s), std::string::npos) << s << "\n" << cover;
  }
}

TEST_F(ReportTemplate, MissingPicturesShowTheirPlaceholders) {
  struct Case {
    std::string name;
    std::vector<std::string> images;
    int chart_placeholders;
    int fov_placeholders;
  };
  // The chart count is three less the charts supplied: with only the latency chart, two
  // placeholders remain. The obstruction picture has a placeholder of its own on another page.
  const Case cases[] = {
      {"every picture", {"chartLatency", "chartDropRate", "chartPower", "routeMap", "obstructionFov"}, 0, 0},
      {"the latency chart and the route map only", {"chartLatency", "routeMap"}, 2, 1},
      {"no picture", {}, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = full();
    const auto all = full_images();
    auto images = OJson::object();
    // Only the listed pictures are copied. The payload is the same in all cases, so the
    // differences come from the pictures alone.
    for (const auto& key : c.images) images[key] = all[key];
    // Without a map there is no route page; the flags come from the pictures.
    const auto report = render(payload, images);
    const auto& l = payload["labels"];
    const auto placeholder = l["chartNotAvailable"].get<std::string>();
    auto h = headings(payload);
    const auto charts = report.pages_with_heading(h["charts"]);
    const auto obstruction = report.pages_with_heading(h["obstruction"]);
    ASSERT_EQ(charts.size(), 1u);
    ASSERT_EQ(obstruction.size(), 1u);
    // Both kinds of placeholder print the same text, so each page is counted by itself.
    EXPECT_EQ(count_of(report.pages[charts[0] - 1], placeholder), c.chart_placeholders);
    EXPECT_EQ(count_of(report.pages[obstruction[0] - 1], placeholder), c.fov_placeholders);
    const bool has_map = std::find(c.images.begin(), c.images.end(), "routeMap") != c.images.end();
    // A missing map leaves no placeholder: the route page is dropped altogether.
    EXPECT_EQ(report.pages_with_heading(h.at("route")).size(), has_map ? 1u : 0u);
  }
}

TEST_F(ReportTemplate, LocationStampOnlyForAStationarySession) {
  struct Case {
    std::string name;
    std::function<void(OJson&)> patch;
    bool stamp;
    bool altitude;
  };
  const Case cases[] = {
      {"on the move: summarised under the route map instead", [](OJson&) {}, false, false},
      {"stationary, with altitudes",
       [](OJson& p) {
         // A session counts as stationary when it has a start position but no end position. The
         // start position is left alone in all cases, since the check below reads it as a text.
         p["gpsSummary"]["endPosition"] = nullptr;
         p["gpsSummary"]["distance"] = nullptr;
       },
       true, true},
      {"stationary, no altitude",
       [](OJson& p) {
         p["gpsSummary"]["endPosition"] = nullptr;
         p["gpsSummary"]["distance"] = nullptr;
         p["gpsSummary"]["altitudeRange"] = nullptr;
       },
       true, false},
      {"positions not reported for the session",
       [](OJson& p) {
         // The end position is missing here too, yet the flag alone keeps the stamp away.
         p["gpsSummary"]["endPosition"] = nullptr;
         p["hasGps"] = false;
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = full();
    c.patch(payload);
    const auto report = render(payload, full_images());
    // Only the equipment page is searched, because the route page may print the same position.
    const auto page = report.pages_with_heading(headings(payload)["equipment"]);
    ASSERT_EQ(page.size(), 1u);
    const auto& text = report.pages[page[0] - 1];
    const auto& l = payload["labels"];
    // Comparing two booleans checks both directions at once: the text must be there when the case
    // says so and must not be there otherwise.
    EXPECT_EQ(text.find(l["gpsLocation"].get<std::string>()) != std::string::npos, c.stamp);
    EXPECT_EQ(text.find(payload["gpsSummary"]["startPosition"].get<std::string>()) != std::string::npos, c.stamp);
    EXPECT_EQ(text.find(l["altitudeRange"].get<std::string>()) != std::string::npos, c.altitude);
  }
}

TEST_F(ReportTemplate, VerdictsAndOptionalRowsFollowTheirInputs) {
  struct Case {
    std::string name;
    std::function<void(OJson&)> patch;
    std::string section;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // One unmarked criterion, so that a mark on the page can only be the
  // verdict's own.
  const auto plain_rows = [](OJson& p) {
    p["assessment"]["rows"] = OJson::array({OJson{{"label", "Event log"},
                                                  {"note", ""},
                                                  {"measured", "0 outages"},
                                                  {"range", "No outages"},
                                                  {"result", "Recorded"},
                                                  {"resultClass", "info"}}});
  };
  const Case cases[] = {
      {"a passed assessment draws the check mark",
       [&](OJson& p) {
         // The rows are replaced first, since the marks are searched on the whole page and a row's
         // own mark would be taken for the verdict's.
         plain_rows(p);
         p["assessment"]["verdict"] = "pass";
         p["assessment"]["verdictTitle"] = "Installation verified";
       },
       "assessment",
       {"✓", "Installation verified"},
       {"!"}},
      {"any other verdict draws the exclamation mark",
       [&](OJson& p) {
         plain_rows(p);
         p["assessment"]["verdict"] = "observations";
         p["assessment"]["verdictTitle"] = "Installation verified, with notes";
         // An optional part that is null has to take its heading with it, not leave an empty
         // block.
         p["assessment"]["reportedIssue"] = nullptr;
         p["assessment"]["findings"] = nullptr;
       },
       "assessment",
       {"!", "Installation verified, with notes"},
       {"REPORTED ISSUE", "FINDINGS"}},
      {"an empty SNR state drops its row",
       [](OJson& p) { p["obstruction"]["snrState"] = ""; },
       "obstruction",
       {},
       {"SNR state"}},
      {"a GPS note prints under the alignment note",
       [](OJson& p) { p["obstruction"]["gpsNote"] = "A lost GPS fix changes nothing here."; },
       "obstruction",
       {"A lost GPS fix changes nothing here."},
       {}},
      {"no GPS note, no line",
       [](OJson& p) { p["obstruction"]["gpsNote"] = nullptr; },
       "obstruction",
       {"SNR state"},
       {"GPS fix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = full();
    c.patch(payload);
    const auto report = render(payload, full_images());
    // The section's name in the case picks its one page, so a text printed elsewhere in the report
    // neither helps nor harms.
    const auto page = report.pages_with_heading(headings(payload)[c.section]);
    ASSERT_EQ(page.size(), 1u);
    const auto& text = report.pages[page[0] - 1];
    // The cases check each other: the SNR row has to be missing when its text is empty and has to
    // print when it is set, so its absence is not just a label that never appears.
    for (const auto& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const auto& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  }
}

}  // namespace
}  // namespace talvo
