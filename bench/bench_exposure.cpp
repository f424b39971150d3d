// The allocation by exposure group and the currency exposure on the
// generated 50,000-trade ledger (with a few debts in three currencies),
// each answer worked out again inside one data version whose holdings table
// was made by the first answer, and written as the answer's text. The cold
// runs time the first answer of a new data version, holdings table included.
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/exposure.hpp"
#include "analysis/fxrisk.hpp"
#include "bench_folder.hpp"
#include "core/cache.hpp"
#include "core/db.hpp"
#include "gen_ledger.hpp"
#include "http/server.hpp"

namespace {

class Ledger {
 public:
  Ledger() : folder_("exposure") {
    bench::GenOptions o;
    o.trades = 50000;
    o.years = 20;
    std::filesystem::create_directories(db::DATA);
    bench::generate(db::DB_PATH, db::DATA / "tesk.journal", o);
    conn_ = std::make_unique<db::Conn>(db::connect());
    for (const char* cur : {"TRY", "USD", "EUR"})
      conn_->execute(
          "INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment) VALUES('loan', ?, ?, 1000, '2024-01-01', 0, 0)",
          {std::string("Loan ") + cur, cur});
    conn_->commit();
  }
  db::Conn& conn() { return *conn_; }

 private:
  bench::Folder folder_;
  std::unique_ptr<db::Conn> conn_;
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

template <class F>
void warm_answer(benchmark::State& state, F&& answer) {
  db::Conn& c = ledger().conn();
  cache::reading r(cache::version());
  answer(c);  // the first answer of the version makes the shared tables
  size_t bytes = 0;
  for (auto _ : state) bytes = server::answer_text(answer(c)).size();
  state.counters["bytes"] = double(bytes);
}

template <class F>
void cold_answer(benchmark::State& state, F&& answer) {
  db::Conn& c = ledger().conn();
  for (auto _ : state) {
    state.PauseTiming();
    cache::reset();
    state.ResumeTiming();
    cache::reading r(cache::version());
    benchmark::DoNotOptimize(server::answer_text(answer(c)));
  }
}

db::json alloc(db::Conn& c) { return exposure::allocation(c); }
db::json ccy(db::Conn& c) { return fxrisk::exposure(c); }

void BM_AllocationByExposure(benchmark::State& s) { warm_answer(s, alloc); }
BENCHMARK(BM_AllocationByExposure)->Unit(benchmark::kMillisecond);

void BM_CurrencyExposure(benchmark::State& s) { warm_answer(s, ccy); }
BENCHMARK(BM_CurrencyExposure)->Unit(benchmark::kMillisecond);

void BM_AllocationByExposureCold(benchmark::State& s) { cold_answer(s, alloc); }
BENCHMARK(BM_AllocationByExposureCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurrencyExposureCold(benchmark::State& s) { cold_answer(s, ccy); }
BENCHMARK(BM_CurrencyExposureCold)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
