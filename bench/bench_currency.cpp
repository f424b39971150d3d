// Day rates over twenty years of daily closes, and the rewriting of a large
// page answer into a pair with a third currency.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "money/currency.hpp"
#include "core/db.hpp"
#include "money/fxrates.hpp"
#include "money/pair.hpp"

namespace {

namespace fs = std::filesystem;
using json = pair::json;
using namespace std::chrono;

std::string iso(sys_days d) {
  year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

const sys_days FIRST = sys_days{year{2006} / January / 2};
constexpr int DAYS = 20 * 365;

// A database with a weekday close of every foreign currency for twenty years,
// made once for the whole run.
db::Conn& ledger() {
  static fs::path folder = fs::temp_directory_path() / ("vorn-bench-" + std::to_string(::getpid()));
  static db::Conn* conn = [] {
    fs::remove_all(folder);
    db::set_data_folder(folder);
    auto* c = new db::Conn(db::connect());
    c->executescript(
        "CREATE TABLE IF NOT EXISTS quotes(market TEXT, symbol TEXT, price REAL, ts TEXT, source TEXT, manual INTEGER DEFAULT 0, PRIMARY KEY(market, symbol));"
        "CREATE TABLE IF NOT EXISTS price_history(market TEXT, symbol TEXT, date TEXT, close REAL, source TEXT, PRIMARY KEY(market, symbol, date));"
        "CREATE TABLE IF NOT EXISTS monthly(month TEXT PRIMARY KEY, start_value REAL, end_value REAL, usdtry REAL, dividend REAL, net_saving REAL);");
    double base = 1.3;
    for (std::string_view cur : currency::FOREIGN) {
      std::string sym = currency::symbol(cur);
      base *= 1.07;
      for (int i = 0; i < DAYS; ++i) {
        sys_days d = FIRST + days{i};
        if (weekday{d}.iso_encoding() > 5) continue;
        c->execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX',?,?,?)",
                   {sym, iso(d), base * (1.0 + i * 0.0005)});
      }
      c->execute("INSERT INTO quotes(market, symbol, price) VALUES('FX',?,?)", {sym, base * 4.7});
    }
    c->commit();
    return c;
  }();
  return *conn;
}

std::vector<std::string> all_days() {
  std::vector<std::string> out;
  for (int i = 0; i < DAYS; ++i) out.push_back(iso(FIRST + days{i}));
  return out;
}

void BM_RatesConstruct(benchmark::State& state) {
  db::Conn& conn = ledger();
  for (auto _ : state) {
    fxrates::Rates r(conn);
    benchmark::DoNotOptimize(r.u());
  }
}
BENCHMARK(BM_RatesConstruct)->Unit(benchmark::kMillisecond);

// Every day of twenty years in three currencies, each question asked for the
// first time (the object is made outside the timing).
void BM_RateLookupsFirstTime(benchmark::State& state) {
  db::Conn& conn = ledger();
  auto days_ = all_days();
  for (auto _ : state) {
    state.PauseTiming();
    fxrates::Rates r(conn);
    state.ResumeTiming();
    for (const auto& d : days_) {
      benchmark::DoNotOptimize(r.usd(d));
      benchmark::DoNotOptimize(r.rate("EUR", d));
      benchmark::DoNotOptimize(r.rate("GBP", d));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(days_.size()) * 3);
}
BENCHMARK(BM_RateLookupsFirstTime)->Unit(benchmark::kMillisecond);

void BM_RateLookupsMemoised(benchmark::State& state) {
  db::Conn& conn = ledger();
  auto days_ = all_days();
  fxrates::Rates r(conn);
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, days_.size() - 1);
  for (auto _ : state) benchmark::DoNotOptimize(r.rate("EUR", days_[pick(rng)]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RateLookupsMemoised);

// A holdings-sized answer: 600 holdings of some 30 keys, 600 dated ledger
// rows and a daily history of twenty years.
json big_answer() {
  json rows = json::array();
  for (int i = 0; i < 600; ++i) {
    json h = json::object();
    h["ticker"] = "T" + std::to_string(i);
    h["date"] = "2015-06-01";
    h["qty"] = 10 + i;
    for (const char* stem : {"value", "cost", "pl", "realized", "dividends", "fees", "price",
                             "avg_cost", "day_change"}) {
      h[std::string(stem) + "_try"] = 1000.0 + i;
      h[std::string(stem) + "_usd"] = 30.0 + i;
    }
    h["pl_pct_try"] = 0.1;
    h["pl_pct_usd"] = 0.05;
    h["weight"] = 0.01;
    h["name"] = "Holding " + std::to_string(i);
    h["manual"] = false;
    rows.push_back(std::move(h));
  }
  json ledger_rows = json::array();
  for (int i = 0; i < 600; ++i)
    ledger_rows.push_back({{"date", iso(FIRST + days{i * 11})}, {"amount_try", 100.0 * i},
                           {"amount_usd", 3.0 * i}, {"note", "entry"}});
  json points = json::array();
  for (int i = 0; i < DAYS; ++i)
    points.push_back({{"date", iso(FIRST + days{i})}, {"try", 1e6 + i}, {"usd", 3e4 + i}});
  return {{"rows", std::move(rows)},
          {"ledger", std::move(ledger_rows)},
          {"history", std::move(points)},
          {"total_try", 1e6},
          {"total_usd", 3e4}};
}

void BM_RemapLargeAnswer(benchmark::State& state) {
  db::Conn& conn = ledger();
  json answer = big_answer();
  pair::Pair p{"TRY", "EUR"};
  for (auto _ : state) benchmark::DoNotOptimize(pair::remap(conn, answer, p));
}
BENCHMARK(BM_RemapLargeAnswer)->Unit(benchmark::kMillisecond);

void BM_RemapLargeAnswerTwoThirdCurrencies(benchmark::State& state) {
  db::Conn& conn = ledger();
  json answer = big_answer();
  pair::Pair p{"EUR", "GBP"};
  for (auto _ : state) benchmark::DoNotOptimize(pair::remap(conn, answer, p));
}
BENCHMARK(BM_RemapLargeAnswerTwoThirdCurrencies)->Unit(benchmark::kMillisecond);

}  // namespace
