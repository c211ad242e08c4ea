// The saved-reports store over a temporary folder, and its commands through
// `talvo --headless` with a sandboxed data folder.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/base64.hpp"
#include "reports/pdf.hpp"
#include "reports/saved.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Drives the store's functions on a temporary folder and checks both their answers and the bytes
// on disk, then sends the same commands through Headless. A report is a file `<id>.pdf` plus an
// entry in reports.json: saving writes both, listing returns the entries as JSON text, exporting
// copies the PDF to Downloads under a name taken from the entry, and opening needs the PDF alone.
// Much of the checking concerns refused calls, which must leave the index and the PDFs as they
// were.
const std::string kPdf = "%PDF-1.7 first";
// The two contents differ in length, 14 and 23 bytes, so fileSize also tells which one was stored
// last.
const std::string kPdf2 = "%PDF-1.7 second, longer";

// list_reports returns only the array, not the whole index. After a failed listing `null` is
// parsed instead, which has size 0, so the caller's size checks fail without an exception.
Json entries(const fs::path& dir) {
  auto text = list_reports(dir);
  EXPECT_TRUE(text.ok()) << text.error();
  return Json::parse(text.ok() ? *text : "null");
}

std::size_t files_in(const fs::path& dir) {
  // The iterator would throw on a missing folder, and a refused save may not have created one.
  if (!fs::exists(dir)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SavedReports, FirstListCreatesTheIndexByteExact) {
  test::TempDir tmp;
  // Neither folder exists yet, so the first listing has to make the parent as well.
  const fs::path dir = tmp / "data" / "reports";
  auto listed = list_reports(dir);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, "[]");
  // The index is indented by two spaces and ends without a line break.
  EXPECT_EQ(test::read_file(dir / "reports.json"), "{\n  \"reports\": []\n}");
}

TEST(SavedReports, SaveListExportDelete) {
  test::TempDir tmp;
  const fs::path dir = tmp / "reports";
  const fs::path downloads = tmp / "Downloads";
  fs::create_directories(downloads);

  // Keys out of order, nested ones too, and store-owned members given.
  ASSERT_TRUE(
      save_report(dir, "r1", common::base64_encode(kPdf),
                  R"({"sessionName":"Site A/B: test","id":"r1","sessionId":"s1","z":{"b":1,"a":2},"fileSize":9})")
          .ok());
  // The argument `id` names the file, while the entry's own `id` comes from the metadata. Keys are
  // written in sorted order at each level, and the given fileSize of 9 is replaced by the real 14.
  EXPECT_EQ(test::read_file(dir / "r1.pdf"), kPdf);
  EXPECT_EQ(
      test::read_file(dir / "reports.json"),
      "{\n  \"reports\": [\n    {\n      \"fileSize\": 14,\n      \"filename\": \"r1.pdf\",\n      \"id\": \"r1\",\n"
      "      \"sessionId\": \"s1\",\n      \"sessionName\": \"Site A/B: test\",\n      \"z\": {\n        \"a\": 2,\n"
      "        \"b\": 1\n      }\n    }\n  ]\n}");

  // Saving the id again replaces its PDF and its one entry.
  ASSERT_TRUE(save_report(dir, "r1", common::base64_encode(kPdf2),
                          R"({"id":"r1","sessionId":"s1","sessionName":"  Site A/B: test  "})")
                  .ok());
  // Metadata of `null` is accepted and gives an entry with only the two members the store sets
  // itself.
  ASSERT_TRUE(save_report(dir, "r2", common::base64_encode(kPdf), "null").ok());
  Json listed = entries(dir);
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  // The entry saved again keeps its place before r2.
  EXPECT_EQ(listed[0]["id"], "r1");
  EXPECT_EQ(listed[0]["fileSize"], kPdf2.size());
  EXPECT_EQ(listed[1], (Json{{"fileSize", kPdf.size()}, {"filename", "r2.pdf"}}));
  EXPECT_EQ(test::read_file(dir / "r1.pdf"), kPdf2);

  // The export is named after the entry, and a second one in the same
  // second gets " (2)" instead of replacing the first.
  const auto when = Clock::from_time_t(1741944605);  // a fixed second
  auto first = export_report_to_downloads(dir, downloads, "r1", when);
  auto second = export_report_to_downloads(dir, downloads, "r1", when);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  // The digits are left open because this test does not fix the time zone. The session name was
  // saved with spaces at both ends, which the export trims.
  EXPECT_TRUE(std::regex_match(*first, std::regex("Site A_B_ test-report-[0-9]{8}_[0-9]{6}\\.pdf"))) << *first;
  // Dropping four characters removes `.pdf`, so that the number can go before the extension.
  EXPECT_EQ(*second, first->substr(0, first->size() - 4) + " (2).pdf");
  EXPECT_EQ(test::read_file(downloads / *first), kPdf2);
  EXPECT_EQ(test::read_file(downloads / *second), kPdf2);
  // r2 has no `id` in its entry: it cannot be found for an export.
  EXPECT_EQ(export_report_to_downloads(dir, downloads, "r2", when).error(), "Report not found in index");

  ASSERT_TRUE(delete_report(dir, "r1").ok());
  EXPECT_FALSE(fs::exists(dir / "r1.pdf"));
  EXPECT_EQ(entries(dir).size(), 1u);
  // The file is looked for before the index: r1 has neither now and gets the file error, while r2
  // above still had its PDF and got the index error.
  EXPECT_EQ(export_report_to_downloads(dir, downloads, "r1", when).error(), "Report file not found");
  // An id found nowhere succeeds.
  EXPECT_TRUE(delete_report(dir, "never").ok());
}

TEST(SavedReports, ExportNames) {
  test::TempDir tmp;
  const fs::path dir = tmp / "reports";
  const fs::path downloads = tmp / "Downloads";
  fs::create_directories(downloads);
  // An empty session name is used as it is and leaves an empty stem. A name that is missing or not
  // a string becomes `report` instead. Trimming takes off spaces only, so a leading tab turns into
  // an underscore.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"sessionName", ""}}, "-report-"},
      {Json{{"sessionName", "\tRoof"}}, "_Roof-report-"},
      {Json{{"sessionName", "日本 Ärger"}}, "日本 Ärger-report-"},
      {Json{{"sessionName", 5}}, "report-report-"},
      {Json::object(), "report-report-"},
  };
  int n = 0;
  for (const auto& [meta, prefix] : cases) {
    const std::string id = "e" + std::to_string(n++);
    Json m = meta;
    // The export finds the entry by this member; without it the call would fail like r2 in the
    // test before.
    m["id"] = id;
    ASSERT_TRUE(save_report(dir, id, common::base64_encode(kPdf), m.dump()).ok());
    auto name = export_report_to_downloads(dir, downloads, id, Clock::now());
    ASSERT_TRUE(name.ok()) << name.error();
    // The stamp comes from the current time, so only the part before it is compared.
    EXPECT_EQ(name->substr(0, prefix.size()), prefix) << *name;
  }
}

TEST(SavedReports, RefusedCallsLeaveNoFile) {
  test::TempDir tmp;
  const fs::path dir = tmp / "reports";
  struct Case {
    std::string id, data, metadata, message;
  };
  const std::string pdf = common::base64_encode(kPdf);
  // The id becomes part of a file name, so separators of either kind and `..` are refused wherever
  // they occur. A JSON array, string or number parses well but is refused, since an entry has to
  // be an object.
  const Case cases[] = {
      {"", pdf, "{}", "Invalid report ID"},
      {"a/b", pdf, "{}", "Invalid report ID"},
      {"a\\b", pdf, "{}", "Invalid report ID"},
      {"a..b", pdf, "{}", "Invalid report ID"},
      {"x", "aGk", "{}", "Failed to decode PDF data: Invalid padding"},
      {"x", "aGk=\n", "{}", "Failed to decode PDF data: Invalid symbol 10, offset 4."},
      {"x", pdf, "{", "Failed to parse metadata: "},
      {"x", pdf, "[1]", "Failed to parse metadata: expected a JSON object or null"},
      {"x", pdf, "\"text\"", "Failed to parse metadata: expected a JSON object or null"},
      {"x", pdf, "3", "Failed to parse metadata: expected a JSON object or null"},
  };
  for (const auto& c : cases) {
    auto r = save_report(dir, c.id, c.data, c.metadata);
    ASSERT_FALSE(r.ok()) << c.id << " " << c.metadata;
    // Only the beginning is compared, because the JSON parser adds its own text after the prefix.
    EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << r.error();
    // At most the folder and its empty index: never an orphan PDF.
    EXPECT_LE(files_in(dir), 1u) << c.metadata;
  }
  // A single dot is allowed, and the folder still takes a save after all the refusals.
  EXPECT_TRUE(save_report(dir, "a.b", pdf, "{}").ok());
  for (std::string id : {"", "a/b", "a..b"}) {
    EXPECT_EQ(delete_report(dir, id).error(), "Invalid report ID");
    // The opener given here would succeed, so the error can only come from the check of the id.
    EXPECT_EQ(open_report(dir, id, [](const fs::path&) -> Status { return {}; }).error(), "Invalid report ID");
  }
}

// A session name of 300 characters: the copy gets a name every file system
// takes instead of failing with "File name too long".
TEST(SavedReports, ExportOfALongSessionNameGetsAShorterName) {
  test::TempDir tmp;
  const fs::path dir = tmp / "reports";
  // Not created here: the export has to make the folder itself.
  const fs::path downloads = tmp / "Downloads";
  const std::string long_name(300, 'n');
  ASSERT_TRUE(
      save_report(dir, "r1", common::base64_encode(kPdf), Json{{"id", "r1"}, {"sessionName", long_name}}.dump()).ok());
  // Both copies may fall in the same second. The second then gets ` (2)` and must still fit the
  // limit, which is why room for a number is kept back when the name is cut.
  for (int copy = 1; copy <= 2; ++copy) {
    auto name = export_report_to_downloads(dir, downloads, "r1", Clock::now());
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_LE(name->size(), kMaxReportNameBytes);
    // rfind with position 0 tests only the start of the string: at least 40 characters of the
    // session name survive the cut.
    EXPECT_EQ(name->rfind(std::string(40, 'n'), 0), 0u) << *name;
    EXPECT_EQ(test::read_file(downloads / *name), kPdf);
  }
}

TEST(SavedReports, CorruptAndOddIndexes) {
  test::TempDir tmp;
  const fs::path dir = tmp / "reports";
  const fs::path downloads = tmp / "Downloads";
  fs::create_directories(dir);
  fs::create_directories(downloads);
  // This PDF has no index entry, so it shows whether a command touches files when the index cannot
  // be used.
  test::write_file(dir / "keep.pdf", kPdf);

  // A corrupt index stops every index command, and no PDF is deleted.
  test::write_file(dir / "reports.json", "{\"reports\": [");
  // 31 is the length of the expected prefix; what follows it is the parser's own text.
  EXPECT_EQ(list_reports(dir).error().substr(0, 31), "Failed to parse reports index: ");
  EXPECT_EQ(delete_report(dir, "keep").error().substr(0, 31), "Failed to parse reports index: ");
  EXPECT_TRUE(fs::exists(dir / "keep.pdf"));
  EXPECT_EQ(save_report(dir, "new", common::base64_encode(kPdf), "{}").error().substr(0, 31),
            "Failed to parse reports index: ");
  // A save that fails on the index must not leave its PDF behind, where no entry would refer to
  // it.
  EXPECT_FALSE(fs::exists(dir / "new.pdf"));
  // The byte ff cannot occur in UTF-8, so this fails as a read error, before any parsing, and has
  // the other prefix.
  test::write_file(dir / "reports.json", "{\"reports\": [\"\xff\"]}");
  EXPECT_EQ(list_reports(dir).error().substr(0, 30), "Failed to read reports index: ");
  // open_report never reads the index.
  fs::path opened;
  EXPECT_TRUE(open_report(dir, "keep", [&](const fs::path& p) -> Status {
                opened = p;
                return {};
              }).ok());
  EXPECT_EQ(opened, dir / "keep.pdf");
  // The missing file is noticed before the opener is called, since this opener would report
  // success.
  EXPECT_EQ(open_report(dir, "gone", [](const fs::path&) -> Status { return {}; }).error(), "Report file not found");
  EXPECT_EQ(open_report(dir, "keep", [](const fs::path&) -> Status { return fail("no viewer"); }).error(),
            "Failed to open PDF: no viewer");

  // Further top-level members survive a save and a delete.
  test::write_file(dir / "reports.json", R"({"version": 2, "reports": []})");
  ASSERT_TRUE(save_report(dir, "keep", common::base64_encode(kPdf), R"({"id":"keep"})").ok());
  // Deleting an id that has no entry succeeds and leaves the entry of `keep` in place.
  ASSERT_TRUE(delete_report(dir, "other").ok());
  auto index = Json::parse(test::read_file(dir / "reports.json"));
  EXPECT_EQ(index["version"], 2);
  EXPECT_EQ(index["reports"].size(), 1u);

  // Shapes no version writes are damage too: every index command stops at
  // them, the page is never handed them, and nothing on disk changes.
  for (const char* shape : {R"({"reports":5})", R"({"reports": {"a": 1}})", R"({"reports": [{"id": "keep"}, 5]})",
                            R"({"other": []})", "[]", "null", R"("reports")"}) {
    SCOPED_TRACE(shape);
    test::write_file(dir / "reports.json", shape);
    const std::string refused = "Failed to read reports index: ";
    auto listed = list_reports(dir);
    ASSERT_FALSE(listed.ok()) << *listed;
    EXPECT_EQ(listed.error().substr(0, refused.size()), refused);
    EXPECT_EQ(save_report(dir, "new", common::base64_encode(kPdf), "{}").error().substr(0, refused.size()), refused);
    EXPECT_EQ(delete_report(dir, "keep").error().substr(0, refused.size()), refused);
    // keep.pdf exists, so the export gets past its file check and reaches the index.
    EXPECT_EQ(export_report_to_downloads(dir, downloads, "keep", Clock::now()).error().substr(0, refused.size()),
              refused);
    EXPECT_EQ(test::read_file(dir / "reports.json"), shape);
    EXPECT_TRUE(fs::exists(dir / "keep.pdf"));
    EXPECT_FALSE(fs::exists(dir / "new.pdf"));
    EXPECT_TRUE(fs::is_empty(downloads));
  }
}

// Saves from several threads at once all land: each read-change-write of
// the index is whole.
TEST(SavedReports, OverlappingSavesKeepEveryEntry) {
  test::TempDir tmp;
  const fs::path dir = tmp / "reports";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // `i` is captured by value because the loop changes it while the threads run.
      const std::string id = "t" + std::to_string(i);
      EXPECT_TRUE(save_report(dir, id, common::base64_encode(kPdf), Json{{"id", id}}.dump()).ok());
    });
  // The threads refer to `dir` on this stack frame, so they must end before the count is taken and
  // before the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(entries(dir).size(), 8u);
}

TEST(SavedReportsHeadless, CommandsOverTheSandboxDataFolder) {
  test::Headless h;
  Json listed = h.call("list_reports");
  ASSERT_EQ(listed.value("ok", false), true) << listed.dump();
  EXPECT_EQ(listed["value"], "[]");
  const fs::path dir = h.data_dir() / "reports";
  EXPECT_EQ(test::read_file(dir / "reports.json"), "{\n  \"reports\": []\n}");

  Json meta = {{"id", "rep-1"}, {"sessionId", "s1"}, {"sessionName", "Roof"}};
  Json saved =
      h.call("save_report", {{"id", "rep-1"}, {"data", common::base64_encode(kPdf)}, {"metadata", meta.dump()}});
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  // A command with nothing to return answers with a null value, and `ok` alone tells success.
  EXPECT_TRUE(saved["value"].is_null());
  // `metadata` is text holding JSON, not an object.
  Json refused = h.call("save_report", {{"id", "rep-1"}, {"data", common::base64_encode(kPdf)}, {"metadata", meta}});
  EXPECT_EQ(refused.value("ok", true), false);

  Json exported = h.call("export_report_to_downloads", {{"id", "rep-1"}});
  ASSERT_EQ(exported.value("ok", false), true) << exported.dump();
  EXPECT_TRUE(fs::exists(h.downloads_dir() / exported["value"].get<std::string>()));

  Json opened = h.call("open_report", {{"id", "rep-1"}});
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  auto is_open = [](const Json& l) { return l.value("host", "") == "open"; };
  std::optional<Json> line;
  // The host's line may have arrived before the answer to the call. Lines already received are
  // searched first, and only if none matches does the test wait for a new one.
  for (const auto& l : h.lines())
    if (is_open(l)) line = l;
  if (!line) line = h.wait_for(is_open, std::chrono::seconds{5});
  ASSERT_TRUE(line.has_value());
  // The stored PDF is opened, not the copy just exported to Downloads.
  EXPECT_EQ((*line)["target"], (dir / "rep-1.pdf").string());

  EXPECT_EQ(h.call("delete_report", {{"id", "rep-1"}}).value("ok", false), true);
  EXPECT_EQ(h.call("list_reports")["value"], "[]");
  // Over the command interface an error text arrives in `value`, the same member that carries
  // results.
  EXPECT_EQ(h.call("open_report", {{"id", "a/b"}})["value"], "Invalid report ID");

  // The headless host has no window: the screenshot says so.
  Json shot = h.call("capture_screenshot");
  EXPECT_EQ(shot.value("ok", true), false);
  EXPECT_NE(shot["value"].get<std::string>().find("no window to capture"), std::string::npos) << shot.dump();
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace talvo::reports
