// The instrument search at scale: an index of 30,000 instruments (BIST,
// funds, US shares, coins), 200 held and 50 followed, searched keystroke by
// keystroke as the search box asks, inside one data version; and the index
// rebuilt after the lists changed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_folder.hpp"
#include "core/cache.hpp"
#include "core/db.hpp"
#include "explore/explore.hpp"

namespace {

class Catalog {
 public:
  Catalog() : folder_("explore") {
    std::filesystem::create_directories(db::DATA);
    conn_ = std::make_unique<db::Conn>(db::connect());
    const char* words[] = {"HOLDING", "ENERJİ", "GÜMÜŞ", "PORTFÖY", "TEKNOLOJİ", "BANK", "Capital", "Corp", "Gıda", "Yatırım"};
    struct M { const char* market; int n; const char* kind; };
    int k = 0;
    for (const M& m : {M{"TR", 600, "stock"}, M{"FN", 2400, "fund"}, M{"US", 26000, "stock"}, M{"CR", 1000, "coin"}}) {
      for (int i = 0; i < m.n; ++i, ++k) {
        std::string code;
        for (int x = k; code.size() < 4 || x; x /= 26) code += static_cast<char>('A' + x % 26);
        std::string name = std::string(words[k % 10]) + " " + words[(k / 10) % 10] + " " + std::to_string(k);
        conn_->execute("INSERT OR IGNORE INTO symbols(market, symbol, name, source, updated, kind) VALUES(?,?,?,'list','2025-01-01T00:00:00',?)",
                       {m.market, code, name, m.kind});
        if (k % 150 == 0) conn_->execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2024-01-02', ?, 1, 1)", {m.market, code});
        if (k % 600 == 0)
          conn_->execute("INSERT OR IGNORE INTO favorites(list_id, market, symbol, pos, added) VALUES(1, ?, ?, 0, 'x')", {m.market, code});
      }
    }
    conn_->commit();
    explore::index(*conn_);
  }
  db::Conn& conn() { return *conn_; }

 private:
  bench::Folder folder_;
  std::unique_ptr<db::Conn> conn_;
};

Catalog& catalog() {
  static Catalog c;
  return c;
}

// One keystroke of "gümüş portföy" and of a code, as a GET inside one version.
void BM_SearchKeystroke(benchmark::State& state) {
  Catalog& c = catalog();
  const std::string typed = state.range(0) == 0 ? "gümüş portföy" : "ABCD";
  size_t n = 1;
  for (auto _ : state) {
    cache::reading r(cache::version());
    benchmark::DoNotOptimize(explore::search(c.conn(), typed.substr(0, n), 20));
    n = n % typed.size() + 1;
  }
  state.counters["rows"] = static_cast<double>(explore::index(c.conn())->size());
}
BENCHMARK(BM_SearchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IndexRebuild(benchmark::State& state) {
  Catalog& c = catalog();
  for (auto _ : state) {
    explore::forget_index();
    benchmark::DoNotOptimize(explore::index(c.conn()));
  }
}
BENCHMARK(BM_IndexRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
