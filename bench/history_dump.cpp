// The net-worth history points of a data folder's database, one line each
// in full precision (day, rate, approximate flag, the nine buckets), so two
// builds can be compared byte for byte. Prints the time of the points on
// standard error.
//   history_dump FOLDER
#include <chrono>
#include <cstdio>
#include <exception>

#include "core/db.hpp"
#include "history/rebuild.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    db::set_data_folder(argv[1]);
    db::Conn conn = db::connect();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<rebuild::BucketPoint> pts = rebuild::points(conn);
    std::fprintf(stderr, "%zu points in %.1f ms\n", pts.size(),
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    for (const rebuild::BucketPoint& p : pts) {
      std::printf("%s %.17g %d", p.day.c_str(), p.usd, int(p.approx));
      for (double v : p.val) std::printf(" %.17g", v);
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history_dump: %s\n", e.what());
    return 1;
  }
  return 0;
}
