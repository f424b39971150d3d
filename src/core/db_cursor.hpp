// A read-only statement stepped row by row, its columns read in place: for
// the long scans (every trade of the ledger) where making a Row of JSON
// values for each row costs more than the work done with it. Values read as
// Row::str, Row::num and Row::integer read them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db.hpp"

namespace db {

class Cursor {
 public:
  using Param = std::variant<std::nullptr_t, int64_t, double, std::string>;

  // `sql` must only read; it runs on `conn`'s own connection and thread.
  Cursor(Conn& conn, std::string_view sql, const std::vector<Param>& params = {}) : db_(conn.raw()) {
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &st_, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    if (!sqlite3_stmt_readonly(st_)) {
      sqlite3_finalize(st_);
      st_ = nullptr;
      throw Error(SQLITE_MISUSE, "a cursor only reads: " + std::string(sql));
    }
    for (size_t i = 0; i < params.size(); ++i) {
      int at = static_cast<int>(i + 1);
      const Param& p = params[i];
      if (const auto* n = std::get_if<int64_t>(&p)) rc = sqlite3_bind_int64(st_, at, *n);
      else if (const auto* d = std::get_if<double>(&p)) rc = sqlite3_bind_double(st_, at, *d);
      else if (const auto* s = std::get_if<std::string>(&p))
        rc = sqlite3_bind_text(st_, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      else rc = sqlite3_bind_null(st_, at);
      if (rc != SQLITE_OK) fail(rc);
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
  json value(int i) const {
    switch (type(i)) {
      case SQLITE_INTEGER:
        return sqlite3_column_int64(st_, i);
      case SQLITE_FLOAT:
        return sqlite3_column_double(st_, i);
      case SQLITE_TEXT:
        return std::string(text(i));
      case SQLITE_BLOB: {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, i));
        int n = sqlite3_column_bytes(st_, i);
        return json::binary(std::vector<uint8_t>(p, p + n));
      }
      default:
        return nullptr;
    }
  }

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
