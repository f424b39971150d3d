// The Debts page's answer worked out afresh for 50 debts (30-year mortgages
// among them), and the net-worth history rebuild of the generated 50,000-trade
// ledger with and without 10 daily-compounding deposits.
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/debts.hpp"
#include "bench_folder.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "gen_ledger.hpp"
#include "history/rebuild.hpp"
#include "ledger/debts.hpp"

namespace {

// 20 mortgages of 360 months, 10 loans with a year of recorded payments, 10
// cards with 12 statements and 10 other debts.
class DebtsFolder {
 public:
  DebtsFolder() : folder_("debts") {
    std::filesystem::create_directories(db::DATA);
    conn_ = std::make_unique<db::Conn>(db::connect());
    db::Conn& c = *conn_;
    for (int i = 0; i < 50; ++i) {
      const char* kind = i < 20 ? "mortgage" : i < 30 ? "loan" : i < 40 ? "card" : "other";
      const double bal = i < 20 ? 3000000 : i < 30 ? 200000 : 40000;
      const double pay = i < 20 ? 31000 : i < 30 ? 9000 : i < 40 ? 0 : 1500;
      c.execute("INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment, start, note, due_day, updated) "
                "VALUES(?,?,?,?,?,?,?,?,'',?,'2026-01-01')",
                {kind, std::string(kind) + " " + std::to_string(i), i % 5 == 0 ? "USD" : "TRY", bal, "2025-01-15",
                 std::string(kind) == "card" ? 0.0 : 0.12, pay, std::string(kind) == "card" ? db::json() : db::json("2024-01-15"),
                 1 + i % 28});
      const int64_t id = c.last_insert_rowid();
      for (int m = 1; m <= 12; ++m) {
        const std::string day = checks::add_months("2025-01-15", m);
        if (std::string(kind) == "card")
          c.execute("INSERT INTO debt_statements(debt_id, closing, due, amount) VALUES(?,?,?,?)",
                    {id, checks::add_months("2024-12-10", m), checks::add_months("2024-12-25", m), 5000.0 + m});
        if (std::string(kind) != "mortgage") c.execute("INSERT INTO debt_payments(debt_id, date, amount) VALUES(?,?,?)", {id, day, 1000.0});
      }
    }
    c.commit();
  }
  db::Conn& conn() { return *conn_; }

 private:
  bench::Folder folder_;
  std::unique_ptr<db::Conn> conn_;
};

// What GET /api/debts works out when nothing is cached.
void BM_DebtsPage(benchmark::State& state) {
  static DebtsFolder f;
  checks::detail::set_today(checks::day("2026-03-10"));
  for (auto _ : state) {
    db::json out = debts::summary(f.conn());
    out["months"] = debts::monthly(f.conn());
    out["merge"] = debts::merge_groups(f.conn());
    benchmark::DoNotOptimize(out);
  }
  checks::detail::set_today(std::nullopt);
}
BENCHMARK(BM_DebtsPage)->Unit(benchmark::kMillisecond);

class Ledger {
 public:
  Ledger() : folder_("deposits") {
    bench::GenOptions o;
    o.trades = 50000;
    o.years = 20;
    std::filesystem::create_directories(db::DATA);
    bench::generate(db::DB_PATH, db::DATA / "tesk.journal", o);
    conn_ = std::make_unique<db::Conn>(db::connect());
    db::Conn& c = *conn_;
    // Ten deposit accounts with a year of monthly money in and out; their
    // daily terms are switched on for the second run only.
    for (int i = 0; i < 10; ++i) {
      c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND', ?, 'TRY', 0)",
                {"Daily " + std::to_string(i)});
      ids_.push_back(c.last_insert_rowid());
      for (int m = 0; m < 24; ++m)
        c.execute("INSERT INTO account_tx(account_id, date, amount) VALUES(?,?,?)",
                  {ids_.back(), checks::add_months("2024-01-05", m), m % 3 == 2 ? -2000.0 : 10000.0});
    }
    c.commit();
    rebuild::rebuild(c);
  }
  void terms(bool on) {
    db::Conn& c = *conn_;
    c.execute("DELETE FROM deposit_terms");
    if (on)
      for (int64_t id : ids_)
        c.execute("INSERT INTO deposit_terms(account_id, enabled, rate, withholding, start, maturity, daily) "
                  "VALUES(?,1,0.45,0.15,'2024-01-05',?,1)",
                  {id, checks::iso(checks::today())});
    c.commit();
  }
  db::Conn& conn() { return *conn_; }

 private:
  bench::Folder folder_;
  std::unique_ptr<db::Conn> conn_;
  std::vector<int64_t> ids_;
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

// Arg 0: the deposit accounts without terms; arg 10: all ten daily.
void BM_RebuildDeposits(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  ledger().terms(state.range(0) > 0);
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.execute("UPDATE snapshots SET total_try=total_try+1 WHERE source='ledger'");
    c.commit();
    state.ResumeTiming();
    n = rebuild::rebuild(c);
  }
  state.counters["points"] = double(n);
}
BENCHMARK(BM_RebuildDeposits)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
