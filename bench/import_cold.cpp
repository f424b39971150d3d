// The transaction import at scale: a CSV file of about 10 MiB (some 100,000
// rows) previewed against the generated 50,000-trade ledger, then committed.
// One run per process, so the peak memory printed is the import's own.
//
//   import_cold <data folder made by gen_ledger> [rows] [preview]
//
// With "preview" the commit is left out.
//
// The data folder is copied first; the original is left as it was.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/db.hpp"
#include "imports/txio.hpp"
#include "text/i18n.hpp"

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of every thread so far; beside the wall time it shows how much
// a busy machine stretched a run.
double cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double load() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// Buys, sales, dividends, fees and deposits over the codes the ledger holds,
// and a few it does not; kept under the import's 10 MiB.
std::string make_csv(db::Conn& conn, int rows) {
  std::vector<std::pair<std::string, std::string>> codes;
  conn.each("SELECT DISTINCT market, ticker FROM trades WHERE market IN ('US','TR') ORDER BY 1,2", {},
            [&](const db::Row& r) { codes.emplace_back(r[0].get<std::string>(), r[1].get<std::string>()); });
  std::string out = "Date,Type,Market,Ticker,Quantity,Price,Fee,Amount,Withholding,Currency,Note,Account\n";
  char line[256];
  for (int i = 0; i < rows; ++i) {
    const auto& [mk, tk] = codes[static_cast<size_t>(i) % codes.size()];
    int y = 2006 + (i * 19) / rows, m = 1 + (i / 7) % 12, d = 1 + i % 28;
    const char* cur = mk == "US" ? "USD" : "TRY";
    switch (i % 10) {
      case 7:
        std::snprintf(line, sizeof line, "%04d-%02d-%02d,Dividend,%s,%s,,,,%d.%02d,,%s,bench row %d,\n", y, m, d,
                      mk.c_str(), tk.c_str(), 1 + i % 90, i % 100, cur, i);
        break;
      case 8:
        std::snprintf(line, sizeof line, "%04d-%02d-%02d,Deposit,Cash,USD demand deposit,,,,%d.50,,USD,bench row %d,Bank %d\n",
                      y, m, d, 100 + i % 900, i, i % 5);
        break;
      case 9:
        std::snprintf(line, sizeof line, "%04d-%02d-%02d,Fee,,,,,,%d.25,,TRY,bench row %d,\n", y, m, d, 1 + i % 40, i);
        break;
      default:
        std::snprintf(line, sizeof line, "%04d-%02d-%02d,Buy,%s,%s,%d,%d.%02d,1.00,,,%s,bench row %d,Broker %d\n", y,
                      m, d, mk.c_str(), tk.c_str(), 1 + i % 50, 10 + i % 400, i % 100, cur, i, i % 3);
    }
    if (out.size() + std::strlen(line) > txio::MAX_BYTES) break;
    out += line;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_cold <data folder made by gen_ledger> [rows] [preview]\n");
    return 2;
  }
  int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  namespace fs = std::filesystem;
  fs::path work = fs::temp_directory_path() / ("vorn-import-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(fs::path(argv[1]) / "tesk.db", work / "tesk.db");
  db::set_data_folder(work);
  std::string csv;
  {
    db::Conn conn = db::connect();
    csv = make_csv(conn, rows);
  }
  std::printf("file: %.1f MiB, %d rows asked\n", double(csv.size()) / 1048576.0, rows);
  double before = peak_mb();

  db::Conn conn = db::connect();
  std::printf("load average %.1f\n", load());
  double c0 = cpu_s();
  double t0 = now();
  txio::ImportAnalysis a = txio::analyse(conn, csv, "bench.csv");
  txio::json s = txio::summary(a);
  txio::json na = txio::new_accounts(conn, a);
  double t1 = now(), c1 = cpu_s();
  std::printf("preview: %.2f s (%.2f s CPU), %d rows (ok %d, duplicates %d, errors %d), peak memory %.0f MB (%.0f MB before)\n",
              t1 - t0, c1 - c0, s["total"].get<int>(), s["ok"].get<int>(), s["duplicates"].get<int>(), s["errors"].get<int>(),
              peak_mb(), before);
  if (argc > 3 && std::string_view(argv[3]) == "preview") {
    conn.close();
    db::reset();
    fs::remove_all(work);
    return 0;
  }
  a = txio::ImportAnalysis{};
  double t2 = now(), c2 = cpu_s();
  txio::json r = txio::commit(conn, csv, "bench.csv", "bench.csv");
  double t3 = now(), c3 = cpu_s();
  std::printf("commit: %.2f s (%.2f s CPU, every thread), %d entries written, peak memory %.0f MB\n", t3 - t2, c3 - c2,
              r["imported"].get<int>(), peak_mb());
  std::printf("load average %.1f\n", load());
  conn.close();
  db::reset();
  fs::remove_all(work);
  return 0;
}
