// A repeated page: the token read and the kept answer found.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/cache.hpp"
#include "core/db.hpp"

namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    path_ = fs::temp_directory_path() / ("vorn-bench-" + std::to_string(std::random_device{}()));
    db::set_data_folder(path_);
  }
  ~Folder() {
    cache::reset();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

void BM_CachedAnswer(benchmark::State& state) {
  Folder folder;
  const std::string path = "/api/holdings?lang=en";
  cache::put_response(cache::version(), path, std::string(200000, 'x'));
  for (auto _ : state) {
    std::string ver = cache::version();
    auto kept = cache::get_response(ver, path);
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_CachedAnswer);

void BM_Etag(benchmark::State& state) {
  const std::string ver = "a1b2c3.1.0.42.2026-03-01";
  for (auto _ : state) benchmark::DoNotOptimize(cache::etag(ver, "/api/holdings?lang=en"));
}
BENCHMARK(BM_Etag);

}  // namespace
