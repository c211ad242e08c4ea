// Every way the session ends — the tray's Quit, a logout's SIGHUP, a system
// shutdown's SIGTERM, a terminal's SIGINT — keeps what was measured and
// leaves a database file that is complete on its own.
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fakes/fake_device.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

using namespace std::chrono_literals;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The newest telemetry timestamp of a copy of the database file alone (no
// write-ahead log beside it); nullopt when it holds none.
std::optional<std::int64_t> newest_sample_of_file_alone(const std::filesystem::path& db,
                                                        const std::filesystem::path& copy) {
  std::filesystem::copy_file(db, copy, std::filesystem::copy_options::overwrite_existing);
  sqlite3* c = nullptr;
  std::optional<std::int64_t> out;
  if (sqlite3_open_v2(copy.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT MAX(timestamp) FROM telemetry_samples", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

TEST(Shutdown, EveryQuitFlushesAndLeavesACompleteFile) {
  test::FakeDevice dish({.kind = test::FakeKind::Dish, .live = true});
  ASSERT_TRUE(dish.start());
  dish.set_terminal_id("ut-term-quit");

  struct Case {
    std::string name;
    int signal;  // 0: the tray's Quit
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM}, {"SIGTERM again", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"tray Quit", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Headless app({.args = {}, .env = {{"TALVO_DISH_ADDRESS", dish.url()}}});
    ASSERT_EQ(app.call("start_collector", {{"pollMs", 1000}, {"deviceId", "ut-term-quit"}})["ok"], true);
    // A few polls in, well before the 10 s flush: right after a poll, quit.
    int polls = 0;
    std::int64_t last_poll = 0;
    while (polls < 3) {
      auto polled = app.wait_for([](const Json& l) { return l.value("event", "") == "collector:dish"; }, 10s);
      ASSERT_TRUE(polled) << app.stderr_text();
      last_poll = wall_ms();
      ++polls;
    }
    if (c.signal) {
      ASSERT_EQ(::kill(app.pid(), c.signal), 0);
    } else {
      app.send({{"host", "tray-menu"}, {"id", "quit"}});
    }
    ASSERT_EQ(app.wait_exit(10s), 0) << app.stderr_text();
    EXPECT_NE(app.stderr_text().find("[Collector] Thread exited"), std::string::npos) << app.stderr_text();

    const auto db = app.data_dir() / "talvo.db";
    auto newest = newest_sample_of_file_alone(db, app.home() / "copy.db");
    ASSERT_TRUE(newest) << "the file alone holds no sample";
    EXPECT_LE(last_poll - *newest, 1000) << "the last stored sample is older than the last poll";
    std::error_code ec;
    EXPECT_EQ(std::filesystem::exists(db.string() + "-wal", ec) ? std::filesystem::file_size(db.string() + "-wal") : 0u,
              0u);
  }
}

}  // namespace
}  // namespace talvo
