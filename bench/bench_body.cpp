// Reading request bodies: an object of many distinct keys, whose cost must
// grow with the body's size alone.
#include <benchmark/benchmark.h>

#include <string>

#include "http/server.hpp"

namespace {

std::string many_keys(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  return text;
}

void BM_ManyKeys(benchmark::State& state) {
  std::string text = many_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(server::parse_body(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManyKeys)->RangeMultiplier(4)->Range(1250, 80000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
