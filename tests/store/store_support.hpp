#pragma once
// Helpers shared by the store's tests: a database in a fresh folder and a
// few one-line reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/database.hpp"
#include "support/test_support.hpp"

namespace talvo::store::testing {

inline std::unique_ptr<Database> open_in(const std::filesystem::path& dir) {
  auto db = Database::open(dir / "talvo.db");
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
  return db.ok() ? std::move(*db) : nullptr;
}

inline std::int64_t scalar(Database& db, const std::string& sql) {
  auto lock = db.lock();
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.ok()) << sql << ": " << (st.ok() ? "" : st.error());
  if (!st.ok() || st->step() != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st->get(), 0);
}

inline std::string text_of(Database& db, const std::string& sql) {
  auto lock = db.lock();
  auto st = db.prepare(sql);
  if (!st.ok() || st->step() != SQLITE_ROW || sqlite3_column_type(st->get(), 0) == SQLITE_NULL) return "<null>";
  return reinterpret_cast<const char*>(sqlite3_column_text(st->get(), 0));
}

inline void exec(Database& db, const std::string& sql) {
  auto lock = db.lock();
  Status s = db.exec(sql);
  ASSERT_TRUE(s.ok()) << sql << ": " << s.error();
}

// A database in its own temporary folder.
struct StoreTest : ::testing::Test {
  test::TempDir dir;
  std::unique_ptr<Database> db = open_in(dir.path());
};

}  // namespace talvo::store::testing
