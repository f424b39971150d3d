#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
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

std::vector<BucketPoint> points(db::Conn& conn, std::optional<Day> today_in, const std::optional<Refs>& only) {
  const Day today = today_in ? *today_in : checks::today();
  std::optional<std::string> start = first_date(conn);
  if (!start) return {};

  SeriesMap S;
  if (!only) {
    read_prices(conn, "SELECT market, symbol, date, close FROM price_history", {}, S);
  } else {
    read_prices(conn,
                "SELECT market, symbol, date, close FROM price_history WHERE market IN ('FX','MOZ')",
                {}, S);
    for (const std::string& ref : *only) {
      if (ref.rfind("h:", 0) != 0) continue;
      std::string rest = ref.substr(2);
      size_t slash = rest.find('/');
      if (slash == std::string::npos) continue;
      read_prices(conn,
                  "SELECT market, symbol, date, close FROM price_history WHERE market=? AND symbol=? ORDER BY date",
                  {rest.substr(0, slash), rest.substr(slash + 1)}, S);
    }
  }
  static const Series none;
  auto series = [&](std::string_view m, std::string_view s) -> const Series* {
    auto it = S.find(SeriesKey(std::string(m), std::string(s)));
    return it == S.end() ? nullptr : &it->second;
  };
  const Series* usd = series("FX", "USDTRY");
  const Series* eur = series("FX", "EURTRY");
  if (!usd || usd->empty()) return {};
  if (!eur) eur = &none;

  std::shared_ptr<const calc::EtfSet> etf = calc::etfs_shared(conn);
  const calc::FxSnapshot f = calc::fx(conn);

  // Market holdings, walked with one moving position per market.
  std::shared_ptr<const calc::BondInfo> bonds = calc::bond_info(conn);
  const std::string today_iso = checks::iso(today);
  std::map<std::string, std::vector<detail::TradeStep>, std::less<>> trades = detail::trade_steps(conn, today_iso);
  std::vector<MarketWalk> markets;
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
          h.closes = series(market, ticker);
          auto q = quoted.find(ticker);
          h.priced = (h.closes && !h.closes->empty()) ||
                     (q != quoted.end() && q->second.is_number() && q->second.get<double>() != 0.0);
          h.bucket = bucket_index(calc::bucket_in(*etf, market, ticker));
          if (market == "EB") {
            auto b = bonds->find(ticker);
            if (b != bonds->end()) {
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
    markets.push_back(std::move(w));
  }
  // Accounts and their entries, the cash that trades move included.
  std::vector<Account> accts;
  std::map<std::string, size_t, std::less<>> by_key;
  const bool property_counted = calc::nb::realestate_counted(conn);
  auto set_up = [&](Account& a, const json& grp) {
    a.selected = !only || only->count("a:" + a.key);
    if (metals::is_metal(a.kind)) {
      a.metal = true;
      a.oz = series("MOZ", metals::moz_of(a.kind));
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
      a.cross = series("FX", a.currency + "TRY");
      a.cross_today = f.usdtry ? *r / f.usdtry : 0.0;
    } else {
      a.rate = RateKind::Missing;
    }
    std::string g = accounts::row_group(a.kind, grp);
    if (g.empty()) g = std::string(accounts::lookup(ACC_BUCKET, a.kind));
    a.bucket = bucket_index(g.empty() ? "cash" : g);
  };
  conn.each("SELECT * FROM balances", {}, [&](const db::Row& r) {
    Account a;
    a.key = std::to_string(r.integer("id"));
    a.kind = r.str("bucket");
    a.currency = r.str("currency");
    a.valued = property_counted || a.kind != "PROPERTY";
    set_up(a, r.has("grp") ? r["grp"] : json());
    by_key[a.key] = accts.size();
    accts.push_back(std::move(a));
  });
  auto account_of = [&](const std::string& key) -> size_t {
    auto it = by_key.find(key);
    if (it != by_key.end()) return it->second;
    Account a;  // entries of an account that is gone: they move nothing valued
    a.key = key;
    by_key[key] = accts.size();
    accts.push_back(std::move(a));
    return accts.size() - 1;
  };
  std::vector<Entry> entries;
  conn.each("SELECT account_id, date, amount, price FROM account_tx ORDER BY date, id", {}, [&](const db::Row& r) {
    size_t a = account_of(r["account_id"].is_null() ? std::string("?") : std::to_string(r.integer("account_id")));
    // An entry with a time of day counts on its own day, as trades do.
    entries.push_back({day_number(r.str("date")), a, r.num("amount"), num_or_null(r["price"])});
  });
  for (const accounts::Flow& fl : accounts::flows(conn)) {
    size_t a;
    if (const std::string* kind = std::get_if<std::string>(&fl.key)) {
      auto it = by_key.find(*kind);
      if (it == by_key.end()) {
        Account b;
        b.key = *kind;
        b.kind = *kind;
        const accounts::Kind* k = accounts::TYPES.find(*kind);
        b.currency = k ? k->unit : "";
        b.valued = true;
        set_up(b, json());
        by_key[b.key] = accts.size();
        accts.push_back(std::move(b));
        a = accts.size() - 1;
      } else {
        a = it->second;
      }
    } else {
      a = account_of(std::to_string(std::get<int64_t>(fl.key)));
    }
    entries.push_back({day_number(fl.day), a, fl.amount, std::nullopt});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.day < y.day; });

  // Private pension plans valued by day, and deposits with their interest.
  for (Account& a : accts)
    if (a.valued && a.selected && a.kind == "BES") a.plan = pension::value_path(conn, std::stoll(a.key)).first;
  const std::map<int64_t, std::vector<deposits::ClosedPeriod>> closed = deposits::closed_periods(conn);
  conn.each("SELECT * FROM deposit_terms WHERE enabled=1", {}, [&](const db::Row& r) {
    auto it = by_key.find(std::to_string(r.integer("account_id")));
    if (it != by_key.end()) accts[it->second].terms = deposits::terms_of(r);
  });
  for (const auto& [id, list] : closed) {
    auto it = by_key.find(std::to_string(id));
    if (it != by_key.end()) accts[it->second].periods = &list;
  }
  for (Account& a : accts)
    if ((a.terms || a.periods) && a.valued && a.selected)
      a.book = std::make_shared<const deposits::Book>(conn, std::stoll(a.key));
  const size_t RETIREMENT = bucket_index("retirement");

  std::vector<BucketPoint> out;
  size_t next_entry = 0;
  const size_t EB = bucket_index("eurobond");
  for (Day day : days_of(checks::day(*start), today)) {
    const int32_t dn = day_number(day);
    for (MarketWalk& w : markets) {
      for (; w.next < w.steps.size() && w.steps[w.next].day <= dn; ++w.next) {
        const Step& s = w.steps[w.next];
        w.held[s.holding].qty += s.qty;
        w.held[s.holding].last_price = s.price;
      }
    }
    for (; next_entry < entries.size() && entries[next_entry].day <= dn; ++next_entry) {
      const Entry& e = entries[next_entry];
      accts[e.account].bal += e.amount;
      if (e.price && *e.price != 0.0) accts[e.account].last_price = e.price;
    }
    std::optional<double> u = usd->at(dn, FX_FORWARD);
    if (!u || *u == 0.0) continue;
    std::optional<double> e = eur->at(dn, FX_FORWARD);
    const double eu = (!e || *e == 0.0) ? *u * f.eurusd : *e;

    BucketPoint p;
    p.day = checks::iso(day);
    p.usd = *u;
    for (MarketWalk& w : markets) {
      for (Holding& h : w.held) {
        if (h.qty <= TINY || !h.selected) continue;
        std::optional<double> c = h.closes ? h.closes->at(dn, h.at) : std::nullopt;
        const double price = c ? *c : h.priced ? h.last_price.value_or(0.0) : 0.0;
        if (w.bonds) {
          double acc = h.bond ? coupons::accrued_fraction(*h.bond, day) : 0.0;
          p.val[EB] += h.qty * (price + acc) * (h.bond_in_eur ? eu : *u);
        } else {
          p.val[h.bucket] += h.qty * price * (w.dollars ? *u : 1.0);
        }
      }
    }
    for (const Account& a : accts) {
      if (!a.valued || std::fabs(a.bal) < TINY || !a.selected) continue;
      if (a.plan) {
        if (std::optional<pension::DayValue> v = a.plan(p.day)) {
          p.val[RETIREMENT] += v->own + v->state;
          continue;
        }
      }
      if (a.metal) {
        std::optional<double> oz = a.oz ? a.oz->at(dn) : std::nullopt;
        double unit;
        if (oz && *oz != 0.0) unit = *oz * *u / OZ * a.factor;
        else if (a.last_price && *a.last_price != 0.0) unit = *a.last_price;
        else unit = a.today_unit;
        p.val[a.bucket] += a.bal * unit;
        continue;
      }
      double r = 1.0;
      switch (a.rate) {
        case RateKind::Lira: r = 1.0; break;
        case RateKind::Usd: r = *u; break;
        case RateKind::Eur: r = eu; break;
        case RateKind::Other: {
          std::optional<double> x = a.cross ? a.cross->at(dn, FX_FORWARD) : std::nullopt;
          r = (x && *x != 0.0) ? *x : *u * a.cross_today;
          break;
        }
        case RateKind::Missing: r = 0.0; break;
      }
      // Without a rate the account is left out rather than counted as lira.
      if (r == 0.0) {
        p.approx = true;
        continue;
      }
      double amt = a.bal;
      if (a.terms) amt += deposits::earned_on(*a.book, *a.terms, day);
      if (a.periods) amt += deposits::closed_on(*a.book, *a.periods, day);
      p.val[a.bucket] += amt * r;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace rebuild
