#pragma once
// A small owner of prepared statements for the collector's own SQL (the
// hourly roll-ups, the back-fill, snapshots and events); the store's batch
// writers are reached through the ports instead.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvo::collector::sql {

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view text);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3* db() const { return db_; }
  // The database's message of the last failure.
  std::string error() const;

  Stmt& bind(int index, std::int64_t v);
  Stmt& bind(int index, double v);
  Stmt& bind(int index, std::string_view v);
  Stmt& bind_blob(int index, const void* data, std::size_t size);
  Stmt& bind_null(int index);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& v) {
    if (!v) return bind_null(index);
    return bind(index, *v);
  }

  // One step: SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  std::int64_t column_int(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  bool column_null(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement without results; answers the rows changed or the
// database's message.
Result<std::int64_t> exec(Stmt& stmt);

}  // namespace talvo::collector::sql
