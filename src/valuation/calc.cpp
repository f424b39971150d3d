#include "valuation/calc.hpp"

#include <algorithm>
#include <deque>
#include <map>

#include "core/checks.hpp"

#include "money/currency.hpp"

namespace calc {

using json = nlohmann::ordered_json;

namespace {

// Latest stored price of each symbol of `market`. A price may be null.
std::map<std::string, json, std::less<>> quotes(db::Conn& conn, std::string_view market) {
  std::map<std::string, json, std::less<>> out;
  conn.each("SELECT symbol, price FROM quotes WHERE market=?", {std::string(market)},
            [&](const db::Row& r) { out[r.str("symbol")] = r["price"]; });
  return out;
}

// Missing, null and 0 all mean no rate; a negative number counts as present.
double present(const std::map<std::string, json, std::less<>>& q, std::string_view sym) {
  auto it = q.find(sym);
  if (it == q.end() || !it->second.is_number()) return 0.0;
  return it->second.get<double>();
}

// The newest positive stored daily close of `cur`, 0.0 when there is none.
double last_rate(db::Conn& conn, std::string_view cur) {
  json v = conn.scalar(
      "SELECT close FROM price_history WHERE market='FX' AND symbol=? AND close>0 "
      "ORDER BY date DESC LIMIT 1",
      {currency::symbol(cur)});
  return v.is_number() ? v.get<double>() : 0.0;
}

}  // namespace

std::optional<double> FxSnapshot::find(std::string_view cur) const {
  for (const auto& [c, r] : rates)
    if (c == cur) return r;
  return std::nullopt;
}

FxSnapshot fx(db::Conn& conn) {
  auto fxq = quotes(conn, "FX");
  auto metal = quotes(conn, "METAL");
  FxSnapshot f;
  double usd0 = present(fxq, "USDTRY");
  if (usd0 == 0.0) usd0 = last_rate(conn, "USD");
  double usd = usd0 == 0.0 ? 1.0 : usd0;
  double eur = present(fxq, "EURTRY");
  if (eur == 0.0) eur = last_rate(conn, "EUR");
  if (eur == 0.0) eur = usd;
  f.usdtry = usd;
  f.eurtry = eur;
  f.eurusd = eur / usd;
  f.rates = {{"TRY", 1.0}, {"USD", usd}, {"EUR", eur}};
  for (std::string_view c : currency::EXTRA) {
    double r = present(fxq, currency::symbol(c));
    if (r == 0.0) r = last_rate(conn, c);
    f.rates.emplace_back(std::string(c), r);
  }
  f.gold_gram = present(metal, "GOLD");
  f.ok = usd0 != 0.0;
  return f;
}

double rate(const FxSnapshot& f, std::string_view cur) { return f.find(cur).value_or(1.0); }

}  // namespace calc

// ---- Trades and their walk ----------------------------------------------------


namespace calc {

std::string cur_of(db::Conn& conn, std::string_view market, std::string_view ticker) {
  if (market == "TR" || market == "FN") return "TRY";
  if (market == "EB") {
    json c = conn.scalar("SELECT currency FROM bonds WHERE ticker=?", {std::string(ticker)});
    if (c.is_string() && !c.get<std::string>().empty()) return c.get<std::string>();
  }
  return "USD";
}

std::vector<json> effective_trades(db::Conn& conn, std::string_view market, std::optional<std::string> today,
                                   std::optional<std::string> ticker) {
  std::string day = today ? today->substr(0, 10) : checks::iso(checks::today());
  std::string m(market);
  // Corporate actions of the market by ticker, oldest first.
  std::map<std::string, std::vector<std::pair<std::string, double>>> acts;
  std::string asql = "SELECT ticker, date, ratio FROM corporate_actions WHERE market=?";
  db::Params ap = {m};
  if (ticker) {
    asql += " AND ticker=?";
    ap.push_back(*ticker);
  }
  conn.each(asql + " ORDER BY date", ap, [&](const db::Row& r) {
    if (r["ratio"].is_number()) acts[r.str("ticker")].emplace_back(r.str("date").substr(0, 10), r.num("ratio"));
  });
  std::string sql = "SELECT * FROM trades WHERE market=?";
  db::Params p = {m};
  if (ticker) {
    sql += " AND ticker=?";
    p.push_back(*ticker);
  }
  sql += " ORDER BY substr(date,1,10), CASE WHEN qty<0 THEN 1 ELSE 0 END, created, id";
  std::vector<json> out;
  conn.each(sql, p, [&](const db::Row& r) {
    json t = r.object();
    double q = r.num("qty"), pr = r.num("price");
    double f = 1.0;
    auto it = acts.find(r.str("ticker"));
    if (it != acts.end()) {
      std::string from = r.str("date").substr(0, 10);
      std::string adj = r.str("adjusted_through").substr(0, 10);
      if (adj > from) from = adj;
      for (const auto& [d, ratio] : it->second)
        if (d > from && d <= day) f *= ratio;
    }
    t["raw_qty"] = t["qty"];
    t["raw_price"] = t["price"];
    t["qty"] = q * f;
    t["price"] = f != 0.0 ? pr / f : pr;
    t["factor"] = f;
    if (!t["fee"].is_number()) t["fee"] = 0.0;
    if (!t["tax"].is_number()) t["tax"] = 0.0;
    out.push_back(std::move(t));
  });
  return out;
}

std::set<std::pair<std::string, std::string>> etfs(db::Conn& conn) {
  std::set<std::pair<std::string, std::string>> out;
  conn.each("SELECT market, ticker FROM instruments WHERE upper(kind)='ETF'", {},
            [&](const db::Row& r) { out.emplace(r.str("market"), r.str("ticker")); });
  conn.each(
      "SELECT s.market, s.symbol, s.kind, s.name FROM symbols s WHERE s.market IN ('TR','US') AND "
      "EXISTS (SELECT 1 FROM trades t WHERE t.market=s.market AND t.ticker=s.symbol)",
      {}, [&](const db::Row& r) {
        std::string kind = r.str("kind"), name = r.str("name");
        for (auto& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool named = r.str("market") == "TR" &&
                     (name.find("Borsa Yatırım Fonu") != std::string::npos ||
                      name.find("BORSA YATIRIM FONU") != std::string::npos ||
                      name.find(" ETF") != std::string::npos);
        if (kind == "ETF" || named) out.emplace(r.str("market"), r.str("symbol"));
      });
  return out;
}

std::string cost_method(db::Conn& conn) {
  auto v = db::get_setting(conn, "cost_method");
  if (!v) return "avg";
  try {
    json j = json::parse(*v);
    if (j == "fifo") return "fifo";
  } catch (const json::exception&) {
  }
  return "avg";
}

namespace {

// One cost book: average cost keeps one sum, oldest-first keeps lots.
struct Book {
  double qty = 0.0;
  double cost = 0.0;
  std::deque<std::pair<double, double>> lots;  // units, cost per unit
};

std::string book_key(const json& t, bool pooled) {
  if (pooled) return "";
  const json& a = t.contains("account_id") ? t["account_id"] : json();
  return a.is_null() ? "-" : a.dump();
}

}  // namespace

Walk walk(const std::vector<json>& trades, std::string_view method, bool pooled) {
  Walk w;
  std::map<std::string, Book> books;
  bool fifo = method == "fifo";
  for (const json& t : trades) {
    Book& b = books[book_key(t, pooled)];
    double q = t.value("qty", 0.0), p = t.value("price", 0.0);
    double fee = t.contains("fee") && t["fee"].is_number() ? t["fee"].get<double>() : 0.0;
    double tax = t.contains("tax") && t["tax"].is_number() ? t["tax"].get<double>() : 0.0;
    json step = t;
    if (q > 0) {
      double c = q * p + fee;
      b.qty += q;
      b.cost += c;
      if (fifo) b.lots.emplace_back(q, c / q);
      w.qty += q;
      w.cost += c;
      step["realized"] = nullptr;
    } else {
      double want = -q;
      double take = std::min(want, std::max(b.qty, 0.0));
      double out = 0.0;
      if (fifo) {
        double left = take;
        while (left > 1e-15 && !b.lots.empty()) {
          auto& [u, cpu] = b.lots.front();
          double k = std::min(u, left);
          out += k * cpu;
          u -= k;
          left -= k;
          if (u <= 1e-15) b.lots.pop_front();
        }
      } else if (b.qty > 0) {
        out = b.cost * (take / b.qty);
      }
      b.qty -= take;
      b.cost -= out;
      if (b.qty <= 1e-15) {
        b.qty = std::max(b.qty, 0.0);
        if (b.qty == 0.0) b.cost = 0.0;
      }
      w.qty -= take;
      w.cost -= out;
      double gain = take * p - fee - tax - out;
      w.realized += gain;
      step["realized"] = gain;
      if (want > take + checks::DUST) step["over"] = want - take;
    }
    step["qty_after"] = w.qty;
    step["avg_after"] = w.qty > checks::DUST ? json(w.cost / w.qty) : json(nullptr);
    w.steps.push_back(std::move(step));
  }
  return w;
}

json positions(db::Conn& conn, std::string_view market) {
  std::string method = cost_method(conn);
  std::map<std::string, std::vector<json>> by;
  std::vector<std::string> order;
  for (auto& t : effective_trades(conn, market)) {
    std::string tk = t.value("ticker", "");
    if (!by.count(tk)) order.push_back(tk);
    by[tk].push_back(std::move(t));
  }
  std::map<std::string, double> divs, fees;
  conn.each(
      "SELECT ticker, SUM(amount) AS a FROM dividends WHERE market=? AND source IN ('manual','import-annual') "
      "GROUP BY ticker",
      {std::string(market)}, [&](const db::Row& r) { divs[r.str("ticker")] = r.num("a"); });
  conn.each("SELECT ticker, SUM(amount) AS a FROM fees WHERE market=? GROUP BY ticker", {std::string(market)},
            [&](const db::Row& r) { fees[r.str("ticker")] = r.num("a"); });
  std::map<std::string, json, std::less<>> q;
  conn.each("SELECT symbol, price FROM quotes WHERE market=?", {std::string(market)},
            [&](const db::Row& r) { q[r.str("symbol")] = r["price"]; });
  json open = json::array(), closed = json::array();
  double total = 0.0;
  std::sort(order.begin(), order.end());
  for (const auto& tk : order) {
    Walk w = walk(by[tk], method);
    double fee = fees.count(tk) ? fees[tk] : 0.0;
    double div = divs.count(tk) ? divs[tk] : 0.0;
    double realized = w.realized - fee;
    json r;
    r["ticker"] = tk;
    if (w.qty >= checks::DUST) {
      auto it = q.find(tk);
      bool has = it != q.end() && it->second.is_number() && it->second.get<double>() > 0;
      double price = has ? it->second.get<double>() : 0.0;
      double value = has ? w.qty * price : w.cost;
      r["qty"] = w.qty;
      r["cost_basis"] = w.cost;
      r["avg_cost"] = w.cost / w.qty;
      r["price"] = has ? json(price) : json(nullptr);
      r["value"] = value;
      r["pl"] = value - w.cost;
      r["pl_pct"] = w.cost > 0 ? json((value - w.cost) / w.cost * 100.0) : json(nullptr);
      r["missing_price"] = !has;
      r["realized"] = realized;
      r["dividends"] = div;
      r["total_return"] = value - w.cost + realized + div;
      if (fee != 0.0) r["fees"] = fee;
      total += value;
      open.push_back(std::move(r));
    } else {
      r["realized"] = realized;
      r["dividends"] = div;
      r["total_return"] = realized + div;
      if (fee != 0.0) r["fees"] = fee;
      closed.push_back(std::move(r));
    }
  }
  for (auto& r : open) r["weight"] = total > 0 ? r["value"].get<double>() / total : 0.0;
  return json{{"open", open}, {"closed", closed}};
}

}  // namespace calc
