// The income model on the generated 50,000-trade ledger with five years of
// quarterly dividend history for every stock held: the context, the received
// payments and a year of expected payments, cold (a new data version) and
// shared (the context already made for the version).
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/income.hpp"
#include "bench_folder.hpp"
#include "core/cache.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "gen_ledger.hpp"
#include "markets/history.hpp"
#include "prices/prices.hpp"

namespace {

class Ledger {
 public:
  Ledger() : folder_("income") {
    bench::GenOptions o;
    o.trades = 50000;
    o.years = 20;
    std::filesystem::create_directories(db::DATA);
    bench::generate(db::DB_PATH, db::DATA / "tesk.journal", o);
    conn_ = std::make_unique<db::Conn>(db::connect());
    const checks::Day today = checks::today();
    int rows = 0;
    for (const char* mk : {"TR", "US"})
      for (const auto& tk : prices::held(*conn_, mk))
        for (int q = 0; q < 22; ++q) {
          const checks::Day ex = history::add_days(today, 60 - q * 91);
          conn_->execute("INSERT OR IGNORE INTO dividend_history VALUES(?,?,?,?,?,'server','x')",
                         {mk, tk, checks::iso(ex), checks::iso(history::add_days(ex, 18)), 0.5});
          ++rows;
        }
    conn_->commit();
    rows_ = rows;
  }
  db::Conn& conn() { return *conn_; }
  int rows_ = 0;

 private:
  bench::Folder folder_;
  std::unique_ptr<db::Conn> conn_;
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

size_t outlook(db::Conn& c) {
  income::Ctx ctx = income::shared_ctx(c);
  std::vector<db::json> paid = income::received(ctx);
  income::Expected x = income::expected(ctx, paid, history::add_days(ctx.today, 365));
  return paid.size() + x.events.size();
}

void BM_IncomeCold(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cache::reset();
    state.ResumeTiming();
    cache::reading r(cache::version());
    n = outlook(c);
  }
  state.counters["events"] = double(n);
  state.counters["history_rows"] = ledger().rows_;
}
BENCHMARK(BM_IncomeCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IncomeShared(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  cache::reading r(cache::version());
  outlook(c);
  for (auto _ : state) benchmark::DoNotOptimize(outlook(c));
}
BENCHMARK(BM_IncomeShared)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
