// The text fold on the paths searches and imports take: a text folded
// before (one memo lookup) and texts never seen (the Unicode work).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "prices/providers.hpp"

namespace {

const std::vector<std::string>& names() {
  static const std::vector<std::string> n = [] {
    std::vector<std::string> out;
    const char* bases[] = {"Türkiye İş Bankası", "Gram Altın", "Çağrı Şeker Öğüt", "ＡＢＣ Café"};
    for (int i = 0; i < 4000; ++i) out.push_back(std::string(bases[i % 4]) + " " + std::to_string(i));
    return out;
  }();
  return n;
}

void FoldRemembered(benchmark::State& state) {
  const auto& n = names();
  for (const auto& s : n) providers::fold(s);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(providers::fold(n[i++ % n.size()]));
}
BENCHMARK(FoldRemembered);

void FoldFresh(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    std::string s = "Yeni Şirket Ünvanı " + std::to_string(1000000 + i++);
    benchmark::DoNotOptimize(providers::fold(s));
  }
}
BENCHMARK(FoldFresh);

}  // namespace
