// The same-money comparison and the review at scale: the generated 20-year
// ledger (50,000 trades, 500 symbols with daily closes), six reference
// series of daily (the rates daily too) and monthly values over the whole
// range, nothing shared between calls.
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/review.hpp"
#include "bench_folder.hpp"
#include "core/cache.hpp"
#include "core/db.hpp"
#include "gen_ledger.hpp"
#include "history/benchmarks_compare.hpp"
#include "history/rebuild.hpp"
#include "markets/history.hpp"

namespace {

class Ledger {
 public:
  Ledger() : folder_("benchmark") {
    bench::GenOptions o;
    o.trades = 50000;
    o.years = 20;
    std::filesystem::create_directories(db::DATA);
    summary_ = bench::generate(db::DB_PATH, db::DATA / "bench.journal", o);
    conn_ = std::make_unique<db::Conn>(db::connect());
    rebuild::rebuild(*conn_);
    // Six series over the whole range: four daily, one weekly rate, one monthly.
    const checks::Day first = checks::day(summary_.first), last = checks::day(summary_.last);
    struct S { const char* market; const char* sym; double start; double step; int every; };
    for (const S& s : {S{"BENCH", "BIST100", 100, 1.0004, 1}, S{"BENCH", "SP500", 1000, 1.0003, 1},
                       S{"MOZ", "GOLD", 600, 1.0002, 1}, S{"BENCH", "NASDAQ", 2000, 1.00035, 1},
                       S{"BENCH", "DEPOSIT", 20, 1.0, 7}, S{"BENCH", "CPI", 100, 1.01, 30}}) {
      double v = s.start;
      int i = 0;
      for (checks::Day d = history::add_days(first, -40); d <= last; d = history::add_days(d, 1), ++i) {
        if (i % s.every) continue;
        conn_->execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES(?,?,?,?)",
                       {s.market, s.sym, checks::iso(d), v});
        v *= s.step;
      }
    }
    db::set_setting(*conn_, "bench_ids", R"(["BIST100", "SP500", "GOLD", "CPI", "DEPOSIT", "NASDAQ"])");
    db::set_setting(*conn_, "evds_key", "bench");
    conn_->commit();
    checks::detail::set_today(last);
  }
  ~Ledger() { checks::detail::set_today(std::nullopt); }
  db::Conn& conn() { return *conn_; }
  const bench::GenSummary& summary() const { return summary_; }

 private:
  bench::Folder folder_;
  bench::GenSummary summary_;
  std::unique_ptr<db::Conn> conn_;
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

// GET /api/benchmark's work for six picks over the whole range.
void BM_CompareWholeRange(benchmark::State& state) {
  Ledger& l = ledger();
  const char* ccy = state.range(0) ? "USD" : "TRY";
  size_t n = 0;
  for (auto _ : state) {
    db::json c = benchmarks::compare(l.conn(), l.summary().first, "", ccy);
    n = c["line"].size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["points"] = double(n);
}
BENCHMARK(BM_CompareWholeRange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The review of one month, a different month each time.
void BM_ReviewMonth(benchmark::State& state) {
  Ledger& l = ledger();
  const checks::Day last = checks::day(l.summary().last);
  int i = 0;
  for (auto _ : state) {
    std::string key = checks::iso(checks::add_months(last, -1 - (i++ % 200))).substr(0, 7);
    benchmark::DoNotOptimize(review::period(l.conn(), "month", key));
  }
}
BENCHMARK(BM_ReviewMonth)->Unit(benchmark::kMillisecond);

// The same inside one read-only request's data version, as the server runs
// it: what every month shares (holdings, the register, the ledger rows) is
// worked out by the first review, then each month reads only its own.
void BM_ReviewMonthShared(benchmark::State& state) {
  Ledger& l = ledger();
  const checks::Day last = checks::day(l.summary().last);
  cache::reading r(cache::version());
  review::period(l.conn(), "month", checks::iso(last).substr(0, 7));
  int i = 0;
  for (auto _ : state) {
    std::string key = checks::iso(checks::add_months(last, -1 - (i++ % 200))).substr(0, 7);
    benchmark::DoNotOptimize(review::period(l.conn(), "month", key));
  }
}
BENCHMARK(BM_ReviewMonthShared)->Unit(benchmark::kMillisecond);

}  // namespace
