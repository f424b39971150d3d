// Holdings page: the holdings table with what other modules know about each
// row, and the list of positions sold.
#include <set>

#include "analysis/holding.hpp"
#include "analysis/soldprofile.hpp"
#include "bonds/bonds.hpp"
#include "http/server.hpp"
#include "ledger/accounts.hpp"
#include "ledger/invacct.hpp"
#include "markets/history.hpp"
#include "money/deposits.hpp"
#include "money/metals.hpp"
#include "money/staking.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "text/numfmt.hpp"
#include "valuation/calc.hpp"

namespace server {

namespace {

bool is_str(const json& row, const char* key, std::string_view want) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

std::string str_of(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True when some market's cash for trades is paid by an account of kind `bb`.
bool pays_from(db::Conn& c, std::string_view bb) {
  for (const auto& [market, choice] : accounts::pays(c))
    if (choice.payer && choice.payer->str("bucket") == bb) return true;
  return false;
}

bool interest_ok(std::string_view bb) {
  return accounts::kind_group(bb) == "CASH" && accounts::TYPES.contains(bb) &&
         !accounts::among(accounts::RETIRE, bb);
}

// Keys of account rows: what follows trades, the sale-cash rule and whether
// interest can be set up.
void add_account_keys(db::Conn& c, json& rows) {
  const auto links = accounts::link_info(c);
  // A later record of the same account replaces an earlier one.
  std::map<int64_t, json> interest;
  for (auto& d : deposits::status(c)) {
    const int64_t id = d["account_id"].get<int64_t>();
    interest[id] = std::move(d);
  }
  const auto kept = accounts::kept_keys(c);
  for (auto& r : rows) {
    if (!is_str(r, "kind", "balance")) continue;
    const int64_t id = r.value("id", int64_t{0});
    const std::string bb = str_of(r, "balance_bucket");
    auto li = links.find(id);
    if (li != links.end()) r["follows"] = li->second;
    if (kept.count(accounts::FlowKey{id})) r["kept"] = true;
    if ((bb == "TR_CASH" || bb == "US_CASH") && accounts::others(c, bb) > 1)
      r["settle"] = json{{"here", li != links.end()}, {"active", pays_from(c, bb)}};
    auto ii = interest.find(id);
    if (ii != interest.end()) r["interest"] = ii->second;
    r["interest_ok"] = interest_ok(bb);
  }
}

// The day's change of positions and metal accounts, and each position's
// closes of the last 90 days.
void add_moves(db::Conn& c, json& rows) {
  const auto sparks = history::sparks(c);
  const metals::Quotes mq = metals::metal_quotes(c);
  for (auto& r : rows) {
    if (!is_str(r, "kind", "stock")) {
      const std::string bb = str_of(r, "balance_bucket");
      if (!bb.empty() && accounts::among(metals::ALL, bb)) {
        auto d = metals::day_change(c, bb, mq);
        r["day_pct"] = d ? json(*d) : json(nullptr);
      }
      continue;
    }
    auto d = history::holding_day_change(c, r);
    r["day_pct"] = d ? json(*d) : json(nullptr);
    json spark = json::array();
    auto it = sparks.find({str_of(r, "market"), str_of(r, "ticker")});
    if (it != sparks.end() && it->second.size() > 1)
      for (double v : it->second) spark.push_back(numfmt::round_half_even(v, 6));
    r["spark"] = std::move(spark);
  }
}

Result get_holdings(db::Conn& c, const std::string&, const Query&, const Match&) {
  // The shared table is never changed: the answer is a copy, rows one level deep.
  const auto shared = calc::holdings(c);
  json out = shared->to_json();
  json& rows = out["rows"];

  std::set<std::string, std::less<>> staked;
  for (const auto& s : staking::listing(c)) staked.insert(s["ticker"].get<std::string>());
  for (auto& r : rows) {
    if (is_str(r, "market", "EB")) {
      json a = bonds::analytics(c, str_of(r, "ticker"));
      a.erase("bond");
      r["analytics"] = std::move(a);
    }
    if (is_str(r, "market", "CR")) r["staking"] = staked.count(str_of(r, "ticker")) > 0;
  }
  add_account_keys(c, rows);
  add_moves(c, rows);

  // The then-values are shared per data version: their entries are copied in.
  const auto then = holding::then_values(c);
  for (auto& r : rows) {
    std::pair<std::string, std::string> key;
    if (is_str(r, "kind", "stock") && r.contains("price") && !r["price"].is_null())
      key = {str_of(r, "market"), str_of(r, "ticker")};
    else if (is_str(r, "kind", "balance") && r.contains("id") && r["id"].is_number_integer())
      key = {"METAL", std::to_string(r["id"].get<int64_t>())};
    else
      continue;
    auto ti = then->rows.find(key);
    if (ti != then->rows.end()) r["then"] = ti->second;
  }
  out["summary_then"] = then->summary;

  auto by = invacct::by_account(c);
  out["by_account"] = by ? *by : json(nullptr);
  out["has_debts"] = c.one("SELECT 1 FROM debts LIMIT 1").has_value();
  out["sold_count"] = calc::sold(c).size();
  return out;
}
VORN_HANDLER(get_holdings);

Result get_sold(db::Conn& c, const std::string&, const Query&, const Match&) {
  json rows = calc::sold(c);
  const json since = soldprofile::since(c, rows);
  for (auto& r : rows) {
    auto it = since.find(r["market"].get<std::string>() + "/" + r["ticker"].get<std::string>());
    const bool known = it != since.end() && it->is_object();
    r["would"] = known ? (*it)["would"] : json(nullptr);
    r["since"] = known ? (*it)["pct"] : json(nullptr);
  }
  json out = {{"rows", std::move(rows)}};
  out["profile"] = soldprofile::periods(c);
  return out;
}
VORN_HANDLER(get_sold);

}  // namespace

json logo_base() {
  std::string url = providers::server().url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!url.empty() && url == prices::server_url()) return url + "/v1/logo/";
  return nullptr;
}

}  // namespace server
