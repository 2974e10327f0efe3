#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>

#include "data/errors.h"

namespace dz::data {

/// `name` as an SQL identifier: in double quotes, a double quote in it doubled.
inline std::string sqlName(std::string_view name) {
  std::string q = "\"";
  for (const char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

/// A prepared SQLite statement, finalized at the end of its life. Movable, not copyable.
class Statement {
 public:
  Statement() = default;
  /// Prepares `sql` on `db`; throws TableError with SQLite's message, after `errorPrefix`.
  Statement(sqlite3* db, const std::string& sql, std::string_view errorPrefix = {}) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
      const std::string message = std::string(errorPrefix) + sqlite3_errmsg(db);
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw TableError(message);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace dz::data
