// Broker cash over a long trade ledger: settling every broker cash account
// after a change, and the walk of sale money kept at the broker.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/db.hpp"
#include "bench_folder.hpp"
#include "ledger/accounts.hpp"

namespace {


using bench::Folder;

std::string day_of(int i) { return bench::spread_day(i, 5000, 400); }

// 50,000 trades over five markets: TR and US paid from broker cash, the rest
// under the sale-cash rule; a few hundred manual dividends and fees.
void fill(db::Conn& conn, int trades) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> px(1, 500);
  const char* markets[] = {"TR", "US", "CR", "FN", "EB"};
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TR_CASH','TR broker','TRY',0),"
               "('US_CASH','US broker','USD',0),('US_CASH','Second broker','USD',0)");
  conn.execute("INSERT INTO account_tx(account_id,date,amount,created) VALUES(1,'2014-01-01',100000,'2014-01-01T00:00:00'),"
               "(2,'2014-01-01',50000,'2014-01-01T00:00:00')");
  for (int t = 0; t < trades; ++t)
    conn.execute("INSERT INTO trades(market,date,ticker,qty,price,fee,created) VALUES(?,?,?,?,?,1,'2024-01-01T00:00:00')",
                 {markets[t % 5], day_of(t), "T" + std::to_string(t % 300), t % 3 == 2 ? -4 : 5, px(rng)});
  for (int d = 0; d < 500; ++d)
    conn.execute("INSERT INTO dividends(market,ticker,pay_date,amount,source) VALUES(?,?,?,?,'manual')",
                 {markets[d % 5], "T" + std::to_string(d % 300), day_of(d * 100), 10.0 + d % 7});
  for (int f = 0; f < 300; ++f)
    conn.execute("INSERT INTO fees(date,amount,currency) VALUES(?,2,?)", {day_of(f * 150), f % 2 ? "TRY" : "USD"});
  db::set_setting(conn, "cash_pay",
                  "{\"TR\": {\"account\": null, \"since\": \"2014-01-01\"}, \"US\": {\"account\": null, \"since\": "
                  "\"2014-01-01\"}}");
  conn.commit();
}

void BM_SettleEveryBrokerCashAccount(benchmark::State& state) {
  Folder folder("settle");
  db::Conn conn = db::connect();
  fill(conn, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    conn.execute("UPDATE balances SET amount=0");
    conn.commit();
    state.ResumeTiming();
    accounts::settle(conn);
    conn.commit();
  }
  state.counters["trades"] = double(state.range(0));
}
BENCHMARK(BM_SettleEveryBrokerCashAccount)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_SaleCashWalk(benchmark::State& state) {
  Folder folder("walk");
  db::Conn conn = db::connect();
  fill(conn, static_cast<int>(state.range(0)));
  size_t rows = 0;
  for (auto _ : state) {
    accounts::KeptRows w = accounts::detail::walk(conn, nullptr, std::nullopt);
    rows = w.size();
    benchmark::DoNotOptimize(w);
  }
  state.counters["trades"] = double(state.range(0));
  state.counters["kept_rows"] = double(rows);
}
BENCHMARK(BM_SaleCashWalk)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
