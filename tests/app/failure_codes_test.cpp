// Failures a user reads on a page reach it with their stable code beside the
// English message, through the real program's reply; failures without one
// answer as before, with no code member at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

Json fixture(const std::string& name) {
  auto parsed = json::parse(test::read_file(std::string(TALVO_FIXTURES_DIR) + "/report/" + name));
  return parsed ? *parsed : Json();
}

// A report with more events than one may hold.
Json oversized_report() {
  Json payload = fixture("minimal-payload.json");
  Json event = fixture("full-payload.json")["events"][0];
  payload["events"] = Json::array();
  for (int i = 0; i < 2600; ++i) payload["events"].push_back(event);
  return Json{{"payload", payload}, {"images", Json::object()}, {"sessionName", "Roof"}, {"language", "de-DE"}};
}

// A write lock held by another connection for as long as the value lives.
struct HeldWriteLock {
  explicit HeldWriteLock(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK)
      held = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~HeldWriteLock() {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
  bool held = false;
};

TEST(FailureCodes, EachFailureAUserReadsCarriesItsCode) {
  test::Headless app;
  ASSERT_EQ(app.call("get_system_locale")["value"], "en");

  struct Case {
    const char* name;
    const char* cmd;
    Json args;
    std::string code;     // empty: the answer has no code
    std::string message;  // a part of the message, which stays as it was
  };
  const Case cases[] = {
      {"manual position past the poles", "set_collector_manual_gps", Json{{"lat", 95.0}, {"lon", 10.0}},
       "position.outOfRange", "Latitude must be between -90 and 90"},
      {"manual source past the date line", "gps_set_source",
       Json{{"config", {{"source_type", "manual"}, {"lat", 10.0}, {"lon", 200.0}}}}, "position.outOfRange",
       "Longitude must be between -180 and 180"},
      {"opening a report that is gone", "open_report", Json{{"id", "gone-report"}}, "report.missing",
       "Report file not found"},
      {"exporting a report that is gone", "export_report_to_downloads", Json{{"id", "gone-report"}}, "report.missing",
       "Report file not found"},
      {"a report past its bounds", "generate_pdf_report", oversized_report(), "report.tooLarge",
       "Report too large: it has more than 2500 rows"},
      // Failures no page words on their own keep answering without a code.
      {"a report id with a path in it", "open_report", Json{{"id", "../x"}}, "", "report ID"},
      {"an unknown command", "no_such_command", Json::object(), "", "Command no_such_command not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer = app.call(c.cmd, c.args, "main", std::chrono::seconds{30});
    EXPECT_EQ(answer["ok"], false);
    ASSERT_TRUE(answer["value"].is_string()) << answer.dump();
    EXPECT_NE(answer["value"].get<std::string>().find(c.message), std::string::npos) << answer["value"];
    if (c.code.empty())
      EXPECT_FALSE(answer.contains("code")) << answer.dump();
    else
      EXPECT_EQ(answer.value("code", ""), c.code);
  }

  // The store: its write lock held by another process, and Downloads that
  // cannot be made because a file is in its place.
  {
    ASSERT_EQ(app.call("get_retention_config")["ok"], true);
    HeldWriteLock lock(app.data_dir() / "talvo.db");
    ASSERT_TRUE(lock.held);
    Json answer = app.call("set_retention_config", Json{{"days", 7}}, "main", std::chrono::seconds{30});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["value"].get<std::string>().find("database is locked"), std::string::npos) << answer["value"];
    EXPECT_EQ(answer.value("code", ""), "database.locked");
  }
  std::filesystem::remove_all(app.downloads_dir());
  std::filesystem::create_directories(app.downloads_dir().parent_path());
  std::ofstream(app.downloads_dir()) << "not a folder";
  Json backup = app.call("export_db_backup_cmd", Json::object(), "main", std::chrono::seconds{30});
  EXPECT_EQ(backup["ok"], false);
  EXPECT_NE(backup["value"].get<std::string>().find("Downloads"), std::string::npos) << backup["value"];
  EXPECT_EQ(backup.value("code", ""), "downloads.unavailable");
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
}  // namespace talvo
