#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <variant>

#include "bonds/coupons.hpp"
#include "core/db_cursor.hpp"
#include "core/unvalued.hpp"
#include "history/rebuild.hpp"
#include "history/rebuild_trades.hpp"
#include "money/deposits.hpp"
#include "plans/pension.hpp"
#include "valuation/calc_nb.hpp"
#include "valuation/calc_util.hpp"

namespace rebuild {

double BucketPoint::total() const {
  double t = 0.0;
  for (double v : val) t += v;
  return t;
}

namespace {

using detail::day_number;
using SeriesKey = std::pair<std::string, std::string>;
using SeriesMap = std::map<SeriesKey, Series, std::less<>>;

constexpr double TINY = 1e-09;
constexpr int FX_FORWARD = 10;

size_t bucket_index(std::string_view name) {
  for (size_t i = 0; i < BUCKETS.size(); ++i)
    if (BUCKETS[i] == name) return i;
  throw std::out_of_range("no history bucket " + std::string(name));
}

// detail::day_number for runs of dates of one month, as the price rows come:
// the month's first day is worked out once, the rest is its day digits.
class MonthDays {
 public:
  int32_t operator()(std::string_view s) {
    if (valid_ && s.size() >= 10 && s.compare(0, 8, ym_) == 0 && digit(s[8]) && digit(s[9])) {
      int d = (s[8] - '0') * 10 + (s[9] - '0');
      if (d >= 1 && d <= len_) return first_ + d - 1;
    }
    const int32_t n = day_number(s);
    valid_ = false;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && digit(s[0]) && digit(s[1]) && digit(s[2]) && digit(s[3]) &&
        digit(s[5]) && digit(s[6]) && digit(s[8]) && digit(s[9])) {
      namespace sc = std::chrono;
      const int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
      const unsigned m = unsigned((s[5] - '0') * 10 + (s[6] - '0'));
      const unsigned d = unsigned((s[8] - '0') * 10 + (s[9] - '0'));
      // Only a real date seeds the run; anything else took the general reader.
      if (sc::year_month_day{sc::year{y}, sc::month{m}, sc::day{d}}.ok()) {
        ym_.assign(s.substr(0, 8));
        first_ = n - int32_t(d) + 1;
        len_ = int(unsigned((sc::year{y} / sc::month{m} / sc::last).day()));
        valid_ = true;
      }
    }
    return n;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  std::string ym_;  // "YYYY-MM-"
  int32_t first_ = 0;
  int len_ = 0;
  bool valid_ = false;
};

// Price rows appended straight into their series, then put in day order. Read
// through SQLite itself and in the table's own order: the full price history
// runs to millions of rows, and a record per value, or a walk of the key's
// index with a table lookup per row, would cost more than the whole valuation.
void read_prices(db::Conn& conn, const std::string& sql, const std::vector<std::string>& params, SeriesMap& out) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(conn.raw(), sql.c_str(), int(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) throw db::Error(rc, sqlite3_errmsg(conn.raw()));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
  for (size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(st, int(i + 1), params[i].data(), int(params[i].size()), SQLITE_TRANSIENT);
  Series* cur = nullptr;
  std::string market, symbol;
  std::set<Series*> touched;
  MonthDays days;
  // One value handle per column and row: each column call takes the
  // connection's lock, and this loop runs once per stored close.
  auto text = [&](sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return std::string_view(p ? reinterpret_cast<const char*>(p) : "", size_t(sqlite3_value_bytes(v)));
  };
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::string_view m = text(sqlite3_column_value(st, 0)), s = text(sqlite3_column_value(st, 1));
    if (!cur || m != market || s != symbol) {
      market.assign(m);
      symbol.assign(s);
      cur = &out[{market, symbol}];
      touched.insert(cur);
    }
    const int32_t d = days(text(sqlite3_column_value(st, 2)));
    sqlite3_value* c = sqlite3_column_value(st, 3);
    cur->append(d, sqlite3_value_type(c) == SQLITE_NULL ? std::nullopt : std::optional<double>(sqlite3_value_double(c)));
  }
  if (rc != SQLITE_DONE) throw db::Error(rc, sqlite3_errmsg(conn.raw()));
  for (Series* t : touched) t->sort();
}

struct Holding {
  std::string ticker;
  double qty = 0.0;
  std::optional<double> last_price;
  const Series* closes = nullptr;
  size_t at = 0;  // where the walk over the days is in `closes`
  size_t bucket = 0;
  const json* bond = nullptr;
  bool bond_in_eur = false;  // read from the definition once, not on every day
  bool selected = true;
  // A holding with neither a close nor a quote counts as zero on every day,
  // as the holdings table counts it today; only a priced holding fills the
  // days before its first close with its last trade price.
  bool priced = false;
};

struct Step {
  int32_t day;
  size_t holding;
  double qty;
  std::optional<double> price;
};

struct MarketWalk {
  std::string market;
  bool dollars = false;  // valued in US dollars
  bool bonds = false;    // Eurobonds, with their accrued interest
  std::vector<Holding> held;
  std::vector<Step> steps;
  size_t next = 0;
};

enum class RateKind { Lira, Usd, Eur, Other, Missing };

struct Account {
  std::string key;
  std::string kind;
  std::string currency;
  bool valued = false;  // a balances row (or broker cash to be made) that counts
  bool selected = true;
  bool metal = false;
  const Series* oz = nullptr;
  double factor = 1.0;
  double today_unit = 0.0;
  RateKind rate = RateKind::Lira;
  const Series* cross = nullptr;  // FX <cur>TRY
  double cross_today = 0.0;       // today's USD per unit of the currency
  size_t bucket = 0;
  double bal = 0.0;
  std::optional<double> last_price;
  pension::DayFn plan;  // a private pension plan valued by day
  // Deposit interest not yet in the balance: the running period's terms and
  // the confirmed periods, over the account's own entries read once.
  std::optional<deposits::Terms> terms;
  const std::vector<deposits::ClosedPeriod>* periods = nullptr;
  std::shared_ptr<const deposits::Book> book;
};

struct Entry {
  int32_t day;
  size_t account;
  double amount;
  std::optional<double> price;
};

std::optional<double> num_or_null(const json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

}  // namespace

namespace detail {

// Straight from SQLite and in one read of the table: a record per trade, as
// the valuation core's general reader makes, or a walk of the market index
// with a table lookup per trade, costs more than the whole walk over the days.
std::map<std::string, std::vector<TradeStep>, std::less<>> trade_steps(db::Conn& conn, const std::string& today) {
  std::map<std::string, std::vector<TradeStep>, std::less<>> out;
  // Sized up front from the market index: growing them moves every trade's texts.
  conn.each("SELECT market, COUNT(*) AS n FROM trades WHERE typeof(market)='text' GROUP BY market", {},
            [&](const db::Row& r) { out[r.str("market")].reserve(size_t(r.integer("n"))); });
  std::map<std::string, calc::detail::Actions, std::less<>> acts;
  std::string market;
  std::vector<TradeStep>* list = nullptr;
  const calc::detail::Actions* act = nullptr;
  db::Cursor c(conn,
               std::string("SELECT market, ticker, date, qty, price, adjusted_through, id FROM trades NOT INDEXED") +
                   calc::detail::TRADE_ORDER);
  while (c.next()) {
    if (!unvalued::figure(c, 3, true) || !unvalued::figure(c, 4, true)) {
      unvalued::note("trades", c.integer(6), unvalued::figure(c, 3, true) ? "price" : "qty");
      continue;
    }
    const std::string_view m = c.text(0);
    if (!list || m != market) {
      market.assign(m);
      list = &out[market];
      auto it = acts.find(market);
      if (it == acts.end()) it = acts.emplace(market, calc::detail::actions(conn, market, today)).first;
      act = &it->second;
    }
    TradeStep& t = list->emplace_back();
    t.ticker = c.text(1);
    t.date = c.text(2);
    const double f = calc::detail::factor(*act, t.ticker, t.date, c.text(5));
    if (!c.is_null(3)) t.qty = c.num(3) * f;
    if (!c.is_null(4)) t.price = c.num(4) / f;
  }
  return out;
}

}  // namespace detail

namespace {

const Series* find_series(const SeriesMap& S, std::string_view m, std::string_view s) {
  auto it = S.find(SeriesKey(std::string(m), std::string(s)));
  return it == S.end() ? nullptr : &it->second;
}

// Every stored close as the last full read found them, kept for the open file
// while they stay as they were: a ledger change then reads none of them again.
struct KeptSeries {
  std::string path;
  int64_t rev = -1;
  int64_t last_row = -1;
  std::shared_ptr<const SeriesMap> series;
};
std::mutex kept_mu;
KeptSeries kept;  // guarded by kept_mu

std::shared_ptr<const SeriesMap> all_series(db::Conn& conn) {
  // Writes not yet committed may still be undone, and the counter with them.
  const bool keep = !conn.in_transaction();
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  const std::string file = name ? name : "";
  const int64_t rev = detail::prices_rev(conn);
  // A lone MAX of the rowid is read at the table's edge, not by a scan.
  const json last = conn.scalar("SELECT MAX(rowid) FROM price_history");
  const int64_t last_row = last.is_number_integer() ? last.get<int64_t>() : 0;
  if (keep && !file.empty()) {
    std::lock_guard<std::mutex> g(kept_mu);
    if (kept.series && kept.path == file && kept.rev == rev && kept.last_row == last_row) return kept.series;
  }
  auto S = std::make_shared<SeriesMap>();
  read_prices(conn, "SELECT market, symbol, date, close FROM price_history", {}, *S);
  if (keep && !file.empty()) {
    std::lock_guard<std::mutex> g(kept_mu);
    kept = {file, rev, last_row, S};
  }
  return S;
}

// Every stored close, or with a selection only the rates, the ounce prices
// and the closes of the selected holdings.
std::shared_ptr<const SeriesMap> read_series(db::Conn& conn, const std::optional<Refs>& only) {
  if (!only) return all_series(conn);
  auto out = std::make_shared<SeriesMap>();
  SeriesMap& S = *out;
  read_prices(conn, "SELECT market, symbol, date, close FROM price_history WHERE market IN ('FX','MOZ')", {}, S);
  for (const std::string& ref : *only) {
    if (ref.rfind("h:", 0) != 0) continue;
    std::string rest = ref.substr(2);
    size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    read_prices(conn,
                "SELECT market, symbol, date, close FROM price_history WHERE market=? AND symbol=? ORDER BY date",
                {rest.substr(0, slash), rest.substr(slash + 1)}, S);
  }
  return out;
}

// What the walk over the days reads, set up once before it.
struct Inputs {
  std::shared_ptr<const SeriesMap> series;
  const Series* usd = nullptr;
  const Series* eur = nullptr;
  calc::FxSnapshot fx;
  std::shared_ptr<const calc::EtfSet> etf;
  std::shared_ptr<const calc::BondInfo> bonds;  // the holdings' bond terms point in here
  std::vector<MarketWalk> markets;
  std::vector<Account> accts;
  std::map<std::string, size_t, std::less<>> by_key;
  std::vector<Entry> entries;
  std::map<int64_t, std::vector<deposits::ClosedPeriod>> closed;  // the accounts' periods point in here
  const std::optional<Refs>* only = nullptr;
};

// One walk per market: its holdings, and every trade as a step of the
// holding it moves, in day order.
void set_up_markets(db::Conn& conn, Inputs& in, const std::string& today_iso) {
  const std::optional<Refs>& only = *in.only;
  in.bonds = calc::bond_info(conn);
  std::map<std::string, std::vector<detail::TradeStep>, std::less<>> trades = detail::trade_steps(conn, today_iso);
  for (const auto& [market, bucket] : MKT_BUCKET) {
    (void)bucket;
    MarketWalk w;
    w.market = std::string(market);
    w.dollars = market == "US" || market == "CR";
    w.bonds = market == "EB";
    const std::string prefix = "h:" + w.market + "/";
    bool wanted = !only || std::any_of(only->begin(), only->end(),
                                       [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    auto found = trades.find(market);
    if (wanted && found != trades.end()) {
      const std::map<std::string, json, std::less<>> quoted = calc::quotes(conn, market);
      std::map<std::string, size_t, std::less<>> idx;
      w.steps.reserve(found->second.size());
      for (detail::TradeStep& t : found->second) {
        std::string& ticker = t.ticker;
        auto [it, fresh] = idx.try_emplace(ticker, w.held.size());
        if (fresh) {
          Holding h;
          h.ticker = ticker;
          h.closes = find_series(*in.series, market, ticker);
          auto q = quoted.find(ticker);
          h.priced = (h.closes && !h.closes->empty()) ||
                     (q != quoted.end() && q->second.is_number() && q->second.get<double>() != 0.0);
          h.bucket = bucket_index(calc::bucket_in(*in.etf, market, ticker));
          if (market == "EB") {
            auto b = in.bonds->find(ticker);
            if (b != in.bonds->end()) {
              h.bond = &b->second;
              h.bond_in_eur = h.bond->value("currency", json()) == "EUR";
            }
          }
          h.selected = !only || only->count(prefix + ticker);
          w.held.push_back(std::move(h));
        }
        w.steps.push_back({day_number(t.date), it->second, t.qty, t.price});
      }
      // The valuation core orders by the whole date text; the walk needs days.
      std::stable_sort(w.steps.begin(), w.steps.end(), [](const Step& a, const Step& b) { return a.day < b.day; });
    }
    in.markets.push_back(std::move(w));
  }
}

// An account's bucket and how it is valued: metals by the ounce, anything
// else by the rate of its currency.
void set_up_account(const Inputs& in, Account& a, const json& grp) {
  const calc::FxSnapshot& f = in.fx;
  a.selected = !*in.only || (*in.only)->count("a:" + a.key);
  if (metals::is_metal(a.kind)) {
    a.metal = true;
    a.oz = find_series(*in.series, "MOZ", metals::moz_of(a.kind));
    a.factor = metals::history_factor(a.kind);
    a.today_unit = f.metal(a.kind);
    a.bucket = bucket_index("metals");
    return;
  }
  if (a.currency == "TRY" || a.currency.empty()) a.rate = RateKind::Lira;
  else if (a.currency == "USD") a.rate = RateKind::Usd;
  else if (a.currency == "EUR") a.rate = RateKind::Eur;
  else if (std::optional<double> r = f.find(a.currency)) {
    a.rate = RateKind::Other;
    a.cross = find_series(*in.series, "FX", a.currency + "TRY");
    a.cross_today = f.usdtry ? *r / f.usdtry : 0.0;
  } else {
    a.rate = RateKind::Missing;
  }
  std::string g = accounts::row_group(a.kind, grp);
  if (g.empty()) g = std::string(accounts::lookup(ACC_BUCKET, a.kind));
  a.bucket = bucket_index(g.empty() ? "cash" : g);
}

size_t add_account(Inputs& in, Account a) {
  in.by_key[a.key] = in.accts.size();
  in.accts.push_back(std::move(a));
  return in.accts.size() - 1;
}

// The account of an entry; entries of an account that is gone move nothing valued.
size_t account_of(Inputs& in, const std::string& key) {
  auto it = in.by_key.find(key);
  if (it != in.by_key.end()) return it->second;
  Account a;
  a.key = key;
  return add_account(in, std::move(a));
}

// The account of a trade's cash flow: a balances row, or broker cash of a
// kind still to be made.
size_t flow_account(Inputs& in, const accounts::Flow& fl) {
  const std::string* kind = std::get_if<std::string>(&fl.key);
  if (!kind) return account_of(in, std::to_string(std::get<int64_t>(fl.key)));
  auto it = in.by_key.find(*kind);
  if (it != in.by_key.end()) return it->second;
  Account b;
  b.key = *kind;
  b.kind = *kind;
  const accounts::Kind* k = accounts::TYPES.find(*kind);
  b.currency = k ? k->unit : "";
  b.valued = true;
  set_up_account(in, b, json());
  return add_account(in, std::move(b));
}

// Accounts and their entries in day order, the cash that trades move included.
void set_up_accounts(db::Conn& conn, Inputs& in) {
  const bool property_counted = calc::nb::realestate_counted(conn);
  conn.each("SELECT * FROM balances", {}, [&](const db::Row& r) {
    Account a;
    a.key = std::to_string(r.integer("id"));
    a.kind = r.str("bucket");
    a.currency = r.str("currency");
    a.valued = property_counted || a.kind != "PROPERTY";
    set_up_account(in, a, r.has("grp") ? r["grp"] : json());
    add_account(in, std::move(a));
  });
  conn.each("SELECT account_id, date, amount, price FROM account_tx ORDER BY date, id", {}, [&](const db::Row& r) {
    size_t a = account_of(in, r["account_id"].is_null() ? std::string("?") : std::to_string(r.integer("account_id")));
    // An entry with a time of day counts on its own day, as trades do.
    in.entries.push_back({day_number(r.str("date")), a, r.num("amount"), num_or_null(r["price"])});
  });
  for (const accounts::Flow& fl : accounts::flows(conn))
    in.entries.push_back({day_number(fl.day), flow_account(in, fl), fl.amount, std::nullopt});
  std::stable_sort(in.entries.begin(), in.entries.end(),
                   [](const Entry& x, const Entry& y) { return x.day < y.day; });
}

// Private pension plans valued by day, and deposits with their interest.
void set_up_plans_and_deposits(db::Conn& conn, Inputs& in) {
  for (Account& a : in.accts)
    if (a.valued && a.selected && a.kind == "BES") a.plan = pension::value_path(conn, std::stoll(a.key)).first;
  in.closed = deposits::closed_periods(conn);
  conn.each("SELECT * FROM deposit_terms WHERE enabled=1", {}, [&](const db::Row& r) {
    auto it = in.by_key.find(std::to_string(r.integer("account_id")));
    if (it != in.by_key.end()) in.accts[it->second].terms = deposits::terms_of(r);
  });
  for (const auto& [id, list] : in.closed) {
    auto it = in.by_key.find(std::to_string(id));
    if (it != in.by_key.end()) in.accts[it->second].periods = &list;
  }
  for (Account& a : in.accts)
    if ((a.terms || a.periods) && a.valued && a.selected)
      a.book = std::make_shared<const deposits::Book>(conn, std::stoll(a.key));
}

// Trades and entries dated up to day `dn` moved into the holdings and balances.
void advance(Inputs& in, int32_t dn, size_t& next_entry) {
  for (MarketWalk& w : in.markets) {
    for (; w.next < w.steps.size() && w.steps[w.next].day <= dn; ++w.next) {
      const Step& s = w.steps[w.next];
      w.held[s.holding].qty += s.qty;
      w.held[s.holding].last_price = s.price;
    }
  }
  for (; next_entry < in.entries.size() && in.entries[next_entry].day <= dn; ++next_entry) {
    const Entry& e = in.entries[next_entry];
    in.accts[e.account].bal += e.amount;
    if (e.price && *e.price != 0.0) in.accts[e.account].last_price = e.price;
  }
}

// The day's rates: TRY per dollar and per euro.
struct DayRates {
  double usd;
  double eur;
};

// Every held position at the day's close, or its last trade price before its first one.
void value_markets(BucketPoint& p, std::vector<MarketWalk>& markets, Day day, int32_t dn, DayRates r) {
  const size_t EB = bucket_index("eurobond");
  for (MarketWalk& w : markets) {
    for (Holding& h : w.held) {
      if (h.qty <= TINY || !h.selected) continue;
      std::optional<double> c = h.closes ? h.closes->at(dn, h.at) : std::nullopt;
      const double price = c ? *c : h.priced ? h.last_price.value_or(0.0) : 0.0;
      if (w.bonds) {
        double acc = h.bond ? coupons::accrued_fraction(*h.bond, day) : 0.0;
        p.val[EB] += h.qty * (price + acc) * (h.bond_in_eur ? r.eur : r.usd);
      } else {
        p.val[h.bucket] += h.qty * price * (w.dollars ? r.usd : 1.0);
      }
    }
  }
}

// A metal account's lira per unit held on the day.
double metal_unit(const Account& a, int32_t dn, double usd) {
  std::optional<double> oz = a.oz ? a.oz->at(dn) : std::nullopt;
  if (oz && *oz != 0.0) return *oz * usd / OZ * a.factor;
  if (a.last_price && *a.last_price != 0.0) return *a.last_price;
  return a.today_unit;
}

// TRY per unit of an account's currency on the day; 0.0 when it has no rate.
double account_rate(const Account& a, int32_t dn, DayRates r) {
  switch (a.rate) {
    case RateKind::Lira: return 1.0;
    case RateKind::Usd: return r.usd;
    case RateKind::Eur: return r.eur;
    case RateKind::Other: {
      std::optional<double> x = a.cross ? a.cross->at(dn, FX_FORWARD) : std::nullopt;
      return (x && *x != 0.0) ? *x : r.usd * a.cross_today;
    }
    case RateKind::Missing: return 0.0;
  }
  return 1.0;
}

void value_accounts(BucketPoint& p, const std::vector<Account>& accts, Day day, int32_t dn, DayRates r) {
  const size_t RETIREMENT = bucket_index("retirement");
  for (const Account& a : accts) {
    if (!a.valued || std::fabs(a.bal) < TINY || !a.selected) continue;
    if (a.plan) {
      if (std::optional<pension::DayValue> v = a.plan(p.day)) {
        p.val[RETIREMENT] += v->own + v->state;
        continue;
      }
    }
    if (a.metal) {
      p.val[a.bucket] += a.bal * metal_unit(a, dn, r.usd);
      continue;
    }
    const double rate = account_rate(a, dn, r);
    // Without a rate the account is left out rather than counted as lira.
    if (rate == 0.0) {
      p.approx = true;
      continue;
    }
    double amt = a.bal;
    if (a.terms) amt += deposits::earned_on(*a.book, *a.terms, day);
    if (a.periods) amt += deposits::closed_on(*a.book, *a.periods, day);
    p.val[a.bucket] += amt * rate;
  }
}

// The walk over the history days: each day's trades and entries, then every
// bucket's value at the day's rates. Days without a dollar rate get no point.
std::vector<BucketPoint> walk(Inputs& in, Day start, Day today) {
  std::vector<BucketPoint> out;
  size_t next_entry = 0;
  for (Day day : days_of(start, today)) {
    const int32_t dn = day_number(day);
    advance(in, dn, next_entry);
    std::optional<double> u = in.usd->at(dn, FX_FORWARD);
    if (!u || *u == 0.0) continue;
    std::optional<double> e = in.eur->at(dn, FX_FORWARD);
    const DayRates r{*u, (!e || *e == 0.0) ? *u * in.fx.eurusd : *e};
    BucketPoint p;
    p.day = checks::iso(day);
    p.usd = *u;
    value_markets(p, in.markets, day, dn, r);
    value_accounts(p, in.accts, day, dn, r);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

namespace detail {

int64_t prices_rev(db::Conn& conn) {
  const json n = conn.scalar("SELECT n FROM prices_rev");
  return n.is_number_integer() ? n.get<int64_t>() : 0;
}

void forget_series() {
  std::lock_guard<std::mutex> g(kept_mu);
  kept = {};
}

}  // namespace detail

std::vector<BucketPoint> points(db::Conn& conn, std::optional<Day> today_in, const std::optional<Refs>& only) {
  const Day today = today_in ? *today_in : checks::today();
  std::optional<std::string> start = first_date(conn);
  if (!start) return {};

  Inputs in;
  in.only = &only;
  in.series = read_series(conn, only);
  static const Series none;
  in.usd = find_series(*in.series, "FX", "USDTRY");
  in.eur = find_series(*in.series, "FX", "EURTRY");
  if (!in.usd || in.usd->empty()) return {};
  if (!in.eur) in.eur = &none;
  in.etf = calc::etfs_shared(conn);
  in.fx = calc::fx(conn);
  set_up_markets(conn, in, checks::iso(today));
  set_up_accounts(conn, in);
  set_up_plans_and_deposits(conn, in);
  return walk(in, checks::day(*start), today);
}

}  // namespace rebuild
