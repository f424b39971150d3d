// The net-worth history at scale: a full rebuild of the generated 20-year
// ledger (50,000 trades, 500 symbols with daily closes), the update after a
// change to one recent trade, the points alone, and the read of the stored
// history that the page makes.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_folder.hpp"
#include "core/cache.hpp"
#include "core/db.hpp"
#include "gen_ledger.hpp"
#include "history/rebuild.hpp"
#include "history/rebuild_trades.hpp"

namespace {

class Ledger {
 public:
  Ledger() : folder_("rebuild") {
    bench::GenOptions o;
    o.trades = 50000;
    o.years = 20;
    std::filesystem::create_directories(db::DATA);
    summary_ = bench::generate(db::DB_PATH, db::DATA / "tesk.journal", o);
    conn_ = std::make_unique<db::Conn>(db::connect());
    rebuild::rebuild(*conn_);
  }
  db::Conn& conn() { return *conn_; }

 private:
  bench::Folder folder_;
  bench::GenSummary summary_;
  std::unique_ptr<db::Conn> conn_;
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

// Every stored point differs from the new ones, so all of them are written,
// and no close is kept from an earlier read: the first rebuild after a start.
void BM_RebuildFull(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    c.execute("UPDATE snapshots SET total_try=total_try+1 WHERE source='ledger'");
    c.commit();
    rebuild::detail::forget_series();
    state.ResumeTiming();
    n = rebuild::rebuild(c);
  }
  state.counters["points"] = double(n);
}
BENCHMARK(BM_RebuildFull)->Unit(benchmark::kMillisecond);

// The background check after one trade of the last weeks changed: the digest,
// the points worked out on the closes kept, and only the moved days written.
void BM_EnsureAfterARecentTrade(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  rebuild::ensure(c);
  const int64_t id = c.scalar("SELECT id FROM trades WHERE qty>1 ORDER BY date DESC LIMIT 1 OFFSET 20").get<int64_t>();
  double step = 1.0;
  for (auto _ : state) {
    state.PauseTiming();
    c.execute("UPDATE trades SET qty=qty+? WHERE id=?", {step, id});
    c.commit();
    step = -step;
    state.ResumeTiming();
    benchmark::DoNotOptimize(rebuild::ensure(c));
  }
}
BENCHMARK(BM_EnsureAfterARecentTrade)->Unit(benchmark::kMillisecond);

// The rebuild that finds every stored point current writes nothing, yet
// works every point out to know it.
void BM_RebuildUnchanged(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  for (auto _ : state) benchmark::DoNotOptimize(rebuild::rebuild(c));
}
BENCHMARK(BM_RebuildUnchanged)->Unit(benchmark::kMillisecond);

// The parts of a rebuild: the points alone, and the trades and the trade
// cash flows that the points read.
void BM_Points(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  for (auto _ : state) benchmark::DoNotOptimize(rebuild::points(c).size());
}
BENCHMARK(BM_Points)->Unit(benchmark::kMillisecond);

void BM_TradesAndFlows(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  for (auto _ : state) {
    size_t n = accounts::flows(c).size();
    for (const auto& [m, list] : rebuild::detail::trade_steps(c, checks::iso(checks::today()))) n += list.size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TradesAndFlows)->Unit(benchmark::kMillisecond);

void BM_Signature(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  for (auto _ : state) benchmark::DoNotOptimize(rebuild::signature(c));
}
BENCHMARK(BM_Signature)->Unit(benchmark::kMillisecond);

// The background check on a ledger that did not move: the digest alone, no
// point is worked out.
void BM_EnsureUnchanged(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  rebuild::ensure(c);
  for (auto _ : state) benchmark::DoNotOptimize(rebuild::ensure(c));
}
BENCHMARK(BM_EnsureUnchanged)->Unit(benchmark::kMillisecond);

// The page's read inside one data version, as a request makes it.
void BM_HistoryRead(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  size_t n = 0;
  for (auto _ : state) {
    cache::reading r(cache::version());
    n = rebuild::history(c).size();
  }
  state.counters["points"] = double(n);
}
BENCHMARK(BM_HistoryRead)->Unit(benchmark::kMillisecond);

}  // namespace
