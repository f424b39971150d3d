#include "ledger/invacct.hpp"

#include <algorithm>
#include <vector>

#include "ledger/accounts.hpp"
#include "core/checks.hpp"
#include "text/i18n.hpp"

namespace invacct {

namespace {

std::string market_name(const std::string& market) {
  for (const auto& m : MARKET_NAME)
    if (m.market == market) return i18n::t(m.name);
  return market;
}

}  // namespace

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

}  // namespace invacct
