// Today's point, the fund prices taken from trades, and the reads of the
// stored closes.
#include <cmath>

#include "markets/history.hpp"
#include "prices/prices.hpp"

namespace history {

namespace {

bool has_price(const json& p) { return p.is_number() && p.get<double>() != 0.0; }

std::string ts_day(const db::Row& q) {
  std::string ts = q.str("ts");
  return ts.substr(0, std::min<size_t>(10, ts.size()));
}

// price ÷ reference − 1; nothing over a reference of zero or below.
std::optional<double> change(double price, double ref) {
  if (!(ref > 0.0)) return std::nullopt;
  return price / ref - 1.0;
}

}  // namespace

// ---- Today's point and trade prices ------------------------------------------------

int record_today(db::Conn& conn, std::optional<Day> today_in) {
  const Day d = today_in ? *today_in : _today();
  const std::string t = checks::iso(d);
  int n = 0;
  auto put = [&](const std::string& market, const std::string& symbol, const json& price, const char* source) {
    conn.execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close, source) VALUES(?,?,?,?,?)",
                 {market, symbol, t, price, source});
    ++n;
  };
  for (const auto& q : conn.all("SELECT symbol, price, ts FROM quotes WHERE market='FX'"))
    if (has_price(q["price"]) && ts_day(q) == t) put("FX", q.str("symbol"), q["price"], "live");
  for (const std::string m : {"TR", "US", "CR", "EB", "FN", "PF"}) {
    if (trading_day(m, d) != d) continue;
    std::vector<std::string> codes = m == "PF" ? prices::pension_codes(conn) : prices::held(conn, m);
    std::set<std::string> held(codes.begin(), codes.end());
    for (const auto& q : conn.all("SELECT symbol, price, ts, source FROM quotes WHERE market=?", {m})) {
      if (!held.count(q.str("symbol")) || !has_price(q["price"]) || ts_day(q) != t) continue;
      put(m, q.str("symbol"), q["price"], q.str("source") == "manual" ? "manual" : "live");
    }
  }
  return n;
}

void sync_trade_prices(db::Conn& conn) {
  // Rows older than the fund-move mark have no such column.
  auto cols = conn.columns("trades");
  const bool moved = std::find(cols.begin(), cols.end(), "moved") != cols.end();
  const std::string sql =
      std::string("INSERT OR IGNORE INTO price_history(market, symbol, date, close, source) "
                  "SELECT 'FN', t.ticker, SUBSTR(t.date,1,10), t.price, 'trade' FROM trades t WHERE t.id IN ("
                  "SELECT MAX(id) FROM trades WHERE market='FN' AND price > 0 AND COALESCE(date_approx,0)=0") +
      (moved ? " AND COALESCE(moved,0)=0" : "") + " GROUP BY ticker, SUBSTR(date,1,10))";
  try {
    conn.execute("DELETE FROM price_history WHERE market='FN' AND source='trade'");
    conn.execute(sql);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

// ---- Reads ---------------------------------------------------------------------------

std::vector<std::pair<std::string, double>> series(db::Conn& conn, const std::string& market,
                                                   const std::string& ticker, const std::optional<std::string>& since) {
  std::vector<std::pair<std::string, double>> out;
  conn.each("SELECT date, close FROM price_history WHERE market=? AND symbol=? AND date >= ? ORDER BY date",
            {market, ticker, since.value_or("")},
            [&](const db::Row& r) { out.emplace_back(r.str("date"), r.num("close")); });
  return out;
}

std::optional<double> day_change(db::Conn& conn, const std::string& market, const std::string& ticker,
                                 const json& price, const json& ts, int max_gap) {
  if (!has_price(price) || !ts.is_string() || ts.get<std::string>().empty()) return std::nullopt;
  const Day td = trading_day(market, checks::day(ts.get<std::string>().substr(0, 10)));
  auto r = conn.one("SELECT date, close FROM price_history WHERE market=? AND symbol=? AND date < ? "
                    "ORDER BY date DESC LIMIT 1",
                    {market, ticker, checks::iso(td)});
  if (!r || !(*r)["close"].is_number()) return std::nullopt;
  if (days_between(checks::day(r->str("date")), td) > max_gap) return std::nullopt;
  return change(price.get<double>(), r->num("close"));
}

std::optional<double> fund_day_change(db::Conn& conn, const std::string& ticker, const json& price,
                                      std::optional<Day> today, int max_gap) {
  if (!has_price(price)) return std::nullopt;
  const double p = price.get<double>();
  auto rows = conn.all("SELECT date, close FROM price_history WHERE market='FN' AND symbol=? AND source IS NOT NULL "
                       "AND source != 'trade' ORDER BY date DESC LIMIT 2",
                       {ticker});
  if (rows.empty() || !(rows[0]["close"].is_number()) || rows[0].num("close") == 0.0) return std::nullopt;
  const bool equal = std::fabs(rows[0].num("close") - p) <= 1e-9 * std::max(1.0, std::fabs(p));
  if (equal && rows.size() < 2) return std::nullopt;
  const db::Row& ref = equal ? rows[1] : rows[0];
  if (!ref["close"].is_number()) return std::nullopt;
  if (days_between(checks::day(ref.str("date")), today ? *today : _today()) > max_gap) return std::nullopt;
  return change(p, ref.num("close"));
}

std::optional<double> holding_day_change(db::Conn& conn, const json& r) {
  auto get = [&](const char* k) { return r.is_object() && r.contains(k) ? r[k] : json(); };
  const json market = get("market");
  const std::string m = market.is_string() ? market.get<std::string>() : "";
  if (m == "EB") return std::nullopt;
  const json price = get("price");
  if (price.is_null()) return std::nullopt;
  const json ticker = get("ticker");
  const std::string t = ticker.is_string() ? ticker.get<std::string>() : "";
  if (m == "FN") {
    const json src = get("price_source");
    if (!src.is_string() || src == "manual" || src == "trade") return std::nullopt;
    return fund_day_change(conn, t, price);
  }
  return day_change(conn, m, t, price, get("price_ts"));
}

std::map<Key, std::vector<double>> sparks(db::Conn& conn, int days, std::optional<Day> today) {
  std::map<Key, std::vector<double>> out;
  const std::string start = checks::iso(add_days(today ? *today : _today(), -days));
  conn.each("SELECT market, symbol, close FROM price_history WHERE date >= ? ORDER BY market, symbol, date", {start},
            [&](const db::Row& r) { out[{r.str("market"), r.str("symbol")}].push_back(r.num("close")); });
  return out;
}

}  // namespace history
