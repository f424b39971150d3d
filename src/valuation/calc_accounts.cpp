// Positions worked out per investment account.
#include <algorithm>
#include <map>

#include "core/checks.hpp"
#include "valuation/calc.hpp"
#include "core/unvalued.hpp"

namespace calc {

namespace {

AccountKey account_of(const json& t) {
  const json& a = t["account_id"];
  return a.is_number_integer() ? AccountKey(a.get<int64_t>()) : std::nullopt;
}

// One account's positions in one market from its own trades alone: the
// valuation core's figures per asset, Fee entries not taken off.
json account_table(db::Conn& conn, std::string_view market, const std::vector<json>& trades) {
  std::map<std::string, std::vector<json>> by;
  for (const auto& t : trades) by[t.value("ticker", "")].push_back(t);
  std::map<std::string, double> divs;
  conn.each(
      "SELECT ticker, SUM(amount) AS a FROM dividends WHERE market=? AND source IN ('manual','import-annual') AND " +
          unvalued::fits_sql("amount") + " "
      "GROUP BY ticker",
      {std::string(market)}, [&](const db::Row& r) { divs[r.str("ticker")] = r.num("a"); });
  std::map<std::string, double> quote;
  conn.each("SELECT symbol, price FROM quotes WHERE market=? AND price>0 AND " + unvalued::fits_sql("price"), {std::string(market)},
            [&](const db::Row& r) { quote[r.str("symbol")] = r.num("price"); });
  std::string method = cost_method(conn);
  json open = json::array(), closed = json::array();
  for (const auto& [tk, list] : by) {
    Walk w = walk(list, method);
    double div = divs.count(tk) ? divs[tk] : 0.0;
    if (w.qty < checks::DUST) {
      closed.push_back({{"ticker", tk}, {"realized", w.realized}, {"dividends", div},
                        {"total_return", w.realized + div}});
      continue;
    }
    auto q = quote.find(tk);
    bool priced = q != quote.end();
    double value = priced ? w.qty * q->second : w.cost;
    open.push_back({{"ticker", tk},
                    {"qty", w.qty},
                    {"cost_basis", w.cost},
                    {"avg_cost", w.cost / w.qty},
                    {"price", priced ? json(q->second) : json(nullptr)},
                    {"value", value},
                    {"pl", value - w.cost},
                    {"missing_price", !priced},
                    {"realized", w.realized},
                    {"dividends", div},
                    {"total_return", value - w.cost + w.realized + div}});
  }
  return {{"open", open}, {"closed", closed}};
}

}  // namespace

std::optional<std::vector<std::pair<AccountKey, json>>> account_positions(db::Conn& conn, std::string_view market) {
  std::vector<std::pair<AccountKey, std::vector<json>>> groups;
  // What each account bought of each asset over the whole history.
  std::map<std::pair<AccountKey, std::string>, double> bought;
  std::map<std::string, double> all_bought;
  for (const auto& t : effective_trades(conn, market)) {
    AccountKey a = account_of(t);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == a; });
    if (g == groups.end()) g = groups.insert(groups.end(), {a, {}});
    g->second.push_back(t);
    double q = t["qty"].get<double>();
    if (q > 0) {
      bought[{a, t.value("ticker", "")}] += q;
      all_bought[t.value("ticker", "")] += q;
    }
  }
  if (groups.size() < 2) return std::nullopt;
  std::vector<std::pair<AccountKey, json>> out;
  for (const auto& [a, trades] : groups) {
    json table = account_table(conn, market, trades);
    for (const char* part : {"open", "closed"})
      for (auto& row : table[part]) {
        std::string tk = row["ticker"];
        double all = all_bought.count(tk) ? all_bought[tk] : 0.0;
        auto mine = bought.find({a, tk});
        double frac = (mine == bought.end() || all == 0.0) ? 0.0 : mine->second / all;
        double was = row["dividends"].get<double>(), now = was * frac;
        row["dividends"] = now;
        row["total_return"] = row["total_return"].get<double>() - was + now;
      }
    out.emplace_back(a, std::move(table));
  }
  return out;
}

}  // namespace calc
