// Writes the large generated ledger into a folder: tesk.db and tesk.journal.
//   gen_ledger FOLDER [--trades N] [--symbols N] [--years N] [--seed N] [--end YYYY-MM-DD] [--no-closes]
//              [--market US|TR]
// --market puts every symbol in one market; with --no-closes only the last
// day's price of each symbol is stored, as for a person who never fetched
// any price history.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "gen_ledger.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s FOLDER [--trades N] [--symbols N] [--years N] [--seed N] [--end YYYY-MM-DD] "
                 "[--no-closes] [--market US|TR]\n",
                 argv[0]);
    return 2;
  }
  bench::GenOptions o;
  std::filesystem::path folder = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--trades") o.trades = std::stoi(next());
    else if (a == "--symbols") o.symbols = std::stoi(next());
    else if (a == "--years") o.years = std::stoi(next());
    else if (a == "--seed") o.seed = static_cast<uint32_t>(std::stoul(next()));
    else if (a == "--end") o.end = next();
    else if (a == "--no-closes") o.closes = false;
    else if (a == "--market") o.market = next();
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.trades < 0 || o.symbols < 2 || o.years < 1) {
    std::fprintf(stderr, "need trades >= 0, symbols >= 2, years >= 1\n");
    return 2;
  }
  try {
    std::filesystem::create_directories(folder);
    auto s = bench::generate(folder / "tesk.db", folder / "tesk.journal", o);
    std::printf("%d trades, %d actions, %d dividends, %d fees, %d account entries, %ld closes, %s to %s\n", s.trades,
                s.actions, s.dividends, s.fees, s.entries, s.closes, s.first.c_str(), s.last.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_ledger: %s\n", e.what());
    return 1;
  }
  return 0;
}
