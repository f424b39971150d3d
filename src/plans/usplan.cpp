#include "plans/usplan.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/cache.hpp"
#include "plans/retire.hpp"
#include "text/numfmt.hpp"
#include "valuation/calc.hpp"

namespace usplan {

namespace {

using db::json;

bool account_key(const std::string& k) {
  return std::find(retire::US_PLAN_KEYS.begin(), retire::US_PLAN_KEYS.end(), k) != retire::US_PLAN_KEYS.end();
}

json member(const json& o, const char* k) { return o.is_object() && o.contains(k) ? o[k] : json(nullptr); }

// The plan account's ledger sum, up to and including `day` when one is given.
double ledger(db::Conn& conn, int64_t account_id, const std::string& day = {}) {
  if (day.empty())
    return conn.scalar("SELECT COALESCE(SUM(amount),0) FROM account_tx WHERE account_id=?", {account_id}).get<double>();
  return conn.scalar("SELECT COALESCE(SUM(amount),0) FROM account_tx WHERE account_id=? AND date<=?", {account_id, day})
      .get<double>();
}

Setups read_setups(db::Conn& conn) {
  Setups out;
  for (const auto& [id, rec] : retire::records(conn, "US"))
    if (auto s = setup_of(rec)) out[id] = live_cash(conn, id, *s);
  return out;
}
const auto SETUPS = cache::memo("usplan.all_setups", &read_setups);

}  // namespace

std::shared_ptr<const Setups> all_setups(db::Conn& conn) { return SETUPS(conn); }

json live_cash(db::Conn& conn, int64_t account_id, const json& s) {
  const json funds = member(s, "funds");
  if (!funds.is_array() || funds.empty()) return s;
  const json cb = member(s, "cash_base");
  const json sd = member(s, "stmt_date");
  // Without a statement day every entry is in the base, so nothing moves.
  const double base = cb.is_number() ? cb.get<double>()
                      : sd.is_string()  ? ledger(conn, account_id, sd.get<std::string>())
                                        : ledger(conn, account_id);
  const double d = ledger(conn, account_id) - base;
  if (std::fabs(d) < 0.005) return s;
  json copy = funds;
  bool found = false;
  for (auto& f : copy)
    if (!found && db::given(member(f, "cash"))) {
      const json v = member(f, "value");
      f["value"] = numfmt::round_half_even((v.is_number() ? v.get<double>() : 0.0) + d, 2);
      found = true;
    }
  if (!found) copy.push_back({{"name", CASH_FUND}, {"value", numfmt::round_half_even(d, 2)}, {"cash", true}});
  json out = s;
  out["funds"] = std::move(copy);
  return out;
}

Invested invested(db::Conn& conn, const json& setup) {
  Invested out;
  const json funds = member(setup, "funds");
  if (!funds.is_array() || funds.empty()) return out;
  const auto prices = calc::quotes(conn, "US");
  double total = 0.0;
  bool known = true;
  for (const json& f : funds) {
    json fund = f.is_object() ? f : json::object();
    std::string tk = member(fund, "ticker").is_string() ? fund["ticker"].get<std::string>() : "";
    for (auto& c : tk) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    json price = nullptr, now = nullptr;
    if (!tk.empty()) {
      auto it = prices.find(tk);
      if (it != prices.end() && it->second.is_number()) price = it->second;
      const json shares = member(fund, "shares");
      if (price.is_number() && shares.is_number()) now = price.get<double>() * shares.get<double>();
    } else if (member(fund, "value").is_number()) {
      now = fund["value"];
    }
    fund["price"] = price;
    fund["value_now"] = now;
    if (now.is_number()) total += now.get<double>();
    else known = false;
    out.funds.push_back(std::move(fund));
  }
  if (known) out.total = total;
  return out;
}

std::optional<json> setup_of(const std::optional<json>& record) {
  if (!record || !record->is_object() || record->empty() || member(*record, "country") != "US")
    return std::nullopt;
  json data = member(*record, "data");
  json s = json::object();
  if (data.is_object())
    for (const auto& [k, v] : data.items())
      if (!account_key(k)) s[k] = v;
  if (s.empty()) return std::nullopt;
  return s;
}

void write(db::Conn& conn, int64_t account_id, const std::optional<json>& s) {
  auto r = retire::get(conn, account_id);
  // A plan without a record has no kind of its own yet.
  json rec = r ? *r : json{{"kind", "OTHER"}, {"holder", nullptr}, {"data", json::object()}};
  json data = s ? *s : json::object();
  for (const auto& [k, v] : rec["data"].items())
    if (account_key(k)) data[k] = v;
  json kind = rec["kind"];
  retire::put(conn, account_id, "US", kind.is_string() ? kind.get<std::string>() : "OTHER", rec["holder"], data);
}

void repair(db::Conn& conn) {
  for (const auto& [id, rec] : retire::records(conn, "US")) {
    auto s = setup_of(rec);
    if (!s) continue;
    json funds = member(*s, "funds");
    if (!funds.is_array()) funds = json::array();
    json keep = json::array();
    for (const auto& f : funds) {
      bool stray = member(f, "name") == CASH_FUND && !db::given(member(f, "cash")) && !db::given(member(f, "ticker"));
      if (!stray) keep.push_back(f);
    }
    if (keep.size() == funds.size()) continue;
    (*s)["funds"] = keep;
    if (std::none_of(keep.begin(), keep.end(), [](const json& f) { return db::given(member(f, "cash")); }))
      s->erase("cash_base");
    write(conn, id, s);
  }
}

}  // namespace usplan
