#include "ledger/invacct.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "ledger/accounts.hpp"
#include "valuation/calc.hpp"
#include "text/numfmt.hpp"
#include "core/checks.hpp"
#include "text/i18n.hpp"

namespace invacct {

using json = db::json;

std::string market_name(std::string_view market) {
  std::string_view n = accounts::lookup(MARKET_NAME, market);
  return n.empty() ? std::string(market) : i18n::t(n);
}

std::map<std::string, int64_t> defaults(db::Conn& conn) {
  std::map<std::string, int64_t> out;
  for (const auto& r : conn.all(
           "SELECT id, market_hint FROM inv_accounts WHERE closed IS NULL AND market_hint IS NOT NULL "
           "ORDER BY id"))
    out.emplace(r.str("market_hint"), r.integer("id"));
  return out;
}

int64_t settle(db::Conn& conn) {
  std::vector<std::string> markets;
  for (const auto& r : conn.all("SELECT DISTINCT market FROM trades WHERE account_id IS NULL"))
    markets.push_back(r.str("market"));
  if (markets.empty()) return 0;
  auto def = defaults(conn);
  int64_t placed = 0;
  for (const auto& m : markets) {
    auto it = def.find(m);
    int64_t id;
    if (it != def.end()) {
      id = it->second;
    } else {
      conn.execute("INSERT INTO inv_accounts(name, market_hint, tax, created) VALUES(?,?,'taxable',?)",
                   {market_name(m), m, checks::stamp()});
      id = conn.last_insert_rowid();
      def[m] = id;
    }
    placed += conn.execute("UPDATE trades SET account_id=? WHERE market=? AND account_id IS NULL", {id, m});
  }
  return placed;
}

void mirror_pays(db::Conn& conn) {
  db::json pay = accounts::pay_setting(conn);
  auto def = defaults(conn);
  for (const auto& r : conn.all("SELECT id, market_hint, pays_from FROM inv_accounts")) {
    int64_t id = r.integer("id");
    std::string own = "a" + std::to_string(id);
    std::string hint = r.str("market_hint");
    const db::json* entry = nullptr;
    if (pay.contains(own)) {
      entry = &pay[own];
    } else if (!r["market_hint"].is_null()) {
      auto it = def.find(hint);
      if (it != def.end() && it->second == id && pay.contains(hint)) entry = &pay[hint];
    }
    db::json want = entry ? (*entry)["account"] : db::json(nullptr);
    const db::json& have = r["pays_from"];
    bool same = want.is_null() ? have.is_null()
                               : (have.is_number_integer() && have.get<int64_t>() == want.get<int64_t>());
    if (!same) conn.execute("UPDATE inv_accounts SET pays_from=? WHERE id=?", {want, id});
  }
}

void migrate(db::Conn& conn) {
  conn.execute(
      "CREATE TRIGGER IF NOT EXISTS trades_account_default AFTER INSERT ON trades WHEN NEW.account_id IS "
      "NULL BEGIN\n      UPDATE trades SET account_id=(SELECT id FROM inv_accounts WHERE "
      "market_hint=NEW.market AND closed IS NULL ORDER BY id LIMIT 1) WHERE id=NEW.id; END");
  auto cols = conn.columns("dividends");
  if (std::find(cols.begin(), cols.end(), "split") == cols.end())
    conn.execute("ALTER TABLE dividends ADD COLUMN split TEXT");
  settle(conn);
  mirror_pays(conn);
}

std::optional<int64_t> for_trade(db::Conn& conn, std::string_view market, const db::json& account_id, bool make) {
  bool given = !account_id.is_null() && !(account_id.is_string() && account_id.get<std::string>().empty());
  if (given) {
    std::optional<int64_t> id;
    if (account_id.is_number_integer()) {
      id = account_id.get<int64_t>();
    } else if (account_id.is_number_float()) {
      double d = account_id.get<double>();
      if (d == static_cast<double>(static_cast<int64_t>(d))) id = static_cast<int64_t>(d);
    } else if (account_id.is_string()) {
      const std::string s = account_id.get<std::string>();
      if (!s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        id = std::stoll(s);
    }
    if (id && conn.one("SELECT 1 FROM inv_accounts WHERE id=? AND (closed IS NULL OR closed='')", {*id}))
      return id;
    throw checks::Refusal(i18n::t("Choose an open investment account"));
  }
  auto def = defaults(conn);
  auto it = def.find(std::string(market));
  if (it != def.end()) return it->second;
  if (!make) return std::nullopt;
  conn.execute("INSERT INTO inv_accounts(name, market_hint, tax, created) VALUES(?,?,'taxable',?)",
               {market_name(market), std::string(market), checks::stamp()});
  return conn.last_insert_rowid();
}

std::map<std::optional<int64_t>, double> held_in(db::Conn& conn, std::string_view market, std::string_view ticker,
                                                 std::optional<int64_t> exclude_trade,
                                                 std::optional<std::string> before) {
  std::map<std::optional<int64_t>, double> sum;
  for (const auto& t : calc::effective_trades(conn, market, std::nullopt, std::string(ticker))) {
    if (exclude_trade && t["id"].get<int64_t>() == *exclude_trade) continue;
    if (before && t["date"].get<std::string>().substr(0, 10) > *before) continue;
    std::optional<int64_t> a;
    if (t["account_id"].is_number_integer()) a = t["account_id"].get<int64_t>();
    sum[a] += t["qty"].get<double>();
  }
  for (auto it = sum.begin(); it != sum.end();) it = it->second <= 1e-09 ? sum.erase(it) : std::next(it);
  return sum;
}

std::map<int64_t, std::string> names(db::Conn& conn) {
  // Every name a market's default account may carry, in the catalogs' languages.
  std::map<std::string, std::string> market_of;
  for (const auto& [mk, nm] : MARKET_NAME) {
    market_of[std::string(nm)] = std::string(mk);
    for (const auto& lang : i18n::codes()) market_of[i18n::t(nm, json::object(), lang)] = std::string(mk);
  }
  std::map<int64_t, std::string> out;
  for (const auto& r : conn.all("SELECT id, name FROM inv_accounts")) {
    std::string n = r.str("name");
    auto it = market_of.find(n);
    out[r.integer("id")] = it != market_of.end() ? market_name(it->second) : n;
  }
  return out;
}

std::optional<std::vector<std::pair<int64_t, double>>> read_split(std::string_view v) {
  if (v.empty()) return std::nullopt;
  json j;
  try {
    j = json::parse(v);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  std::vector<std::pair<int64_t, double>> out;
  for (const auto& [k, val] : j.items()) {
    if (k.empty() || k.size() > 18 || !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    double share;
    if (val.is_number()) {
      share = val.get<double>();
    } else if (val.is_string()) {
      try {
        size_t used = 0;
        share = std::stod(val.get<std::string>(), &used);
        if (used != val.get<std::string>().size()) continue;
      } catch (const std::exception&) {
        continue;
      }
    } else {
      continue;
    }
    if (std::isfinite(share) && share > 0) out.emplace_back(std::stoll(k), share);
  }
  return out;
}

void remember(db::Conn& conn, std::string_view market, std::optional<int64_t> account_id) {
  json last = json::object();
  if (auto v = db::get_setting(conn, "inv_last")) {
    try {
      json j = json::parse(*v);
      if (j.is_object()) last = j;
    } catch (const json::exception&) {
    }
  }
  json want = account_id ? json(*account_id) : json(nullptr);
  std::string mk(market);
  if (last.contains(mk) && last[mk] == want) return;
  last[mk] = want;
  db::set_setting(conn, "inv_last", last);
}

bool suits(db::Conn& conn, int64_t account_id, std::string_view market) {
  auto acc = conn.one("SELECT market_hint FROM inv_accounts WHERE id=?", {account_id});
  if (!acc) return false;
  std::set<std::string> markets;
  conn.each("SELECT DISTINCT market FROM trades WHERE account_id=?", {account_id},
            [&](const db::Row& r) { markets.insert(r.str("market")); });
  std::string hint = acc->str("market_hint");
  if (markets.empty() && hint.empty()) return true;
  return markets.count(std::string(market)) || hint == market;
}

std::vector<std::pair<std::optional<int64_t>, double>> Payouts::shares(std::string_view market,
                                                                       std::string_view ticker,
                                                                       std::string_view day, const json& split) {
  using Out = std::vector<std::pair<std::optional<int64_t>, double>>;
  if (split.is_string()) {
    if (auto s = read_split(split.get<std::string>()); s && !s->empty()) {
      double total = 0.0;
      for (const auto& [id, w] : *s) total += w;
      Out out;
      for (const auto& [id, w] : *s) out.emplace_back(id, w / total);
      return out;
    }
  }
  auto key = std::make_pair(std::string(market), std::string(ticker));
  auto it = trades_.find(key);
  if (it == trades_.end())
    it = trades_.emplace(key, calc::effective_trades(conn_, market, std::nullopt, std::string(ticker))).first;
  std::set<std::optional<int64_t>> accounts;
  for (const auto& t : it->second)
    accounts.insert(t["account_id"].is_number_integer() ? std::optional<int64_t>(t["account_id"].get<int64_t>())
                                                        : std::nullopt);
  if (accounts.size() == 1) return Out{{*accounts.begin(), 1.0}};
  std::map<std::optional<int64_t>, double> held;
  std::string d(day.substr(0, 10));
  for (const auto& t : it->second) {
    if (t["date"].get<std::string>().substr(0, 10) > d) continue;
    held[t["account_id"].is_number_integer() ? std::optional<int64_t>(t["account_id"].get<int64_t>())
                                             : std::nullopt] += t["qty"].get<double>();
  }
  double total = 0.0;
  for (const auto& [a, q] : held)
    if (q > 1e-09) total += q;
  if (total > 0) {
    Out out;
    for (const auto& [a, q] : held)
      if (q > 1e-09) out.emplace_back(a, q / total);
    return out;
  }
  if (!defaults_) defaults_ = defaults(conn_);
  auto dit = defaults_->find(std::string(market));
  return Out{{dit == defaults_->end() ? std::nullopt : std::optional<int64_t>(dit->second), 1.0}};
}

}  // namespace invacct
