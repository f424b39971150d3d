// The account model's hot paths: booking an entry into a long account (the
// running-balance check and the cached balance walk all its entries), and
// bringing every cached balance of a large file in line with the ledger.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "ledger/accounts.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "bench_folder.hpp"

namespace {


using bench::Folder;

std::string day_of(int i) { return bench::spread_day(i, 1000, 80); }

void fill_account(db::Conn& conn, int64_t id, int entries, std::mt19937& rng) {
  std::uniform_real_distribution<double> amt(10, 1000);
  for (int i = 0; i < entries; ++i) {
    double a = amt(rng);
    // Mostly money in, some out, never below zero.
    conn.execute("INSERT INTO account_tx(account_id, date, amount, note, auto, created) VALUES(?,?,?,?,0,?)",
                 {id, day_of(i * 10000 / std::max(entries, 1)), i % 4 == 3 ? -a / 2 : a, "bench", "2024-01-01T00:00:00"});
  }
}

void BM_AddToLongAccount(benchmark::State& state) {
  Folder folder("add");
  checks::detail::set_today(checks::Day{std::chrono::year{2026}, std::chrono::January, std::chrono::day{1}});
  db::Conn conn = db::connect();
  std::mt19937 rng(7);
  conn.execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES('TRY_DEMAND','Long','TRY',0,'x')");
  int64_t id = conn.last_insert_rowid();
  fill_account(conn, id, static_cast<int>(state.range(0)), rng);
  accounts::sync(conn, id);
  conn.commit();
  const accounts::json form = {{"market", "CASH"}, {"account_type", "TRY_DEMAND"}, {"name", "Long"},
                               {"type", "Deposit"}, {"amount", "1.234,56"}, {"date", "2025-06-01"}};
  for (auto _ : state) benchmark::DoNotOptimize(accounts::add(conn, form));
  state.SetItemsProcessed(state.iterations());
  checks::detail::set_today(std::nullopt);
}
BENCHMARK(BM_AddToLongAccount)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RebuildEveryCachedBalance(benchmark::State& state) {
  Folder folder("rebuild");
  db::Conn conn = db::connect();
  std::mt19937 rng(11);
  const int accounts_n = static_cast<int>(state.range(0));
  const char* kinds[] = {"TRY_DEMAND", "USD_DEMAND", "EUR_TIME", "GOLD", "GOLD_CEYREK", "BES", "TR_CASH", "US_CASH"};
  const char* units[] = {"TRY", "USD", "EUR", "GR", "PC", "TRY", "TRY", "USD"};
  for (int a = 0; a < accounts_n; ++a) {
    int k = a % 8;
    conn.execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,NULL,'x')",
                 {kinds[k], "Account " + std::to_string(a), units[k]});
    fill_account(conn, conn.last_insert_rowid(), 100, rng);
  }
  // Twenty thousand trades paid from the broker cash accounts.
  std::uniform_real_distribution<double> px(1, 500);
  for (int t = 0; t < 20000; ++t)
    conn.execute("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES(?,?,?,?,?,1)",
                 {t % 2 ? "TR" : "US", day_of(t / 2), "T" + std::to_string(t % 300), t % 5 == 4 ? -3 : 5, px(rng)});
  db::set_setting(conn, "cash_pay",
                  "{\"TR\": {\"account\": null, \"since\": \"2014-01-01\"}, \"US\": {\"account\": null, \"since\": "
                  "\"2014-01-01\"}}");
  conn.commit();
  for (auto _ : state) {
    state.PauseTiming();
    conn.execute("UPDATE balances SET amount=NULL");
    state.ResumeTiming();
    accounts::Totals tot = accounts::flow_totals(conn);
    accounts::Payers ids = accounts::payer_ids(conn);
    for (const auto& r : conn.all("SELECT id FROM balances")) accounts::sync(conn, r.integer("id"), &tot, &ids);
    conn.commit();
  }
  state.counters["accounts"] = accounts_n;
  state.counters["entries"] = accounts_n * 100;
}
BENCHMARK(BM_RebuildEveryCachedBalance)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace
