// Reads of the price history store at scale: 20 years of daily closes for
// 500 series (about 2.6 million rows), the whole series of each, the day
// change of every holding, and the small charts of the holdings table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_folder.hpp"
#include "core/checks.hpp"
#include "markets/history.hpp"

namespace {

using json = history::json;

constexpr int SERIES = 500;
constexpr int YEARS = 20;

class Store {
 public:
  Store() : folder_("history") {
    conn_ = std::make_unique<db::Conn>(db::connect());
    const history::Day first = checks::day("2006-12-18");
    last_ = checks::day("2026-12-16");  // a Wednesday
    for (int s = 0; s < SERIES; ++s) {
      const std::string code = "S" + std::to_string(s);
      conn_->execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US', '2006-12-18', ?, 1, 1)", {code});
      double close = 10 + s;
      for (history::Day d = first; d <= last_; d = history::add_days(d, 1)) {
        unsigned wd = std::chrono::weekday{std::chrono::sys_days{d}}.c_encoding();
        if (wd == 0 || wd == 6) continue;
        close *= 1.0001;
        conn_->execute("INSERT INTO price_history VALUES('US', ?, ?, ?, 'server')", {code, checks::iso(d), close});
      }
      conn_->commit();
      rows_.push_back({{"market", "US"},
                       {"ticker", code},
                       {"price", close * 1.01},
                       {"price_source", "server"},
                       {"price_ts", checks::iso(last_) + "T17:00:00"}});
    }
    checks::detail::set_today(last_);
  }
  ~Store() { checks::detail::set_today(std::nullopt); }
  db::Conn& conn() { return *conn_; }
  const std::vector<json>& rows() const { return rows_; }

 private:
  bench::Folder folder_;
  std::unique_ptr<db::Conn> conn_;
  std::vector<json> rows_;
  history::Day last_;
};

Store& store() {
  static Store s;
  return s;
}

void BM_SeriesOfEveryHolding(benchmark::State& state) {
  Store& s = store();
  size_t points = 0;
  for (auto _ : state) {
    points = 0;
    for (int i = 0; i < SERIES; ++i) points += history::series(s.conn(), "US", "S" + std::to_string(i)).size();
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["years"] = YEARS;
}
BENCHMARK(BM_SeriesOfEveryHolding)->Unit(benchmark::kMillisecond);

void BM_DayChangeOfEveryHolding(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    int n = 0;
    for (const auto& r : s.rows()) n += history::holding_day_change(s.conn(), r).has_value();
    benchmark::DoNotOptimize(n);
  }
  state.counters["holdings"] = SERIES;
}
BENCHMARK(BM_DayChangeOfEveryHolding)->Unit(benchmark::kMillisecond);

void BM_SparksOfEveryHolding(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(history::sparks(s.conn()));
}
BENCHMARK(BM_SparksOfEveryHolding)->Unit(benchmark::kMillisecond);

}  // namespace
