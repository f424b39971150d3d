// Which codes need a price: held, used, pension and followed codes, and the
// request list of one refresh.
#include <algorithm>

#include "money/currency.hpp"
#include "money/metals.hpp"
#include "money/pair.hpp"
#include "prices/prices.hpp"

namespace prices {

namespace {

// Keeps the first of every repeated pair, in order.
std::vector<Key> unique(const std::vector<Key>& in) {
  std::set<Key> seen;
  std::vector<Key> out;
  for (const auto& k : in)
    if (seen.insert(k).second) out.push_back(k);
  return out;
}

// The rate legs of a cross pair such as EURUSD (EURTRY, USDTRY); empty for
// anything that is not two currency codes without the lira.
std::vector<std::string> fx_legs(const std::string& sym) {
  if (sym.size() != 6) return {};
  std::string a = sym.substr(0, 3), b = sym.substr(3);
  for (const auto& c : {a, b})
    if (c == "TRY" || !std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
      return {};
  return {a + "TRY", b + "TRY"};
}

bool gold_code(const std::string& sym) {
  if (sym == "GOLD_USD") return true;
  return std::any_of(metals::COINS.begin(), metals::COINS.end(),
                     [&](const metals::Coin& c) { return c.code == sym; });
}

}  // namespace

std::vector<std::string> held(db::Conn& conn, const std::string& market) {
  std::vector<std::string> out;
  conn.each("SELECT ticker t FROM trades WHERE market=? GROUP BY ticker HAVING ABS(SUM(qty))>5e-9", {market},
            [&](const db::Row& r) { out.push_back(r.str("t")); });
  return out;
}

std::vector<std::string> fx_used(db::Conn& conn) {
  std::set<std::string> used;
  conn.each("SELECT DISTINCT currency FROM balances UNION SELECT DISTINCT currency FROM debts", {},
            [&](const db::Row& r) { used.insert(r.str("currency")); });
  pair::Pair p = pair::get(conn);
  used.insert(p.main);
  used.insert(p.beside);
  std::vector<std::string> out;
  for (auto c : currency::EXTRA)
    if (used.count(std::string(c))) out.emplace_back(c);
  return out;
}

std::vector<std::string> pension_codes(db::Conn& conn) {
  // The funds each plan lists from its statement.
  std::set<std::string> codes;
  conn.each("SELECT data FROM ret_plans WHERE country='TR'", {}, [&](const db::Row& r) {
    if (!r[0].is_string()) return;
    json d = json::parse(r[0].get<std::string>(), nullptr, false);
    if (!d.is_object() || !d.contains("funds") || !d["funds"].is_array()) return;
    for (const auto& f : d["funds"]) {
      const json* code = f.is_object() && f.contains("code") ? &f["code"] : &f;
      if (code->is_string() && !code->get<std::string>().empty()) codes.insert(code->get<std::string>());
    }
  });
  return {codes.begin(), codes.end()};
}

std::vector<Key> closed(db::Conn& conn) {
  std::vector<Key> out;
  for (const char* m : {"CR", "FN", "TR", "US"}) {
    auto h = held(conn, m);
    std::set<std::string> now(h.begin(), h.end());
    conn.each("SELECT DISTINCT ticker FROM trades WHERE market=? ORDER BY ticker", {m}, [&](const db::Row& r) {
      std::string t = r.str("ticker");
      if (!now.count(t)) out.emplace_back(m, t);
    });
  }
  return out;
}

std::vector<Key> followed(db::Conn& conn, const Pick& pick) {
  std::vector<Key> want;
  conn.each("SELECT market, symbol FROM favorites UNION SELECT market, symbol FROM fav_alerts", {},
            [&](const db::Row& r) {
              std::string m = r.str("market");
              std::string s = providers::detail::ascii_upper(r.str("symbol"));
              if (m == "TR" || m == "US" || m == "CR" || m == "FN") {
                want.emplace_back(m, s);
              } else if (m == "METAL") {
                want.emplace_back("METAL", gold_code(s) ? "GOLD" : s);
              } else if (m == "FX") {
                auto legs = fx_legs(s);
                for (auto& l : legs) want.emplace_back("FX", l);
                if (legs.empty() && s.size() == 6 && s.compare(3, 3, "TRY") == 0) want.emplace_back("FX", s);
              } else if (m == "IDX") {
                want.emplace_back("INDEX", s);
              }
            });
  for (auto& k : closed(conn)) want.push_back(k);
  std::vector<Key> out;
  for (const auto& [m, s] : unique(want))
    for (auto& got : pick(m, {s})) out.emplace_back(m, got);
  return out;
}

std::vector<Key> server_items(db::Conn& conn, bool partial, const Pick& pick, bool follow) {
  std::vector<Key> items;
  if (!partial) {
    items = {{"FX", "USDTRY"}, {"FX", "EURTRY"}};
    for (auto& c : fx_used(conn)) items.emplace_back("FX", c + "TRY");
    items.emplace_back("METAL", "GOLD");
    items.emplace_back("INDEX", "BIST100");
    std::set<std::string> owned;
    conn.each("SELECT DISTINCT bucket FROM balances", {}, [&](const db::Row& r) {
      std::string b = r.str("bucket");
      auto base = metals::base(b);
      owned.insert(base.empty() ? b : std::string(base));
    });
    for (const char* m : {"SILVER", "PLATINUM", "PALLADIUM"})
      if (owned.count(m)) items.emplace_back("METAL", m);
  }
  for (const char* m : {"TR", "US", "CR", "FN"})
    for (auto& s : pick(m, held(conn, m))) items.emplace_back(m, s);
  for (auto& s : pick("PF", pension_codes(conn))) items.emplace_back("PF", s);
  if (follow)
    for (auto& k : followed(conn, pick)) items.push_back(k);
  return unique(items);
}

}  // namespace prices
