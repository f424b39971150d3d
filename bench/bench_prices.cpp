// A full price refresh of a large portfolio (500 held codes) against the fake
// price server: the network phase (three batched requests and the whole-market
// list) and the write phase (one transaction) timed apart.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "cloud/cloudbackup.hpp"
#include "core/db.hpp"
#include "fakes/price_server.hpp"
#include "prices/prices.hpp"

namespace {

namespace fs = std::filesystem;
using json = prices::json;

constexpr int HELD = 500;

// A data folder with 500 held codes across the share, coin and fund markets,
// each priced by the fake server, plus a whole-market list of 600 stocks.
class Portfolio {
 public:
  Portfolio() {
    path_ = fs::temp_directory_path() / ("vorn-bench-prices-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    db::set_data_folder(path_);
    conn_ = std::make_unique<db::Conn>(db::connect());
    cloudbackup::set_server_url(ps_.url());
    for (const char* fx : {"USDTRY", "EURTRY"}) ps_.quote("FX", fx, {{"price", 35.0}});
    ps_.quote("METAL", "GOLD", {{"price", 2900.0}});
    ps_.quote("INDEX", "BIST100", {{"price", 9800.0}});
    const char* markets[] = {"TR", "US", "CR", "FN"};
    json bist = json::object();
    for (int i = 0; i < HELD; ++i) {
      std::string market = markets[i % 4], code = "C" + std::to_string(i);
      conn_->execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2024-01-02', ?, 10, 1)",
                     {market, code});
      ps_.quote(market, code, {{"price", 10.0 + i}, {"source", "bench"}, {"ts", "2026-12-16T17:30:00+03:00"},
                               {"day", "2026-12-16"}});
    }
    for (int i = 0; i < 600; ++i) bist["B" + std::to_string(i)] = json::array({5.0 + i, "Şirket " + std::to_string(i), 0.01});
    ps_.list("bist", bist);
    conn_->commit();
  }
  ~Portfolio() {
    conn_.reset();
    cloudbackup::set_server_url("");
    db::reset();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  db::Conn& conn() { return *conn_; }

 private:
  fs::path path_;
  fakes::PriceServer ps_;
  std::unique_ptr<db::Conn> conn_;
};

std::vector<std::string> all(const std::string&, const std::vector<std::string>& s) { return s; }

void BM_RefreshNetworkPhase(benchmark::State& state) {
  Portfolio p;
  for (auto _ : state) {
    prices::Refresher r(p.conn());
    benchmark::DoNotOptimize(prices::fetch_from_server(p.conn(), r, false, all));
  }
}
BENCHMARK(BM_RefreshNetworkPhase)->Unit(benchmark::kMillisecond);

void BM_RefreshWritePhase(benchmark::State& state) {
  Portfolio p;
  for (auto _ : state) {
    state.PauseTiming();
    prices::Refresher r(p.conn());
    prices::fetch_from_server(p.conn(), r, false, all);
    state.ResumeTiming();
    benchmark::DoNotOptimize(prices::write(p.conn(), r, false));
  }
}
BENCHMARK(BM_RefreshWritePhase)->Unit(benchmark::kMillisecond);

void BM_RefreshWhole(benchmark::State& state) {
  Portfolio p;
  for (auto _ : state) benchmark::DoNotOptimize(prices::refresh(p.conn()));
}
BENCHMARK(BM_RefreshWhole)->Unit(benchmark::kMillisecond);

}  // namespace
