// Held codes that have no price yet, so that a job can fetch just those.
#include "money/metals.hpp"
#include "prices/prices.hpp"

namespace prices {

json missing(db::Conn& conn) {
  std::set<Key> priced;
  conn.each("SELECT market, symbol FROM quotes WHERE price IS NOT NULL", {},
            [&](const db::Row& r) { priced.emplace(r.str("market"), r.str("symbol")); });
  const json all = {{"all", true}};
  if (!priced.count({"FX", "USDTRY"})) return all;
  for (auto& c : fx_used(conn))
    if (!priced.count({"FX", c + "TRY"})) return all;
  bool metal_missing = false;
  conn.each("SELECT DISTINCT bucket FROM balances", {}, [&](const db::Row& r) {
    std::string kind = r.str("bucket");
    if (metals::is_metal(kind) && !priced.count({"METAL", std::string(metals::base(kind))})) metal_missing = true;
  });
  if (metal_missing) return all;

  json out = json::object();
  auto unpriced = [&](const std::string& m, const std::vector<std::string>& codes) {
    json list = json::array();
    for (auto& s : codes)
      if (!priced.count({m, s})) list.push_back(s);
    return list;
  };
  for (const char* m : {"TR", "US", "CR", "FN"}) out[m] = unpriced(m, held(conn, m));
  // A fund price typed when a fund account became a holding stands in only
  // until a fetched one replaces it.
  std::set<std::string> typed;
  conn.each("SELECT symbol FROM quotes WHERE market='FN' AND manual=0 AND source='manual'", {},
            [&](const db::Row& r) { typed.insert(r.str("symbol")); });
  for (auto& s : held(conn, "FN"))
    if (typed.count(s) && priced.count({"FN", s})) out["FN"].push_back(s);
  out["PF"] = unpriced("PF", pension_codes(conn));
  json kept = json::object();
  for (auto& [m, list] : out.items())
    if (!list.empty()) kept[m] = list;
  return kept;
}

}  // namespace prices
