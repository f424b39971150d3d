// The trade ledger's hot paths on a ledger of 50,000 trades: adding an entry
// (the parse, the sale checks and the guard read one holding's trades) and
// listing the newest page, with and without totals.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int TRADES = 50000;
constexpr int TICKERS = 300;

// A data folder of its own, filled once with the large ledger.
class Ledger {
 public:
  Ledger() {
    path_ = fs::temp_directory_path() / ("vorn-bench-ledger-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    db::set_data_folder(path_);
    checks::detail::set_today(checks::day("2026-01-01"));
    conn_ = std::make_unique<db::Conn>(db::connect());
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> tick(0, TICKERS - 1);
    std::uniform_real_distribution<double> price(5, 500);
    std::vector<double> held(TICKERS, 0.0);
    for (int i = 0; i < TRADES; ++i) {
      int t = tick(rng);
      // Days in order over about twelve years; one sale in four, never short.
      char day[16];
      std::snprintf(day, sizeof day, "%04d-%02d-%02d", 2014 + i / 4200, 1 + (i / 350) % 12, 1 + i % 28);
      double q = (i % 4 == 3 && held[t] >= 2) ? -1.0 : 2.0;
      held[t] += q;
      conn_->execute(
          "INSERT INTO trades(market, date, ticker, qty, price, fee, note) VALUES(?,?,?,?,?,?,'bench')",
          {i % 3 ? "US" : "TR", day, "T" + std::to_string(t), q, price(rng), 1.0});
    }
    // Every trade in its market's default account, as a prepared file has them.
    invacct::settle(*conn_);
    conn_->commit();
  }
  ~Ledger() {
    conn_.reset();
    db::reset();
    checks::detail::set_today(std::nullopt);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  db::Conn& conn() { return *conn_; }

 private:
  fs::path path_;
  std::unique_ptr<db::Conn> conn_;
};

Ledger& big() {
  static Ledger l;
  return l;
}

void BM_AddEntry(benchmark::State& state) {
  db::Conn& c = big().conn();
  ledger::json sale = {{"type", "Sell"}, {"market", "US"}, {"ticker", "T1"}, {"qty", 1},
                       {"price", 10},    {"date", "2025-06-01"}};
  for (auto _ : state) {
    ledger::json r = ledger::add_entry(c, sale);
    state.PauseTiming();
    c.execute("DELETE FROM trades WHERE id=?", {r["id"]});
    c.commit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddEntry)->Unit(benchmark::kMillisecond);

void BM_ListNewestPage(benchmark::State& state) {
  db::Conn& c = big().conn();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::list_ledger(c, {{"summary", {"0"}}}));
}
BENCHMARK(BM_ListNewestPage)->Unit(benchmark::kMillisecond);

void BM_ListNewestPageWithTotals(benchmark::State& state) {
  db::Conn& c = big().conn();
  for (auto _ : state) benchmark::DoNotOptimize(ledger::list_ledger(c, {}));
}
BENCHMARK(BM_ListNewestPageWithTotals)->Unit(benchmark::kMillisecond);

}  // namespace
