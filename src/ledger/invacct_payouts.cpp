// Sharing a payout among the investment accounts that held its asset.
#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "valuation/calc_util.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace invacct {

using json = db::json;

namespace {

std::optional<int64_t> whole(std::string_view k) {
  std::string_view s = i18n::strip(k);
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (s.size() == i || s.size() - i > 18 ||
      !std::all_of(s.begin() + i, s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(std::string(s));
}

std::optional<double> share_of(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return checks::decimal(v.get<std::string>());
  return std::nullopt;
}

AccountKey account_of(const json& t) {
  const json& a = t["account_id"];
  return a.is_number_integer() ? AccountKey(a.get<int64_t>()) : std::nullopt;
}

// What each account held of the trades dated on or before `day` (all when
// empty), accounts in the order of their first counted trade, above 1e-9 only.
PerAccount held_by(const std::vector<json>& trades, std::string_view day, std::optional<int64_t> exclude = {}) {
  PerAccount sums;
  for (const auto& t : trades) {
    if (exclude && t["id"].get<int64_t>() == *exclude) continue;
    if (!day.empty() && t["date"].get<std::string>().substr(0, 10) > day) continue;
    AccountKey a = account_of(t);
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& p) { return p.first == a; });
    if (it == sums.end()) sums.emplace_back(a, t["qty"].get<double>());
    else it->second += t["qty"].get<double>();
  }
  std::erase_if(sums, [](const auto& p) { return !(p.second > 1e-9); });
  return sums;
}

}  // namespace

size_t PerAccount::count(const AccountKey& a) const {
  return std::any_of(begin(), end(), [&](const auto& p) { return p.first == a; }) ? 1 : 0;
}

double PerAccount::of(const AccountKey& a) const {
  for (const auto& [k, v] : *this)
    if (k == a) return v;
  return 0.0;
}

PerAccount held_in(db::Conn& conn, std::string_view market, std::string_view ticker,
                   std::optional<int64_t> exclude_trade, std::optional<std::string> before) {
  auto trades = calc::effective_trades(conn, market, std::nullopt, std::string(ticker));
  return held_by(trades, before ? std::string_view(*before).substr(0, 10) : std::string_view(), exclude_trade);
}

std::optional<std::vector<std::pair<int64_t, double>>> read_split(std::string_view v) {
  json j;
  try {
    j = json::parse(v.empty() ? std::string_view("null") : v);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  std::vector<std::pair<int64_t, double>> out;
  for (const auto& [k, val] : j.items()) {
    auto id = whole(k);
    auto share = share_of(val);
    if (!id || !share || !std::isfinite(*share) || !(*share > 0)) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == *id; });
    if (it != out.end()) it->second = *share;
    else out.emplace_back(*id, *share);
  }
  double total = 0.0;
  for (const auto& p : out) total += p.second;
  if (!(total > 0)) return std::nullopt;
  for (auto& p : out) p.second /= total;
  return out;
}

json split_text(db::Conn& conn, const json& v) {
  if (!db::given(v)) return nullptr;
  auto s = read_split(v.is_string() ? v.get<std::string>() : v.dump());
  if (!s) throw checks::Refusal(i18n::t("Give at least one account a share above zero"));
  json out = json::object();
  for (const auto& [id, share] : *s) {
    if (!conn.one("SELECT 1 FROM inv_accounts WHERE id=?", {id}))
      throw checks::Refusal(i18n::t("Choose your own investment accounts"));
    out[std::to_string(id)] = numfmt::round_half_even(share, 6);
  }
  return db::json_text(out);
}

Payouts::Payouts(db::Conn& conn) : conn_(conn), defaults_(defaults(conn)) {}

Payouts::Payouts(db::Conn& conn, const std::set<std::pair<std::string, std::string>>& assets)
    : conn_(conn), defaults_(defaults(conn)), only_(true) {
  // Each asset's own trades through its index: no pass over whole markets.
  for (const auto& k : assets) {
    Track& tr = tracks_.try_emplace(k, Track{{}, {PerAccount{}}, {}}).first->second;
    for (const auto& t : calc::effective_trades(conn, k.first, std::nullopt, k.second))
      step(tr, t["date"].get<std::string>(), account_of(t), t["qty"].get<double>());
  }
}

void Payouts::step(Track& tr, std::string_view date, const AccountKey& account, double qty) {
  if (account) tr.accounts.insert(*account);
  PerAccount now = tr.after.back();
  auto a = std::find_if(now.begin(), now.end(), [&](const auto& p) { return p.first == account; });
  if (a == now.end()) now.emplace_back(account, qty);
  else a->second += qty;
  tr.days.emplace_back(date.substr(0, 10));
  tr.after.push_back(std::move(now));
}

std::vector<std::pair<AccountKey, double>> Payouts::shares(std::string_view market, std::string_view ticker,
                                                          std::string_view day, const json& split) {
  using Out = std::vector<std::pair<AccountKey, double>>;
  if (split.is_string()) {
    if (auto s = read_split(split.get<std::string>())) return Out(s->begin(), s->end());
  }
  const Track& tr = track(market, ticker);
  if (tr.accounts.size() == 1) return Out{{*tr.accounts.begin(), 1.0}};
  const std::string_view upto = day.substr(0, 10);
  // Trades come in date order, so those on or before the day lead.
  const size_t n = upto.empty() ? tr.days.size()
                                : static_cast<size_t>(std::upper_bound(tr.days.begin(), tr.days.end(), upto) -
                                                      tr.days.begin());
  PerAccount held = tr.after[n];
  std::erase_if(held, [](const auto& p) { return !(p.second > 1e-9); });
  double total = 0.0;
  for (const auto& p : held) total += p.second;
  if (!(total > 0)) {
    auto d = defaults_.find(std::string(market));
    return Out{{d == defaults_.end() ? AccountKey() : AccountKey(d->second), 1.0}};
  }
  Out out;
  for (const auto& [a, q] : held) out.emplace_back(a, q / total);
  return out;
}

const Payouts::Track& Payouts::track(std::string_view market, std::string_view ticker) {
  static const Track none{{}, {PerAccount{}}, {}};
  if (!only_ && !read_.contains(market)) {
    read_.emplace(market);
    const auto trades = calc::detail::eff_trades_shared(conn_, market);
    for (const auto& t : *trades) {
      auto [it, made] = tracks_.try_emplace({std::string(market), t.ticker});
      if (made) it->second.after.emplace_back();
      step(it->second, t.date, t.account, t.qty);
    }
  }
  auto it = tracks_.find(std::make_pair(std::string(market), std::string(ticker)));
  return it == tracks_.end() ? none : it->second;
}

json payout_split(db::Conn& conn, int64_t dividend_id) {
  auto row = conn.one("SELECT market, ticker, pay_date, split FROM dividends WHERE id=?", {dividend_id});
  if (!row) throw checks::Refusal(i18n::t("Entry not found"));
  std::string mk = row->str("market"), tk = row->str("ticker"), pay = row->str("pay_date").substr(0, 10);
  PerAccount held = held_in(conn, mk, tk, std::nullopt, pay.empty() ? std::nullopt : std::optional(pay));
  const json& split = (*row)["split"];
  auto shares = Payouts(conn).shares(mk, tk, pay, split);
  auto shown_names = names(conn);
  std::vector<int64_t> listed;
  for (const auto& [a, s] : shares)
    if (a) listed.push_back(*a);
  for (const auto& [a, q] : held)
    if (a && std::find(listed.begin(), listed.end(), *a) == listed.end()) listed.push_back(*a);
  json accounts = json::array();
  for (int64_t id : listed) {
    double share = 0.0;
    for (const auto& [a, s] : shares)
      if (a == id) share = s;
    auto n = shown_names.find(id);
    accounts.push_back(
        {{"id", id}, {"name", n == shown_names.end() ? "?" : n->second}, {"share", share}, {"held", held.of(id)}});
  }
  bool typed = split.is_string() && read_split(split.get<std::string>()).has_value();
  return {{"typed", typed}, {"accounts", accounts}};
}

json set_payout_split(db::Conn& conn, int64_t dividend_id, const json& split) {
  if (!conn.one("SELECT 1 FROM dividends WHERE id=?", {dividend_id}))
    throw checks::Refusal(i18n::t("Entry not found"));
  // A map is written as JSON text and read back; any text is read as JSON text.
  json stored = db::given(split) ? split_text(conn, split.is_string() ? json(split.dump()) : split) : json(nullptr);
  ledger::detail::write_block(conn, [&] {
    conn.execute("UPDATE dividends SET split=? WHERE id=?", {stored, dividend_id});
  });
  return payout_split(conn, dividend_id);
}

}  // namespace invacct
