#include "core/unvalued.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "core/errlog.hpp"

namespace unvalued {

namespace {

// Guarded by noted_mu: the rows already named in this run's log.
std::mutex noted_mu;
std::set<std::pair<std::string, int64_t>> noted;

}  // namespace

void note(std::string_view table, int64_t id, std::string_view what) noexcept {
  try {
    {
      std::lock_guard<std::mutex> g(noted_mu);
      if (!noted.emplace(std::string(table), id).second) return;
    }
    errlog::note("reading " + std::string(table),
                 "row " + std::to_string(id) + " of " + std::string(table) + " left out: " + std::string(what) +
                     " is no number Vorn can count with");
  } catch (...) {
    // Naming it is a courtesy; the row is left out all the same.
  }
}

std::string fits_sql(std::string_view col) {
  const std::string c(col);
  char max[32];
  std::snprintf(max, sizeof max, "%.17g", MAX);
  return "(typeof(" + c + ") IN ('integer','real') AND abs(" + c + ")<=" + max + ")";
}

void name_stored(db::Conn& conn) noexcept {
  struct Figures {
    const char* table;
    std::initializer_list<const char*> need, may;
  };
  static const Figures ALL[] = {{"dividends", {}, {"amount", "gross", "withholding"}},
                                {"fees", {}, {"amount"}},
                                {"quotes", {}, {"price"}},
                                {"corporate_actions", {}, {"ratio"}}};
  try {
    for (const Figures& f : ALL) {
      std::string bad = "0";
      for (const char* c : f.need) bad.append(" OR NOT ").append(fits_sql(c));
      for (const char* c : f.may)
        bad.append(" OR (").append(c).append(" IS NOT NULL AND NOT ").append(fits_sql(c)).append(")");
      conn.each("SELECT rowid AS id, * FROM " + std::string(f.table) + " WHERE " + bad, {}, [&](const db::Row& r) {
        if (const char* what = unfit(r, f.need, f.may)) note(f.table, r.integer("id"), what);
      });
    }
  } catch (...) {
    // Naming them is a courtesy; the readers leave them out all the same.
  }
}

namespace detail {

void forget() {
  std::lock_guard<std::mutex> g(noted_mu);
  noted.clear();
}

}  // namespace detail

}  // namespace unvalued
