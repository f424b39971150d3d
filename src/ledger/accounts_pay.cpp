// Who pays for each market's trades as Settings and the account window show
// and change it: the names and summary of the choices, the accounts that may
// pay, the preview and the switch, and an account's asset group.
#include <algorithm>
#include <cmath>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "core/checks.hpp"
#include "ledger/invacct.hpp"
#include "text/numfmt.hpp"

namespace accounts {

using namespace util;

namespace {

double round8(double x) { return numfmt::round_half_even(x, 8); }

const PayCur* pay_cur(std::string_view market) {
  for (const auto& pc : PAY_CUR)
    if (pc.market == market) return &pc;
  return nullptr;
}

std::vector<std::string> pay_curs(std::string_view market) {
  std::vector<std::string> out;
  if (const PayCur* pc = pay_cur(market))
    for (auto c : pc->curs)
      if (!c.empty()) out.emplace_back(c);
  return out;
}

std::string or_list(const std::vector<std::string>& xs) {
  std::string out;
  for (size_t i = 0; i < xs.size(); ++i) out += (i ? i18n::t(" or ") : "") + xs[i];
  return out;
}

std::string market_name(std::string_view market) { return i18n::t(lookup(MARKET_NAME, market)); }

// The market's code from a request value; refuses one that is not a market.
std::string market_of(const json& v) {
  std::string m = text(v);
  if (m.empty() || link_kind(m).empty()) refuse(i18n::t("Unknown market"));
  return m;
}

// A day typed for a choice: its first ten characters read as a date. The
// date reader's own refusal passes on.
std::string choice_day(const json& since) {
  return checks::iso(checks::day(first_chars(text_of(since), 10)));
}

const Choice* find(const Pays& p, std::string_view k) {
  for (const auto& [key, c] : p)
    if (key == k) return &c;
  return nullptr;
}

json listed(const std::vector<db::Row>& rows, bool shown) {
  json out = json::array();
  for (const auto& r : rows)
    out.push_back({{"id", r["id"]},
                   {"label", shown ? shown_label(r.str("bucket"), r.str("label")) : r.str("label")},
                   {"currency", r["currency"]}});
  return out;
}

std::optional<db::Row> account_by(db::Conn& conn, const json& account_id) {
  json v = account_id.is_string() ? json(strip(account_id.get<std::string>())) : account_id;
  auto id = stored_id(v);
  if (!id) return std::nullopt;
  return conn.one("SELECT * FROM balances WHERE id=?", {*id});
}

std::string default_group(std::string_view bucket) {
  std::string_view d = lookup(DEFAULT_GROUP, bucket);
  return d.empty() ? "cash" : std::string(d);
}

}  // namespace

// ---- Names and summary of the choices -----------------------------------------------

std::string pay_name(db::Conn& conn, std::string_view k) {
  std::string_view m = lookup(MARKET_NAME, k);
  if (!m.empty()) return i18n::t(m);
  if (k.size() < 2 || !digits_only(std::string(k.substr(1)))) return std::string(k);
  int64_t id = 0;
  try {
    id = std::stoll(std::string(k.substr(1)));
  } catch (const std::out_of_range&) {
    return std::string(k);
  }
  auto names = invacct::names(conn);
  auto it = names.find(id);
  if (it == names.end() || it->second.empty()) return i18n::t("an investment account");
  return it->second;
}

std::map<int64_t, json> link_info(db::Conn& conn) {
  std::map<int64_t, json> out;
  for (const auto& [k, c] : pays(conn)) {
    if (!c.payer) continue;
    auto [it, fresh] = out.try_emplace(c.payer->integer("id"), json{{"markets", json::array()}, {"since", c.since}});
    it->second["markets"].push_back(pay_name(conn, k));
    if (c.since < it->second["since"].get<std::string>()) it->second["since"] = c.since;
  }
  return out;
}

int64_t others(db::Conn& conn, std::string_view typ) {
  return conn.scalar("SELECT COUNT(*) FROM balances WHERE bucket=?", {std::string(typ)}).get<int64_t>();
}

// ---- Switching a market's trade cash ---------------------------------------------------

std::vector<db::Row> candidates(db::Conn& conn, std::string_view market) {
  std::vector<db::Row> out;
  const auto curs = pay_curs(market);
  const std::string_view grp = lookup(MKT_GROUP, market);
  for (auto& r : conn.all("SELECT * FROM balances ORDER BY id")) {
    const std::string bucket = r.str("bucket");
    if (!linkable(bucket)) continue;
    if (std::find(curs.begin(), curs.end(), r.str("currency")) == curs.end()) continue;
    if (among(BROKER, bucket) || group_of(r) == grp) out.push_back(std::move(r));
  }
  return out;
}

db::Row payer_for(db::Conn& conn, std::string_view market, const json& account_id) {
  std::optional<db::Row> row;
  if (truthy(account_id)) {
    std::string s = text_of(account_id);
    if (digits_only(s)) row = account_by(conn, json(s));
  }
  if (!row) refuse(i18n::t("This account no longer exists"));
  for (const auto& c : candidates(conn, market))
    if (c.integer("id") == row->integer("id")) return *row;
  refuse(i18n::t("{label} cannot pay for {v1}: link it to {v2} first, in {v3}",
                 {{"label", row->str("label")},
                  {"v1", market_name(market)},
                  {"v2", i18n::t(lookup(LINK_GROUPS, lookup(MKT_GROUP, market)))},
                  {"v3", or_list(pay_curs(market))}}));
}

json follow_preview(db::Conn& conn, const json& market_v, const json& since, const json& account_id) {
  const std::string market = market_of(market_v);
  const std::string_view typ = link_kind(market);
  const Pays cur = pays(conn);
  WhatIf nw;
  for (const auto& [k, c] : cur)
    if (k != market) nw.emplace_back(k, c);
  const Choice* was_c = find(cur, market);
  std::optional<db::Row> acc;
  if (truthy(account_id)) acc = payer_for(conn, market, account_id);
  else if (was_c) acc = was_c->payer;
  else acc = linked_account(conn, typ);
  std::optional<std::string> day;
  if (truthy(since)) {
    day = choice_day(since);
    nw.emplace_back(market, Choice{*day, acc});
  }
  const FlowKey k = flow_key(market, acc);
  auto entry = [&](const WhatIf& f) {
    Totals t = flow_totals(conn, std::nullopt, &f);
    auto it = t.find(k);
    return it == t.end() ? std::pair<double, int64_t>{0.0, 0} : it->second;
  };
  const auto after_t = entry(nw);
  double own = 0.0;
  if (acc) own = conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=?", {(*acc)["id"]}).get<double>();
  const double now_ = acc && (*acc)["amount"].is_number() ? (*acc)["amount"].get<double>() : 0.0;
  const double after = own + after_t.first;
  std::pair<double, int64_t> mine{0.0, 0};
  if (day) mine = entry(WhatIf{{market, Choice{*day, acc}}});
  const std::optional<db::Row>& was = was_c ? was_c->payer : std::nullopt;
  json was_label = nullptr;
  if (was && acc && was->integer("id") != acc->integer("id")) was_label = was->str("label");
  return {{"market", market},
          {"name", market_name(market)},
          {"since", day ? json(*day) : json(nullptr)},
          {"account", acc ? acc->str("label") : default_name(typ)},
          {"account_id", acc ? (*acc)["id"] : json(nullptr)},
          {"currency", payer_currency(market, acc)},
          {"creates", !acc && day.has_value()},
          {"entries", mine.second},
          {"moved", mine.first},
          {"change", round8(after - now_)},
          {"balance_now", round8(now_)},
          {"balance_after", round8(after)},
          {"was", was_label},
          {"accounts", listed(candidates(conn, market), false)}};
}

json set_pay(db::Conn& conn, const json& market_v, const json& account_id, const json& since) {
  const std::string market = market_of(market_v);
  const std::string_view typ = link_kind(market);
  return in_tx(conn, [&] {
    json p = materialized(conn);
    std::optional<db::Row> acc;
    if (!truthy(since)) {
      p.erase(market);
    } else {
      std::string day = choice_day(since);
      acc = truthy(account_id) ? std::optional(payer_for(conn, market, account_id)) : linked_account(conn, typ);
      p[market] = {{"account", acc ? (*acc)["id"] : json(nullptr)}, {"since", day}};
    }
    save_pay(conn, p);
    settle(conn);
    json out = {{"ok", true}, {"market", market}, {"on", p.contains(market)}};
    if (p.contains(market)) {
      out["account"] = acc ? shown_label(acc->str("bucket"), acc->str("label")) : default_name(typ);
      out["since"] = p[market]["since"];
    }
    return out;
  });
}

json pay_rows(db::Conn& conn) {
  const Pays P = pays(conn);
  std::set<std::string> held;
  for (const auto& r : conn.all("SELECT DISTINCT market FROM trades")) held.insert(r.str("market"));
  json out = json::array();
  for (std::string_view market : {"TR", "US", "FN", "EB", "CR"}) {
    const std::string m(market);
    const Choice* c = find(P, m);
    auto cands = candidates(conn, m);
    std::optional<db::Row> d;
    if (c && c->payer) d = c->payer;
    else if (!cands.empty()) d = cands.front();
    else d = linked_account(conn, link_kind(m));
    const std::string_view grp = lookup(MKT_GROUP, m);
    out.push_back({{"market", m},
                   {"name", market_name(m)},
                   {"group", grp},
                   {"group_name", i18n::t(lookup(LINK_GROUPS, grp))},
                   {"currencies", pay_curs(m)},
                   {"on", c != nullptr},
                   {"since", c ? json(c->since) : json(nullptr)},
                   {"held", held.count(m) > 0},
                   {"account_id", d ? (*d)["id"] : json(nullptr)},
                   {"account", d ? shown_label(d->str("bucket"), d->str("label")) : default_name(link_kind(m))},
                   {"made", !d},
                   {"accounts", listed(cands, true)}});
  }
  return out;
}

// ---- An account's asset group -------------------------------------------------------------

json set_group(db::Conn& conn, const json& account_id, const json& group, const json& pay, const json& since) {
  auto row = account_by(conn, account_id);
  if (!row) refuse(i18n::t("This account no longer exists"));
  const int64_t id = row->integer("id");
  const std::string bucket = row->str("bucket");
  if (!linkable(bucket)) refuse(i18n::t("Only a cash or deposit account can count in an asset group"));
  const std::string g = blank(group) ? "cash" : text(group);
  if (g != "cash" && lookup(LINK_GROUPS, g).empty()) refuse(i18n::t("Choose one of the asset groups"));
  const std::string mk(lookup(GROUP_MKT, g));

  return in_tx(conn, [&] {
    conn.execute("UPDATE balances SET grp=? WHERE id=?", {g == default_group(bucket) ? json(nullptr) : json(g), id});
    json p = materialized(conn);
    const std::string before = db::json_text(nlohmann::json(p));
    std::set<std::string> ok;
    for (const auto& l : LINK)
      for (const auto& c : candidates(conn, l.market))
        if (c.integer("id") == id) ok.emplace(l.market);
    auto names_this = [&](const json& c) { return c["account"].is_number() && c["account"].get<int64_t>() == id; };
    json kept = json::object();
    for (const auto& [k, c] : p.items())
      if (link_kind(k).empty() || !names_this(c) || ok.count(k)) kept[k] = c;
    p = std::move(kept);
    if (!pay.is_null() && !mk.empty()) {
      if (truthy(pay)) {
        if (!ok.count(mk))
          refuse(i18n::t("Trades in {v1} are paid in {v2}; this account is in {currency}",
                         {{"v1", i18n::t(lookup(LINK_GROUPS, g))},
                          {"v2", or_list(pay_curs(mk))},
                          {"currency", cur_word(row->str("currency"))}}));
        p[mk] = {{"account", id}, {"since", blank(since) ? today() : choice_day(since)}};
      } else if (p.contains(mk) && names_this(p[mk])) {
        p.erase(mk);
      }
    }
    const bool stored = conn.one("SELECT 1 FROM settings WHERE key='cash_pay'").has_value();
    if (db::json_text(nlohmann::json(p)) != before || (!stored && !p.empty())) save_pay(conn, p);
    settle(conn);
    json names = json::array();
    for (const auto& [k, c] : p.items())
      if (names_this(c)) names.push_back(pay_name(conn, k));
    return json{{"ok", true}, {"group", g}, {"pays", names}};
  });
}

json group_info(db::Conn& conn, const json& account_id) {
  auto row = account_by(conn, account_id);
  if (!row) refuse(i18n::t("This account no longer exists"));
  const int64_t id = row->integer("id");
  const std::string bucket = row->str("bucket");
  if (!linkable(bucket)) return {{"linkable", false}};
  const Pays P = pays(conn);
  const std::string currency = row->str("currency");
  auto is_this = [&](const std::optional<db::Row>& a) { return a && a->integer("id") == id; };
  json groups = json::array();
  for (const auto& [g, name] : LINK_GROUPS) {
    const std::string m(lookup(GROUP_MKT, g));
    const Choice* c = find(P, m);
    const auto curs = pay_curs(m);
    groups.push_back({{"id", g},
                      {"name", i18n::t(name)},
                      {"market", m},
                      {"market_name", market_name(m)},
                      {"currencies", curs},
                      {"pay_ok", std::find(curs.begin(), curs.end(), currency) != curs.end()},
                      {"pays", c && is_this(c->payer)},
                      {"since", c ? json(c->since) : json(nullptr)},
                      {"payer", c && c->payer && !is_this(c->payer) ? json(c->payer->str("label")) : json(nullptr)}});
  }
  const std::string own = group_of(*row);
  json also = json::array();
  for (const auto& [k, c] : P)
    if (is_this(c.payer) && std::string(lookup(MKT_GROUP, k)) != own) also.push_back(pay_name(conn, k));
  return {{"linkable", true}, {"group", own}, {"default", default_group(bucket)}, {"currency", currency},
          {"groups", groups}, {"also", also}};
}

}  // namespace accounts
