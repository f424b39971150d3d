// The ETF look-through and the company block built over the kept facts.
#include <algorithm>
#include <set>

#include "ledger/accounts_util.hpp"
#include "markets/fundamentals.hpp"
#include "markets/sectors.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace fundamentals {

namespace {

json holdings_of(const json& facts) {
  if (!facts.is_object()) return json::array();
  auto it = facts.find("holdings");
  return it != facts.end() && it->is_array() ? *it : json::array();
}

// Missing for the block: absent, null or zero.
bool missing(const json& f, const char* k) {
  auto it = f.find(k);
  return it == f.end() || it->is_null() || (it->is_number() && it->get<double>() == 0);
}

bool nonzero(const json& v) { return v.is_number() && v.get<double>() != 0; }

double num(const json& row, const char* k) {
  auto it = row.find(k);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Writes the fetched facts of due ETFs, all or none.
void store(db::Conn& conn, const std::vector<std::pair<std::string, std::string>>& due_etfs,
           const std::vector<std::pair<json, json>>& got) {
  const std::string now = _now();
  try {
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& [m, t] = due_etfs[i];
      const auto& [f, src] = got[i];
      if (!f.is_null()) {
        conn.execute("INSERT OR REPLACE INTO company_facts VALUES(?,?,?,1,?,NULL)",
                     {m, t, now, json{{"facts", f}, {"sources", src}}.dump()});
        continue;
      }
      json row = stored(conn, m, t);
      json keep = row.is_object() ? json(json{{"facts", row["facts"]}, {"sources", row["sources"]}}.dump())
                                  : json(nullptr);
      const std::string why = src.is_string() ? src.get<std::string>() : "";
      conn.execute("INSERT OR REPLACE INTO company_facts VALUES(?,?,?,0,?,?)",
                   {m, t, now, keep, accounts::util::first_chars(why, 200)});
    }
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace

json _held_rows(db::Conn& conn) {
  auto table = calc::holdings(conn);
  json out = json::array();
  for (const auto& r : table->rows) {
    const json m = r.value("market", json());
    if (m == "TR" || m == "US" || m == "FN") out.push_back(r);
  }
  return out;
}

json overlap(db::Conn& conn, const std::string& market, const std::string& symbol, bool refresh) {
  const json rows = _held_rows(conn);
  const json* direct = nullptr;
  std::vector<const json*> etfs;
  int funds = 0;
  for (const auto& r : rows) {
    const std::string m = r.value("market", ""), t = r.value("ticker", ""), kind = r.value("instrument", "");
    if (m == "FN") ++funds;
    if (!direct && m == market && t == symbol && kind != "etf") direct = &r;
    if (kind == "etf" && (m == "TR" || m == "US") && !(m == market && t == symbol)) etfs.push_back(&r);
  }
  // Codes compare without regard to the case of the listed code.
  const std::string want = i18n::ascii_lower(yahoo_code(market, symbol));

  if (refresh) {
    std::vector<std::pair<std::string, std::string>> due_etfs;
    for (const json* e : etfs) {
      std::string m = (*e)["market"], t = (*e)["ticker"];
      if (due(stored(conn, m, t))) due_etfs.emplace_back(m, t);
    }
    if (!due_etfs.empty()) {
      providers::Pool pool(4);
      auto got = pool.map([](const std::pair<std::string, std::string>& k) { return _try(k.first, k.second); },
                          due_etfs);
      store(conn, due_etfs, got);
    }
  }

  json via = json::array(), unknown = json::array();
  for (const json* e : etfs) {
    json row = stored(conn, (*e)["market"], (*e)["ticker"]);
    json list = holdings_of(row.is_object() ? row["facts"] : json());
    if (list.empty()) {
      unknown.push_back((*e)["ticker"]);
      continue;
    }
    for (const auto& h : list) {
      if (!h.is_array() || h.empty() || !h[0].is_string() || i18n::ascii_lower(h[0].get<std::string>()) != want) continue;
      if (h.size() > 2 && nonzero(h[2])) {
        const double w = h[2].get<double>();
        via.push_back({{"market", (*e)["market"]},
                       {"ticker", (*e)["ticker"]},
                       {"weight", h[2]},
                       {"value_try", num(*e, "value_try") * w},
                       {"value_usd", num(*e, "value_usd") * w},
                       {"of_try", num(*e, "value_try")}});
      }
      break;
    }
  }
  std::stable_sort(via.begin(), via.end(), [](const json& a, const json& b) {
    return a["value_try"].get<double>() > b["value_try"].get<double>();
  });
  const double dt = direct ? num(*direct, "value_try") : 0.0, du = direct ? num(*direct, "value_usd") : 0.0;
  double tt = dt, tu = du;
  for (const auto& v : via) {
    tt += v["value_try"].get<double>();
    tu += v["value_usd"].get<double>();
  }
  return json{{"direct_try", dt}, {"direct_usd", du}, {"via", via},
              {"total_try", tt},  {"total_usd", tu},  {"etfs", static_cast<int>(etfs.size())},
              {"unknown", unknown}, {"tefas_funds", funds}};
}

json _mine(db::Conn& conn, const json& f) {
  std::set<std::string> held;
  for (const char* m : {"US", "TR"})
    for (auto& t : prices::held(conn, m)) held.insert(t);
  std::set<std::string> out;
  for (const auto& h : holdings_of(f)) {
    if (!h.is_array() || h.empty() || !h[0].is_string()) continue;
    std::string code = h[0].get<std::string>();
    if (code.size() >= 3 && code.compare(code.size() - 3, 3, ".IS") == 0) code.resize(code.size() - 3);
    if (held.count(code)) out.insert(code);
  }
  return json(out);
}

json company(db::Conn& conn, const std::string& market, const std::string& symbol) {
  if (market != "TR" && market != "US")
    throw checks::Refusal(i18n::t("Company facts are for BIST and US stocks and ETFs"));
  json row = facts(conn, market, symbol);
  json f = row.is_object() ? row["facts"] : json::object();
  json src = row.is_object() ? row["sources"] : json::array();
  if (market == "TR") {
    json b = sectors::bist_row(conn, symbol);
    sectors::sectors_kick(conn);
    if (b.is_object()) {
      f["sector_tr"] = sectors::spelled(b["sector"]);
      if (missing(f, "market_cap") && nonzero(b["market_cap"])) f["market_cap"] = b["market_cap"];
      if (missing(f, "pe") && nonzero(b["pe"])) f["pe"] = b["pe"];
      src.push_back("İş Yatırım");
    }
  }
  if (nonzero(f.value("market_cap", json())) &&
      (!f.contains("currency") || !f["currency"].is_string() || f["currency"].get<std::string>().empty()))
    f["currency"] = market == "TR" ? "TRY" : "USD";
  const json k = f.value("kind", json());
  const std::string kind =
      k.is_string() && !k.get<std::string>().empty() ? k.get<std::string>() : calc::instrument(conn, market, symbol);
  json block = {{"market", market},
                {"symbol", symbol},
                {"facts", f},
                {"sources", src},
                {"kind", kind},
                {"ts", row.is_object() ? row["ts"] : json(nullptr)},
                {"ok", row.is_object() && row["ok"].get<bool>()},
                {"message", row.is_object() && !row["ok"].get<bool>() ? row["message"] : json(nullptr)}};
  block["overlap"] = kind != "etf" ? overlap(conn, market, symbol) : json(nullptr);
  // The investors' reports are not kept on this device yet: no holder to list.
  block["held_by"] = json::array();
  block["mine"] = kind == "etf" ? _mine(conn, f) : json::array();
  return block;
}

}  // namespace fundamentals
