#include "gen_ledger.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "ledger/accounts.hpp"
#include "ledger/invacct.hpp"

namespace bench {

namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::sys_days;

std::string iso(sys_days d) { return checks::iso(checks::Day(d)); }

// Money and prices are kept to whole cents so that both sides add the same
// decimals.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

std::string num(double v, int places = 2) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// Letters only: a plain-text journal takes such names as commodities as they are.
std::string code(char first, int i) {
  std::string s(1, first);
  for (int k = 0; k < 4; ++k) {
    s += static_cast<char>('A' + i % 26);
    i /= 26;
  }
  return s;
}

// One prepared statement, bound by position.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt& text(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& real(int i, double v) {
    sqlite3_bind_double(st_, i, v);
    return *this;
  }
  Stmt& integer(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  void run() {
    if (sqlite3_step(st_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

struct Symbol {
  std::string market, code, cur;
  std::vector<double> close;  // per weekday index, on the basis of that day
  int action_at = -1;         // weekday index of its split or bonus issue
  double ratio = 1.0;
  double held = 0.0;          // on the current basis while generating
};

}  // namespace

GenSummary generate(const fs::path& dbpath, const fs::path& journal, const GenOptions& o) {
  sys_days end = o.end.empty() ? sys_days(checks::today()) - days(1) : sys_days(checks::day(o.end));
  sys_days start = end - days(365 * o.years + o.years / 4);
  std::vector<sys_days> wd;  // weekdays from start to end
  for (sys_days d = start; d <= end; d += days(1)) {
    unsigned w = std::chrono::weekday(d).c_encoding();
    if (w != 0 && w != 6) wd.push_back(d);
  }
  if (wd.empty()) throw std::invalid_argument("no weekday in the period");
  if (!o.market.empty() && o.market != "US" && o.market != "TR") throw std::invalid_argument("market is US or TR");
  const int W = static_cast<int>(wd.size());
  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  std::normal_distribution<double> nrm(0.0, 1.0);

  // Rates: the lira weakens over the years, the euro stays near 1.1 dollars.
  std::vector<double> usd(W), eur(W), gold(W);
  {
    double lu = std::log(1.5), le = std::log(1.1), lg = std::log(60.0);
    double drift = (std::log(35.0) - std::log(1.5)) / W;
    for (int i = 0; i < W; ++i) {
      lu += drift + 0.004 * nrm(rng);
      le += 0.003 * nrm(rng);
      lg += drift + 0.0002 + 0.008 * nrm(rng);
      usd[i] = std::round(std::exp(lu) * 10000.0) / 10000.0;
      eur[i] = std::round(usd[i] * std::exp(le) * 10000.0) / 10000.0;
      gold[i] = cents(std::exp(lg));
    }
  }

  std::vector<Symbol> syms(o.symbols);
  for (int s = 0; s < o.symbols; ++s) {
    Symbol& y = syms[s];
    bool us = o.market.empty() ? s % 2 == 0 : o.market == "US";
    y.market = us ? "US" : "TR";
    y.cur = us ? "USD" : "TRY";
    y.code = code(us ? 'U' : 'T', o.market.empty() ? s / 2 : s);
    double lp = std::log(us ? 5.0 + 295.0 * u01(rng) : 2.0 + 198.0 * u01(rng));
    double mu = (us ? 0.0003 : 0.0008) * (u01(rng) - 0.3), sig = 0.01 + 0.02 * u01(rng);
    if (u01(rng) < 0.15) {
      y.action_at = 1 + static_cast<int>(u01(rng) * (W - 2));
      y.ratio = u01(rng) < 0.5 ? 2.0 : 3.0;
    }
    y.close.resize(W);
    for (int i = 0; i < W; ++i) {
      lp += mu + sig * nrm(rng);
      lp = std::clamp(lp, std::log(0.5), std::log(5000.0));
      double basis = y.action_at >= 0 && i >= y.action_at ? y.ratio : 1.0;
      y.close[i] = std::max(0.01, cents(std::exp(lp) / basis));
    }
  }

  for (const auto& p : {dbpath, fs::path(dbpath.string() + "-wal"), fs::path(dbpath.string() + "-shm")})
    fs::remove(p);
  GenSummary sum;
  sum.first = iso(wd.front());
  sum.last = iso(wd.back());
  std::ofstream j(journal, std::ios::trunc);
  if (!j) throw std::runtime_error("cannot write " + journal.string());
  j << "; generated ledger, seed " << o.seed << "\n\n";
  {
    db::Conn conn = db::connect(dbpath);
    sqlite3* raw = conn.raw();
    conn.execute("DELETE FROM settings WHERE key='cost_method'");
    Stmt trade(raw,
               "INSERT INTO trades(market, date, ticker, qty, price, fee, tax, note) VALUES(?,?,?,?,?,?,0,'gen')");
    Stmt action(raw, "INSERT INTO corporate_actions(market, ticker, date, ratio, note) VALUES(?,?,?,?,'gen')");
    Stmt dividend(raw,
                  "INSERT INTO dividends(market, ticker, year, amount, source) VALUES(?,?,?,?,'manual')");
    Stmt fee(raw, "INSERT INTO fees(date, amount, currency, market, ticker, note) VALUES(?,?,'',?,?,'gen')");
    Stmt close(raw, "INSERT INTO price_history(market, symbol, date, close, source) VALUES(?,?,?,?,'gen')");
    Stmt quote(raw, "INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source) VALUES(?,?,?,?,'gen')");

    for (const auto& y : syms)
      if (y.action_at >= 0) {
        action.text(1, y.market).text(2, y.code).text(3, iso(wd[y.action_at])).real(4, y.ratio).run();
        ++sum.actions;
      }

    // Trade days spread over the period, sorted; a sale never sells more
    // than is held.
    std::vector<int> at(o.trades);
    for (auto& a : at) a = static_cast<int>(u01(rng) * W);
    std::sort(at.begin(), at.end());
    std::vector<int> applied(o.symbols, 0);
    for (int t = 0; t < o.trades; ++t) {
      int i = at[t];
      int s = static_cast<int>(u01(rng) * o.symbols);
      Symbol& y = syms[s];
      if (y.action_at >= 0 && !applied[s] && i >= y.action_at) {
        y.held *= y.ratio;
        applied[s] = 1;
      }
      double q;
      if (y.held >= 1 && u01(rng) < 0.3)
        q = -std::floor(1 + u01(rng) * y.held);
      else
        q = std::floor(1 + u01(rng) * (y.market == "US" ? 100 : 1000));
      y.held += q;
      double price = y.close[i];
      double f = cents(std::abs(q) * price * 0.001);
      std::string day = iso(wd[i]);
      trade.text(1, y.market).text(2, day).text(3, y.code).real(4, q).real(5, price).real(6, f).run();
      // The journal holds today's share basis: later actions applied.
      double factor = y.action_at >= 0 && i < y.action_at ? y.ratio : 1.0;
      j << day << " " << (q > 0 ? "buy " : "sell ") << y.code << "\n"
        << "    assets:stocks:" << y.market << ":" << y.code << "  " << num(q * factor, 0) << " " << y.code << " @@ "
        << num(std::abs(q) * price) << " " << y.cur << "\n"
        << "    expenses:fees  " << num(f) << " " << y.cur << "\n"
        << "    equity:trades\n\n";
      ++sum.trades;
      if (u01(rng) < 0.01) {
        fee.text(1, day).real(2, cents(1 + 20 * u01(rng))).text(3, y.market).text(4, y.code).run();
        ++sum.fees;
      }
    }
    // About one dividend a year for every third symbol still held.
    int y0 = int(checks::Day(wd.front()).year()), y1 = int(checks::Day(wd.back()).year());
    for (const auto& y : syms)
      for (int yr = y0; yr <= y1; ++yr)
        if (u01(rng) < 0.33) {
          double a = cents(5 + 500 * u01(rng));
          dividend.text(1, y.market).text(2, y.code).integer(3, yr).real(4, a).run();
          j << yr << "-06-30 dividend " << y.code << "\n    equity:dividends  " << num(a) << " " << y.cur
            << "\n    income:dividends\n\n";
          ++sum.dividends;
        }

    // Accounts: lira and dollar demand deposits, a euro time deposit, grams
    // of gold bought and sold with their prices.
    struct Acct {
      const char* kind;
      const char* cur;
      const char* commodity;
      double balance = 0.0;
      int64_t id = 0;
    };
    Acct accts[] = {{"TRY_DEMAND", "TRY", "TRY"}, {"USD_DEMAND", "USD", "USD"}, {"EUR_TIME", "EUR", "EUR"},
                    {"GOLD", "TRY", "GOLDG"}};
    for (auto& a : accts) {
      conn.execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,0,?)",
                   {a.kind, a.kind, a.cur, sum.last});
      a.id = conn.last_insert_rowid();
    }
    Stmt entry(raw, "INSERT INTO account_tx(account_id, date, amount, price, note) VALUES(?,?,?,?,'gen')");
    for (int i = 0; i < W; i += 21) {
      std::string day = iso(wd[i]);
      for (auto& a : accts) {
        bool metal = std::string(a.kind) == "GOLD";
        double amt = metal ? std::round((u01(rng) * 20 - 6) * 100) / 100 : cents(u01(rng) * 3000 - 1000);
        if (a.balance + amt < 0) amt = -std::floor(a.balance * 50) / 100;
        if (amt == 0.0) continue;
        a.balance += amt;
        entry.integer(1, a.id).text(2, day).real(3, amt);
        if (metal)
          entry.real(4, gold[i]);
        entry.run();
        j << day << " " << a.kind << "\n    assets:accounts:" << a.kind << "  " << num(amt) << " " << a.commodity;
        if (metal) j << " @ " << num(gold[i]) << " TRY";
        j << "\n    equity:accounts\n\n";
        ++sum.entries;
      }
    }
    for (auto& a : accts) conn.execute("UPDATE balances SET amount=? WHERE id=?", {a.balance, a.id});

    const int from = o.closes ? 0 : W - 1;
    std::string ts = sum.last + "T18:00:00";
    for (const auto& y : syms) {
      for (int i = from; i < W; ++i) {
        close.text(1, y.market).text(2, y.code).text(3, iso(wd[i])).real(4, y.close[i]).run();
        ++sum.closes;
      }
      quote.text(1, y.market).text(2, y.code).real(3, y.close[W - 1]).text(4, ts).run();
    }
    for (int i = from; i < W; ++i) {
      std::string day = iso(wd[i]);
      close.text(1, "FX").text(2, "USDTRY").text(3, day).real(4, usd[i]).run();
      close.text(1, "FX").text(2, "EURTRY").text(3, day).real(4, eur[i]).run();
      close.text(1, "METAL").text(2, "GOLD").text(3, day).real(4, gold[i]).run();
      sum.closes += 3;
    }
    quote.text(1, "FX").text(2, "USDTRY").real(3, usd[W - 1]).text(4, ts).run();
    quote.text(1, "FX").text(2, "EURTRY").real(3, eur[W - 1]).text(4, ts).run();
    quote.text(1, "METAL").text(2, "GOLD").real(3, gold[W - 1]).text(4, ts).run();
    // The trades go into each market's investment account, as the program
    // places them when they are entered (and would on its first open of this
    // file otherwise, which is not what the benchmark times).
    invacct::settle(conn);
    // Sale and dividend money kept at the broker follows the trades; the
    // journal takes the program's own balance of it, as one entry each.
    accounts::resettle(conn);
    conn.commit();
    conn.each("SELECT bucket, amount FROM balances WHERE bucket IN ('TR_CASH','US_CASH') ORDER BY id", {},
              [&](const db::Row& r) {
                double a = r.num("amount");
                if (a == 0.0) return;
                j << sum.last << " " << r.str("bucket") << " kept at the broker\n    assets:broker:" << r.str("bucket")
                  << "  " << num(a, 6) << " " << (r.str("bucket") == "TR_CASH" ? "TRY" : "USD")
                  << "\n    equity:trades\n\n";
              });
    conn.execute("ANALYZE");
    conn.commit();
  }
  // The last closes and rates, as the journal's market prices.
  for (const auto& y : syms) j << "P " << sum.last << " " << y.code << " " << num(y.close[W - 1]) << " " << y.cur << "\n";
  j << "P " << sum.last << " USD " << num(usd[W - 1], 4) << " TRY\n";
  j << "P " << sum.last << " EUR " << num(eur[W - 1], 4) << " TRY\n";
  j << "P " << sum.last << " GOLDG " << num(gold[W - 1]) << " TRY\n";
  if (!j.flush()) throw std::runtime_error("cannot write " + journal.string());
  return sum;
}

}  // namespace bench
