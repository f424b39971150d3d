// Sold positions (GET /api/holdings/sold) on the generated 50,000-trade
// ledger: the route's whole answer as text, cold (a new data version, nothing
// worked out yet) and with the shared tables made, and its parts cold.
// VORN_BENCH_SOLD_OUT=FILE writes the answer's text there once, so two builds
// can be compared byte for byte.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "analysis/soldprofile.hpp"
#include "bench_folder.hpp"
#include "core/cache.hpp"
#include "core/db.hpp"
#include "gen_ledger.hpp"
#include "http/server.hpp"
#include "valuation/calc.hpp"

namespace {

class Ledger {
 public:
  Ledger() : folder_("sold") {
    bench::GenOptions o;
    o.trades = 50000;
    o.years = 20;
    std::filesystem::create_directories(db::DATA);
    bench::generate(db::DB_PATH, db::DATA / "tesk.journal", o);
    conn_ = std::make_unique<db::Conn>(db::connect());
    server::load();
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

db::json route(db::Conn& c) {
  auto hit = server::find_route("GET", "/api/holdings/sold");
  return std::get<db::json>(hit->route->fn(c, "", server::Query(), hit->match));
}

void BM_SoldCold(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  size_t bytes = 0, rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cache::reset();
    state.ResumeTiming();
    cache::reading r(cache::version());
    db::json a = route(c);
    bytes = server::answer_text(a).size();
    rows = a["rows"].size();
  }
  state.counters["bytes"] = double(bytes);
  state.counters["rows"] = double(rows);
  if (const char* out = std::getenv("VORN_BENCH_SOLD_OUT")) {
    cache::reading r(cache::version());
    std::ofstream(out, std::ios::binary) << server::answer_text(route(c));
  }
}
BENCHMARK(BM_SoldCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SoldWarm(benchmark::State& state) {
  db::Conn& c = ledger().conn();
  cache::reading r(cache::version());
  route(c);
  for (auto _ : state) benchmark::DoNotOptimize(server::answer_text(route(c)));
}
BENCHMARK(BM_SoldWarm)->Unit(benchmark::kMillisecond);

// The parts, each cold but after the positions tables they share.
template <class F>
void part(benchmark::State& state, F&& fn) {
  db::Conn& c = ledger().conn();
  for (auto _ : state) {
    state.PauseTiming();
    cache::reset();
    cache::reading r(cache::version());
    for (const char* m : {"TR", "US", "CR", "EB", "FN"}) calc::positions_shared(c, m);
    state.ResumeTiming();
    benchmark::DoNotOptimize(fn(c));
  }
}

void BM_SoldRows(benchmark::State& s) {
  part(s, [](db::Conn& c) { return calc::sold(c); });
}
BENCHMARK(BM_SoldRows)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SoldSince(benchmark::State& s) {
  part(s, [](db::Conn& c) { return soldprofile::since(c); });
}
BENCHMARK(BM_SoldSince)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SoldProfile(benchmark::State& s) {
  part(s, [](db::Conn& c) { return soldprofile::periods(c); });
}
BENCHMARK(BM_SoldProfile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
