// A large, seeded ledger for benchmarks: trades over US and Borsa Istanbul
// symbols with dividends, fees, splits and bonus issues, account entries,
// daily closes and day rates, written into a database file and, with the
// same trades and last closes, into a plain-text journal that outside
// ledger tools read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

struct GenOptions {
  int trades = 50000;
  int symbols = 500;  // half US, half Borsa Istanbul, unless `market` names one
  std::string market;  // "US" or "TR": every symbol in that market
  int years = 20;
  uint32_t seed = 1;
  std::string end;      // last day "YYYY-MM-DD"; empty: yesterday
  bool closes = true;   // every symbol's weekday closes, not only the last
};

struct GenSummary {
  int trades = 0;
  int actions = 0;
  int dividends = 0;
  int fees = 0;
  int entries = 0;
  long closes = 0;
  std::string first, last;
};

// Writes `db` (a new file; an old one is replaced) and `journal`. The
// journal's assets valued at the last day's prices in TRY equal the net
// worth the program works out of `db` on that day.
GenSummary generate(const std::filesystem::path& db, const std::filesystem::path& journal, const GenOptions& o);

}  // namespace bench
