// One cold holdings table of a data folder's database in a fresh process,
// then a warm (shared) one: prints "cold_ms warm_ms total_try cold_cpu_ms"
// on one line. The processor time of the cold table is this thread's own, so
// that it still means something on a busy machine.
//   holdings_cold FOLDER
#include <chrono>
#include <ctime>
#include <cstdio>
#include <exception>

#include "core/cache.hpp"
#include "core/db.hpp"
#include "valuation/calc.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    auto cpu_ms = [] {
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    db::set_data_folder(argv[1]);
    db::Conn conn = db::connect();
    // Cold: nothing kept yet, as the first request after a start.
    std::string ver = cache::version();
    double cold, warm, total, cold_cpu;
    {
      cache::reading r(ver);
      double c0 = cpu_ms();
      auto t0 = clock::now();
      auto h = calc::holdings(conn);
      cold = ms(clock::now() - t0);
      cold_cpu = cpu_ms() - c0;
      total = h->total_try;
      auto t1 = clock::now();
      auto again = calc::holdings(conn);
      warm = ms(clock::now() - t1);
      if (again.get() != h.get()) std::fprintf(stderr, "holdings_cold: the warm table was not shared\n");
    }
    std::printf("%.3f %.4f %.2f %.3f\n", cold, warm, total, cold_cpu);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "holdings_cold: %s\n", e.what());
    return 1;
  }
  return 0;
}
