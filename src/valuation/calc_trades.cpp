// Effective trades: the stored ledger with later splits and bonus issues
// applied, in the one order every walk reads.
#include <algorithm>

#include "core/cache.hpp"
#include "core/db_cursor.hpp"
#include "core/unvalued.hpp"
#include "valuation/calc_util.hpp"

namespace calc {

namespace detail {

std::string day_of(const std::optional<std::string>& today) {
  return today ? today->substr(0, 10) : checks::iso(checks::today());
}

Actions actions(db::Conn& conn, std::string_view market, const std::string& day) {
  Actions acts;
  conn.each("SELECT ticker, date, ratio FROM corporate_actions WHERE market=? AND date<=? ORDER BY date",
            {std::string(market), day}, [&](const db::Row& r) {
              if (r["ratio"].is_number()) acts[r.str("ticker")].emplace_back(r.str("date"), r.num("ratio"));
            });
  return acts;
}

double factor(const Actions& acts, std::string_view ticker, std::string_view date, std::string_view adjusted) {
  auto it = acts.find(ticker);
  if (it == acts.end()) return 1.0;
  std::string_view base = adjusted > date ? adjusted : date;
  double f = 1.0;
  for (const auto& [d, ratio] : it->second)
    if (std::string_view(d) > base) f *= ratio;
  return f;
}

namespace {

// Columns 1 to 9 of the readers below: ticker, date, qty, price, fee, tax,
// income, account_id, adjusted_through.
Eff read_eff(const db::Cursor& c, const Actions& acts) {
  Eff e;
  e.ticker = c.str(1);
  e.date = c.str(2);
  double f = factor(acts, e.ticker, e.date, c.text(9));
  e.qty = c.num(3) * f;
  e.price = c.num(4) / f;
  e.fee = c.num(5);
  e.tax = c.num(6);
  e.income = c.is_number(7) && c.num(7) != 0;
  if (c.is_number(8)) e.account = c.integer(8);
  return e;
}

// Whether columns 3 to 6 (qty, price, fee, tax) of the readers below hold
// figures that can be valued (nothing reads as 0); a row that does not is
// named and left out.
bool valued(const db::Cursor& c, int id_col) {
  static constexpr const char* NAMES[] = {"qty", "price", "fee", "tax"};
  for (int i = 3; i <= 6; ++i)
    if (!unvalued::figure(c, i, true)) {
      unvalued::note("trades", c.integer(id_col), NAMES[i - 3]);
      return false;
    }
  return true;
}

// One market's trades while they are read, with what orders them.
struct Unsorted {
  struct Key {
    int8_t sells;       // qty<0: 0 or 1, -1 where it is NULL
    uint32_t created;   // into `texts`; NO_TEXT: NULL
    uint32_t created_len;
    int64_t id;
  };
  static constexpr uint32_t NO_TEXT = UINT32_MAX;
  std::vector<Eff> trades;
  std::vector<Key> keys;
  const Actions* acts = nullptr;
};

// Every market's trades (or `only` that market's), put in the one order here,
// or by the database when `db_orders` (for order keys of other types than
// those compared here).
EffByMarket read_all(db::Conn& conn, const std::string& day, bool db_orders, const std::string* only = nullptr) {
  const std::string which = only ? " AND market=?" : "";
  const db::Params params = only ? db::Params{*only} : db::Params{};
  EffByMarket out;
  std::map<std::string, Actions, std::less<>> acts;
  std::map<std::string, Unsorted, std::less<>> read;
  // Each list sized once (from the market index alone): growing them would
  // touch every page twice.
  db::Cursor n(conn, "SELECT market, COUNT(*) FROM trades WHERE market IS NOT NULL" + which + " GROUP BY market", params);
  while (n.next()) {
    if (!n.is_text(0)) continue;
    const std::string m(n.text(0));
    const auto count = static_cast<size_t>(n.integer(1));
    out[m].reserve(count);
    Unsorted& u = read[m];
    u.trades.reserve(count);
    if (!db_orders) u.keys.reserve(count);
  }
  // Every trade of every market in one pass, read in place (no Row per
  // trade), then each market put in order here: one scan and no sort of
  // whole rows by the database. The table is read straight through: looking
  // trades up from the market's index reads its pages at random, many times
  // over once the ledger outgrows the page cache.
  db::Cursor c(conn,
               std::string("SELECT market, ticker, date, qty, price, fee, tax, income, account_id, adjusted_through, "
                           "qty<0, created, id FROM trades NOT INDEXED WHERE market IS NOT NULL") +
                   which + (db_orders ? TRADE_ORDER : ""),
               params);
  std::string texts;  // every `created`, end to end
  // Markets are few and interleave: a short list finds each one.
  std::vector<std::pair<std::string_view, Unsorted*>> slots;
  while (c.next()) {
    if (!c.is_text(0)) continue;  // a market is always a text; anything else matches none
    if (!valued(c, 12)) continue;
    // Order keys compared here only as the database compares them.
    if (!db_orders && (!c.is_text(2) || !(c.is_null(10) || c.type(10) == SQLITE_INTEGER) ||
                       !(c.is_null(11) || c.is_text(11)) || c.type(12) != SQLITE_INTEGER ||
                       texts.size() + c.text(11).size() >= Unsorted::NO_TEXT))
      return read_all(conn, day, true, only);
    std::string_view m = c.text(0);
    auto slot = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.first == m; });
    if (slot == slots.end()) {
      auto at = read.try_emplace(std::string(m)).first;
      at->second.acts = &acts.emplace(at->first, actions(conn, at->first, day)).first->second;
      slot = slots.insert(slots.end(), {at->first, &at->second});
    }
    Unsorted& u = *slot->second;
    u.trades.push_back(read_eff(c, *u.acts));
    if (db_orders) continue;
    Unsorted::Key k{static_cast<int8_t>(c.is_null(10) ? -1 : c.integer(10)), Unsorted::NO_TEXT, 0, c.integer(12)};
    if (c.is_text(11)) {
      k.created = static_cast<uint32_t>(texts.size());
      k.created_len = static_cast<uint32_t>(c.text(11).size());
      texts.append(c.text(11));
    }
    u.keys.push_back(k);
  }

  for (auto& entry : read) {
    Unsorted& u = entry.second;  // named, not bound: the comparison below captures it
    std::vector<Eff>& list = out[entry.first];
    if (db_orders) {
      list = std::move(u.trades);
      continue;
    }
    std::vector<uint32_t> order(u.trades.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto created = [&](const Unsorted::Key& k) { return std::string_view(texts).substr(k.created, k.created_len); };
    // ORDER BY date, qty<0, created, id: texts bytewise, NULL first.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      if (int d = u.trades[a].date.compare(u.trades[b].date)) return d < 0;
      const auto &ka = u.keys[a], &kb = u.keys[b];
      if (ka.sells != kb.sells) return ka.sells < kb.sells;
      const bool na = ka.created == Unsorted::NO_TEXT, nb = kb.created == Unsorted::NO_TEXT;
      if (na != nb) return na;
      if (!na)
        if (int d = created(ka).compare(created(kb))) return d < 0;
      return ka.id < kb.id;
    });
    for (uint32_t i : order) list.push_back(std::move(u.trades[i]));
  }
  return out;
}

}  // namespace

EffByMarket eff_all(db::Conn& conn, const std::string& day) { return read_all(conn, day, false); }

}  // namespace detail

std::vector<json> effective_trades(db::Conn& conn, std::string_view market, std::optional<std::string> today,
                                   std::optional<std::string> ticker) {
  std::string day = detail::day_of(today);
  std::string m(market);
  detail::Actions acts = detail::actions(conn, market, day);
  std::string sql = "SELECT * FROM trades WHERE market=?";
  db::Params p = {m};
  if (ticker) {
    sql += " AND ticker=?";
    p.push_back(*ticker);
  }
  sql += detail::TRADE_ORDER;
  std::vector<json> out;
  conn.each(sql, p, [&](const db::Row& r) {
    if (const char* bad = unvalued::unfit(r, {}, {"qty", "price", "fee", "tax"})) {
      unvalued::note("trades", r.integer("id"), bad);
      return;
    }
    json t = r.object();
    double f = detail::factor(acts, r.str("ticker"), r.str("date"),
                              r.has("adjusted_through") && r["adjusted_through"].is_string() ? r.str("adjusted_through") : "");
    json raw_q = t["qty"], raw_p = t["price"];
    t["qty"] = r.num("qty") * f;
    t["price"] = r.num("price") / f;
    if (!t["fee"].is_number() || t["fee"].get<double>() == 0.0) t["fee"] = 0.0;
    if (!t.contains("tax") || !t["tax"].is_number()) t["tax"] = 0.0;
    t["raw_qty"] = raw_q;
    t["raw_price"] = raw_p;
    t["factor"] = f;
    out.push_back(std::move(t));
  });
  return out;
}

namespace {

std::vector<json> effective_trades_day(db::Conn& conn, std::string market, std::string day,
                                       std::optional<std::string> ticker) {
  return effective_trades(conn, market, day, std::move(ticker));
}

const auto EFFECTIVE = cache::memo("calc.effective_trades", &effective_trades_day);

detail::EffByMarket eff_all_day(db::Conn& conn, std::string day) { return detail::eff_all(conn, day); }

const auto EFF_ALL = cache::memo("calc.eff_trades", &eff_all_day);

}  // namespace

std::shared_ptr<const std::vector<json>> effective_trades_shared(db::Conn& conn, std::string_view market,
                                                                  std::optional<std::string> today,
                                                                  std::optional<std::string> ticker) {
  return EFFECTIVE(conn, std::string(market), detail::day_of(today), std::move(ticker));
}

namespace detail {

std::shared_ptr<const std::vector<Eff>> eff_trades_shared(db::Conn& conn, std::string_view market,
                                                          std::optional<std::string> today) {
  static const std::vector<Eff> none;
  // Shared per data version, every market is read at once for the others to
  // take; outside one, only this market is read.
  const std::string m(market);
  auto all = cache::shared_version() ? EFF_ALL(conn, day_of(today))
                                     : std::make_shared<const EffByMarket>(read_all(conn, day_of(today), false, &m));
  auto it = all->find(market);
  // Shares the whole result's life: the list lives as long as any market's.
  return {all, it == all->end() ? &none : &it->second};
}

std::shared_ptr<const EffByMarket> eff_all_shared(db::Conn& conn) { return EFF_ALL(conn, day_of(std::nullopt)); }

}  // namespace detail

}  // namespace calc
