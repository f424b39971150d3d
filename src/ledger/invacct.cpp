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

namespace {
// Earlier names of a market's default account, still taken as its name.
const std::map<std::string_view, std::vector<std::string_view>> FORMER = {{"TR", {"TR stocks", "TR hisseleri"}}};
}  // namespace

std::set<std::string> default_names(std::string_view market) {
  std::set<std::string> out;
  std::string_view en = accounts::lookup(MARKET_NAME, market);
  if (en.empty()) return out;
  out.emplace(en);
  for (const auto& lang : i18n::codes()) out.insert(i18n::t(en, json::object(), lang));
  if (auto it = FORMER.find(market); it != FORMER.end())
    for (auto n : it->second) out.emplace(n);
  return out;
}

std::string shown(std::string_view name, std::string_view market) {
  if (default_names(market).count(std::string(name))) return i18n::t(accounts::lookup(MARKET_NAME, market));
  return std::string(name);
}

std::map<int64_t, std::string> names(db::Conn& conn) {
  std::map<int64_t, std::string> out;
  for (const auto& r : conn.all("SELECT id, name, market_hint FROM inv_accounts"))
    out[r.integer("id")] = shown(r.str("name"), r.str("market_hint"));
  return out;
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
  // The planner cannot tell that unplaced trades are few and would walk the
  // market index through every trade at each start; storage preparation
  // always makes the account index.
  for (const auto& r : conn.all("SELECT DISTINCT market FROM trades INDEXED BY trades_account WHERE account_id IS NULL"))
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

}  // namespace invacct
