// A read-only statement stepped row by row, its columns read in place: for
// the long scans (every trade of the ledger) where making a Row of JSON
// values for each row costs more than the work done with it. Values read as
// Row::str, Row::num and Row::integer read them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace db {

namespace detail {
// The binding and column reading that Stmt uses (db.cpp).
void bind(sqlite3_stmt* st, int i, const json& v);
json column_value(sqlite3_stmt* st, int i);
}  // namespace detail

class Cursor {
 public:
  // `sql` must only read; it runs on `conn`'s own connection and thread.
  Cursor(Conn& conn, std::string_view sql, const Params& params = {}) : db_(conn.raw()) {
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &st_, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    if (!sqlite3_stmt_readonly(st_)) {
      sqlite3_finalize(st_);
      st_ = nullptr;
      throw Error(SQLITE_MISUSE, "a cursor only reads: " + std::string(sql));
    }
    try {
      for (size_t i = 0; i < params.size(); ++i) detail::bind(st_, static_cast<int>(i + 1), params[i]);
    } catch (...) {
      sqlite3_finalize(st_);
      throw;
    }
  }
  ~Cursor() { sqlite3_finalize(st_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  bool next() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(rc);
    return false;
  }

  int type(int i) const { return sqlite3_column_type(st_, i); }
  bool is_null(int i) const { return type(i) == SQLITE_NULL; }
  bool is_number(int i) const {
    int t = type(i);
    return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
  }
  bool is_text(int i) const { return type(i) == SQLITE_TEXT; }
  // The text of a text column (empty for any other kind).
  std::string_view text(int i) const {
    if (type(i) != SQLITE_TEXT) return {};
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return {p, static_cast<size_t>(sqlite3_column_bytes(st_, i))};
  }
  // "" for null, the text of text, the JSON spelling of anything else.
  std::string str(int i) const {
    switch (type(i)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_TEXT:
        return std::string(text(i));
      default:
        return value(i).dump();
    }
  }
  // A number as it is, a decimal text read as one, `dflt` for anything else.
  double num(int i, double dflt = 0.0) const {
    switch (type(i)) {
      case SQLITE_INTEGER:
        return static_cast<double>(sqlite3_column_int64(st_, i));
      case SQLITE_FLOAT:
        return sqlite3_column_double(st_, i);
      case SQLITE_TEXT:
        return checks::decimal(text(i)).value_or(dflt);
      default:
        return dflt;
    }
  }
  int64_t integer(int i, int64_t dflt = 0) const {
    switch (type(i)) {
      case SQLITE_INTEGER:
        return sqlite3_column_int64(st_, i);
      case SQLITE_FLOAT:
        return static_cast<int64_t>(sqlite3_column_double(st_, i));
      default:
        return dflt;
    }
  }
  // The column as the JSON value a Row would hold.
  json value(int i) const { return detail::column_value(st_, i); }

 private:
  [[noreturn]] void fail(int rc) {
    std::string msg = sqlite3_errmsg(db_);
    int code = sqlite3_extended_errcode(db_);
    sqlite3_finalize(st_);
    st_ = nullptr;
    throw Error(code ? code : rc, msg);
  }

  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace db
