// The entry preview with the cash account that pays for the trade.
#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"

namespace ledger {

namespace {

std::string text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? "" : v.dump();
}

// The entry's investment account: a typed id of digits, else the market's default.
std::optional<int64_t> entry_account(db::Conn& conn, const json& b, const std::string& market) {
  std::string id = text(b.value("account_id", json()));
  if (accounts::util::digits_only(id) && !id.empty() && id.size() < 19) return std::stoll(id);
  auto d = invacct::defaults(conn);
  auto it = d.find(market);
  if (it == d.end()) return std::nullopt;
  return it->second;
}

}  // namespace

json preview_paid(db::Conn& conn, const json& b, std::optional<int64_t> exclude) {
  json r = preview(conn, b, exclude);
  std::string market = text(b.value("market", json()));
  accounts::Pays P = accounts::pays(conn);
  auto key = accounts::pay_key(conn, P, market, entry_account(conn, b, market));
  if (!key) return r;
  const accounts::Choice* choice = nullptr;
  for (const auto& [k, c] : P)
    if (k == *key) choice = &c;
  if (!choice || choice->since.empty()) return r;
  std::string day = accounts::util::first_chars(text(b.value("date", json())), 10);
  if (day < choice->since) return r;
  if (!r.contains("cash") || !r["cash"].is_number() || r["cash"].get<double>() == 0) return r;
  // A euro Eurobond moves only a euro account, any other asset only a non-euro one.
  bool euro_asset = text(r.value("currency", json())) == "EUR";
  if (euro_asset != (accounts::util::payer_currency(market, choice->payer) == "EUR")) return r;

  const auto& a = choice->payer;
  double own = a ? conn.scalar("SELECT COALESCE(SUM(amount),0) FROM account_tx WHERE account_id=?", {(*a)["id"]})
                       .get<double>()
                 : 0.0;
  auto totals = accounts::flow_totals(conn, exclude);
  auto t = totals.find(accounts::util::flow_key(market, a));
  double other = t == totals.end() ? 0.0 : t->second.first;
  if (a) {
    r["cash_account"] = accounts::shown_label((*a).str("bucket"), (*a).str("label"));
  } else {
    const std::string kind(accounts::link_kind(market));
    r["cash_account"] = accounts::TYPES.find(kind) ? accounts::default_name(kind) : std::string();
  }
  r["cash_after"] = own + other + r["cash"].get<double>();
  return r;
}

}  // namespace ledger
