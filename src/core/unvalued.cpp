#include "core/unvalued.hpp"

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

namespace detail {

void forget() {
  std::lock_guard<std::mutex> g(noted_mu);
  noted.clear();
}

}  // namespace detail

}  // namespace unvalued
