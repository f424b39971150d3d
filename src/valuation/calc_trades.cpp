// Effective trades: the stored ledger with later splits and bonus issues
// applied, in the one order every walk reads.
#include <algorithm>

#include "core/cache.hpp"
#include "core/db_cursor.hpp"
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

EffByMarket eff_all(db::Conn& conn, const std::string& day) {
  EffByMarket out;
  std::map<std::string, Actions, std::less<>> acts;
  // Each list sized once (from the market index alone): growing them would
  // touch every page twice.
  db::Cursor n(conn, "SELECT market, COUNT(*) FROM trades WHERE market IS NOT NULL GROUP BY market");
  while (n.next())
    if (n.is_text(0)) out[std::string(n.text(0))].reserve(static_cast<size_t>(n.integer(1)));
  // Every trade of every market in one pass, read in place (no Row per
  // trade) and handed to its market in the one order: one scan and one sort
  // instead of one per market. The table is read straight through: looking
  // trades up from the market's index reads its pages at random, many times
  // over once the ledger outgrows the page cache.
  db::Cursor c(conn,
               std::string("SELECT market, ticker, date, qty, price, fee, tax, income, account_id, adjusted_through "
                           "FROM trades NOT INDEXED WHERE market IS NOT NULL") +
                   TRADE_ORDER);
  // Markets are few and interleave by date: a short list finds each one.
  struct Slot {
    std::string_view name;
    std::vector<Eff>* list;
    const Actions* acts;
  };
  std::vector<Slot> slots;
  while (c.next()) {
    if (!c.is_text(0)) continue;  // a market is always a text; anything else matches none
    std::string_view m = c.text(0);
    auto slot = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.name == m; });
    if (slot == slots.end()) {
      auto at = out.try_emplace(std::string(m)).first;
      auto a = acts.emplace(at->first, actions(conn, at->first, day)).first;
      slot = slots.insert(slots.end(), {at->first, &at->second, &a->second});
    }
    const Actions* market_acts = slot->acts;
    std::vector<Eff>* list = slot->list;
    Eff& e = list->emplace_back();
    e.ticker = c.str(1);
    e.date = c.str(2);
    double f = factor(*market_acts, e.ticker, e.date, c.text(9));
    e.qty = c.num(3) * f;
    e.price = c.num(4) / f;
    e.fee = c.num(5);
    e.tax = c.num(6);
    e.income = c.is_number(7) && c.num(7) != 0;
    if (c.is_number(8)) e.account = c.integer(8);
  }
  return out;
}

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
    json t = r.object();
    double f = detail::factor(acts, r.str("ticker"), r.str("date"),
                              r.has("adjusted_through") && r["adjusted_through"].is_string() ? r.str("adjusted_through") : "");
    json raw_q = t["qty"], raw_p = t["price"];
    t["qty"] = raw_q.get<double>() * f;
    t["price"] = raw_p.get<double>() / f;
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
  auto all = EFF_ALL(conn, day_of(today));
  auto it = all->find(market);
  // Shares the whole result's life: the list lives as long as any market's.
  return {all, it == all->end() ? &none : &it->second};
}

std::shared_ptr<const EffByMarket> eff_all_shared(db::Conn& conn) { return EFF_ALL(conn, day_of(std::nullopt)); }

}  // namespace detail

}  // namespace calc
