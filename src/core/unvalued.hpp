// Stored rows that no reader can value: a figure that is no number, or one
// larger (in size) than any typed number may be. Typed numbers are refused
// beyond MAX (checks::finite), so products and sums of valued figures stay
// finite; a row that still holds such a figure (written by an older version,
// a damaged file, a hand edit) is left out by the readers of figures and
// named once in the error log, so it never locks the person out.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/checks.hpp"
#include "core/db_cursor.hpp"

namespace unvalued {

// No real quantity, price, amount or balance comes near this.
inline constexpr double MAX = 1e15;

// True for a figure a reader can value: finite and at most MAX in size.
inline bool fits(double v) { return std::fabs(v) <= MAX; }

// Notes in the error log, once per row in this run, that row `id` of `table`
// holds a figure no reader can value; `what` says which and what it holds.
// Safe from any thread; never throws.
void note(std::string_view table, int64_t id, std::string_view what) noexcept;

// True for a stored value a reader can value as a figure: a number that
// fits, or nothing where nothing is allowed (`may_be_null`).
template <class J>
bool figure(const J& v, bool may_be_null) {
  if (v.is_null()) return may_be_null;
  if (v.is_string()) {
    // A decimal text is read as its number, as every reader of rows does.
    auto d = checks::decimal(v.template get_ref<const std::string&>());
    return d && fits(*d);
  }
  return v.is_number() && fits(v.template get<double>());
}

// The same for column `i` of the cursor's present row.
inline bool figure(const db::Cursor& c, int i, bool may_be_null) {
  switch (c.type(i)) {
    case SQLITE_NULL:
      return may_be_null;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return fits(c.num(i));
    case SQLITE_TEXT: {
      auto d = checks::decimal(c.text(i));
      return d && fits(*d);
    }
    default:
      return false;
  }
}

// The first field of `row` (a JSON object or a stored row, read by name)
// that holds no figure: of `need` (a number wanted) or `may` (a number or
// nothing); nullptr when every one does.
template <class R>
const char* unfit(const R& row, std::initializer_list<const char*> need, std::initializer_list<const char*> may = {}) {
  for (const char* k : need)
    if (!figure(row[k], false)) return k;
  for (const char* k : may)
    if (!figure(row[k], true)) return k;
  return nullptr;
}

// An SQL condition true for the rows whose column `col` holds a figure that
// fits: readers that sum or look up in SQL leave the others out with it.
// `col` is a column name of the program's own, never outside text.
std::string fits_sql(std::string_view col);

// Names once in the error log each row of the dividends, fees, quotes and
// corporate actions whose figure no reader can value (the readers leave them
// out through fits_sql). Never throws.
void name_stored(db::Conn& conn) noexcept;

namespace detail {
// Test hook: forgets which rows were noted.
void forget();
}  // namespace detail

}  // namespace unvalued
