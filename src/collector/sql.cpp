/*
 * Owns one SQLite prepared statement from compile to finalise. A caller binds values, then steps
 * and reads columns, or passes the statement to exec when it wants no rows. A failed compile
 * leaves the handle null: binds then do nothing and step answers SQLITE_MISUSE, so a chain of
 * binds needs no check of its own.
 */
#include "collector/sql.hpp"

namespace talvo::collector::sql {

Stmt::Stmt(sqlite3* db, std::string_view text) : db_(db) {
  if (!db_ || sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

std::string Stmt::error() const { return db_ ? sqlite3_errmsg(db_) : "Database not initialised"; }

Stmt& Stmt::bind(int index, std::int64_t v) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, v);
  return *this;
}
Stmt& Stmt::bind(int index, double v) {
  if (stmt_) sqlite3_bind_double(stmt_, index, v);
  return *this;
}
Stmt& Stmt::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before the step. A view with
  // a null data pointer binds NULL, not an empty text.
  if (stmt_) sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::bind_blob(int index, const void* data, std::size_t size) {
  if (stmt_) sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::bind_null(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

int Stmt::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
// The column readers pass the handle on unchecked; call them only after step has answered
// SQLITE_ROW.
std::int64_t Stmt::column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::column_text(int col) const {
  // Text is fetched before its length because the conversion to text can change the byte count.
  // NULL reads as an empty string; column_null tells the two apart.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}
bool Stmt::column_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Result<std::int64_t> exec(Stmt& stmt) {
  if (!stmt.ok()) return fail(stmt.error());
  int rc = stmt.step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(stmt.error());
  return static_cast<std::int64_t>(sqlite3_changes64(stmt.db()));
}

}  // namespace talvo::collector::sql
