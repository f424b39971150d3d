#include "analysis/realestate.hpp"

#include <cmath>
#include <set>

#include "analysis/realestate_util.hpp"
#include "core/checks.hpp"
#include "ledger/accounts.hpp"
#include "markets/housing.hpp"
#include "money/currency.hpp"
#include "money/taxhome.hpp"
#include "text/numfmt.hpp"

namespace realestate {

namespace detail {

std::optional<double> num(const json& v, std::string_view what, bool none) {
  if (none && (v.is_null() || (v.is_string() && v.get<std::string>().empty()))) return std::nullopt;
  const double x = *checks::number(v, what);
  if (x < 0) throw checks::Refusal(i18n::t("{what} cannot be below zero", {{"what", i18n::cap(what)}}));
  return x;
}

std::string day(const json& v, std::string_view what) {
  try {
    if (v.is_string()) return checks::iso(checks::day(v.get<std::string>()));
  } catch (const std::exception&) {
  }
  throw checks::Refusal(i18n::t("Enter {what} as a date", {{"what", what}}));
}

bool empty(const json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

std::string text_of(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string today_or(const std::optional<std::string>& today) {
  return today ? *today : checks::iso(checks::today());
}

void must_be_property(db::Conn& conn, int64_t id) {
  if (!conn.one("SELECT 1 FROM balances WHERE id=? AND bucket=?", {id, TYPE}))
    throw checks::Refusal(i18n::t("Account not found"));
}

}  // namespace detail

namespace {

using detail::empty;
using detail::text_of;
using detail::in_one;

// A yes-or-no fact: a JSON boolean or the number 0 or 1; null when empty and
// `none`, else 0. Text is refused, so "false" is never stored as yes.
json flag(const json& v, const char* what, bool none) {
  if (empty(v)) return none ? json(nullptr) : json(0);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number() && (v.get<double>() == 0 || v.get<double>() == 1)) return v.get<double>() == 1 ? 1 : 0;
  throw checks::Refusal(i18n::t("Choose yes or no for {what}", {{"what", i18n::t(what)}}));
}

// One fact as stored, after its check.
json clean(std::string_view k, const json& v, const std::string& today) {
  if (k == "kind") {
    const std::string s = empty(v) ? "home" : text_of(v);
    for (const auto& [code, label] : KINDS)
      if (code == s) return s;
    throw checks::Refusal(i18n::t("Choose what kind of property it is"));
  }
  if (k == "bought" || k == "let_from") {
    if (empty(v)) return nullptr;
    const bool b = k == "bought";
    const std::string d = detail::day(v, b ? i18n::t("the purchase date") : i18n::t("the date it was first let"));
    if (d > today)
      throw checks::Refusal(b ? i18n::t("The purchase date cannot be in the future")
                              : i18n::t("The date cannot be in the future"));
    return d;
  }
  if (k == "area") {
    std::string s(i18n::strip(v.is_null() ? std::string() : text_of(v)));
    s = i18n::head(s, 12);
    return s.empty() ? json(nullptr) : json(s);
  }
  if (k == "rent_day") {
    if (empty(v)) return nullptr;
    long d = 0;
    if (v.is_number()) d = static_cast<long>(std::trunc(v.get<double>()));
    else if (v.is_string()) {
      const std::string s(i18n::strip(v.get<std::string>()));
      size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
      bool digits = i < s.size() && s.size() < 12;
      for (size_t j = i; j < s.size(); ++j) digits = digits && std::isdigit(static_cast<unsigned char>(s[j]));
      d = digits ? std::stol(s) : 0;
    }
    if (d < 1 || d > 28) throw checks::Refusal(i18n::t("Choose a day from 1 to 28"));
    return d;
  }
  if (k == "land_pct") {
    auto x = detail::num(v, i18n::t("the land's share"), true);
    if (x && *x > 100) throw checks::Refusal(i18n::t("The land's share is a percentage from 0 to 100"));
    return x ? json(*x) : json(nullptr);
  }
  if (k == "country") {
    std::string s = v.is_null() ? std::string() : text_of(v);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s.empty()) return nullptr;
    for (auto c : COUNTRIES)
      if (c == s) return s;
    throw checks::Refusal(i18n::t("Choose where the property is"));
  }
  if (k == "cost") {
    auto x = detail::num(v, i18n::t("the purchase price"), true);
    return x ? json(*x) : json(nullptr);
  }
  if (k == "rent") {
    auto x = detail::num(v, i18n::t("the monthly rent"), true);
    return x && *x != 0 ? json(*x) : json(nullptr);
  }
  if (k == "sell_at_fire") return flag(v, i18n::N("selling it at retirement"), false);
  return flag(v, i18n::N("tax withheld by the tenant"), true);  // withheld
}

// The order in which the facts are checked: the first bad one refuses.
constexpr std::array<std::string_view, 11> CHECK_ORDER = {"kind",    "bought", "area",         "rent_day",
                                                          "land_pct", "let_from", "country",    "cost",
                                                          "sell_at_fire", "rent", "withheld"};

json fields(const json& b, const std::string& today) {
  json got = json::object();
  for (auto k : CHECK_ORDER) got[std::string(k)] = clean(k, b.is_object() ? b.value(std::string(k), json()) : json(), today);
  json out = json::object();
  for (auto k : COLS) out[std::string(k)] = got[std::string(k)];
  return out;
}

void save(db::Conn& conn, int64_t id, const json& f) {
  db::Params p = {id};
  for (auto k : COLS) p.push_back(f[std::string(k)]);
  conn.execute(
      "INSERT OR REPLACE INTO properties(account_id, kind, bought, cost, area, sell_at_fire, rent, rent_day, "
      "land_pct, let_from, withheld, country) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
      p);
}

}  // namespace

std::vector<json> debts_today(db::Conn& conn, const calc::FxSnapshot& fx) {
  const std::string today = checks::iso(checks::today());
  std::vector<json> out;
  for (const json& d : debts::rows(conn)) {
    const std::string cur = d.value("currency", json("TRY")).is_string() ? d["currency"].get<std::string>() : "TRY";
    const double now = debts::balance_on(d, today);
    out.push_back({{"id", d["id"]},
                   {"name", d.value("name", json())},
                   {"currency", cur},
                   {"property_id", d.value("property_id", json())},
                   {"now", now},
                   {"now_try", now * calc::rate(fx, cur)}});
  }
  return out;
}

std::map<int64_t, json> details(db::Conn& conn) {
  std::map<int64_t, json> out;
  conn.each("SELECT p.* FROM properties p JOIN balances b ON b.id=p.account_id AND b.bucket=?", {TYPE},
            [&](const db::Row& r) { out[r.integer("account_id")] = r.object(); });
  return out;
}

json facts(db::Conn& conn, const json& p, std::string_view tax_home) {
  const std::string home = tax_home.empty() ? taxhome::get(conn) : std::string(tax_home);
  json first = nullptr;
  if (p.contains("account_id") && p["account_id"].is_number())
    first = conn.scalar("SELECT MIN(date) FROM rents WHERE property_id=?", {p["account_id"]});
  auto get = [&](const char* k) { return p.contains(k) ? p[k] : json(); };
  const json land = get("land_pct"), let = get("let_from"), wh = get("withheld"), ctry = get("country");
  bool withheld;
  if (!wh.is_null()) withheld = wh.is_boolean() ? wh.get<bool>() : wh.is_number() && wh.get<double>() != 0;
  else withheld = get("kind").is_string() && get("kind").get<std::string>() == "shop";
  return json{{"land_pct", land.is_number() ? land : json(LAND_PCT)},
              {"let_from", !empty(let) ? let : first},
              {"withheld", withheld},
              {"country", !empty(ctry) ? ctry : json(home)}};
}

json open_property(db::Conn& conn, const json& b, std::optional<std::string> today_in) {
  const std::string today = detail::today_or(today_in);
  auto field = [&](const char* k) { return b.is_object() ? b.value(k, json()) : json(); };
  const std::string name = accounts::squash(text_of(field("name")), 60);
  if (name.empty()) throw checks::Refusal(i18n::t("Give the property a name, such as its street or town"));
  std::string cur = empty(field("currency")) ? "TRY" : text_of(field("currency"));
  for (auto& c : cur) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool known = false;
  for (auto c : currency::CODES) known = known || c == cur;
  if (!known) throw checks::Refusal(i18n::t("Choose the currency of the account"));
  const double value = *detail::num(field("value"), i18n::t("the value"), false);
  const json f = fields(b, today);
  const std::string date = detail::day(empty(field("date")) ? json(today) : field("date"), i18n::t("the date"));
  if (date > today) throw checks::Refusal(i18n::t("The date cannot be in the future"));
  if (conn.one("SELECT 1 FROM balances WHERE bucket=? AND label=? COLLATE NOCASE", {TYPE, name}))
    throw checks::Refusal(
        i18n::t("You already have an account called {name}. Choose another name.", {{"name", name}}));
  const int64_t id = in_one(conn, [&] {
    const std::string now = checks::stamp();
    conn.execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,0,?)",
                 {TYPE, name, cur, now});
    const int64_t id = conn.last_insert_rowid();
    save(conn, id, f);
    if (value != 0)
      conn.execute(
          "INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind) "
          "VALUES(?,?,?,NULL,'Opening balance',0,?,'opening')",
          {id, date, value, now});
    accounts::sync(conn, id);
    return id;
  });
  return json{{"ok", true}, {"account_id", id}, {"account_type", TYPE}, {"name", name}};
}

json set_details(db::Conn& conn, int64_t account_id, const json& b, std::optional<std::string> today_in) {
  const std::string today = detail::today_or(today_in);
  detail::must_be_property(conn, account_id);
  auto row = conn.one("SELECT * FROM properties WHERE account_id=?", {account_id});
  json stored = row ? row->object() : json::object();
  // Only the facts sent are checked: a stored value this version would
  // refuse (a kind of a later version) never blocks a change of another.
  json sent = json::object();
  for (auto k : CHECK_ORDER)
    if (b.is_object() && b.contains(std::string(k)))
      sent[std::string(k)] = clean(k, b[std::string(k)], today);
  json out = json::object();
  for (auto k : COLS) {
    const std::string key(k);
    if (sent.contains(key)) out[key] = sent[key];
    else if (row) out[key] = stored.value(key, json());
    else out[key] = clean(k, json(), today);
  }
  in_one(conn, [&] {
    save(conn, account_id, out);
    return 0;
  });
  return out;
}

void link_debt(db::Conn& conn, int64_t debt_id, std::optional<int64_t> account_id) {
  if (!conn.one("SELECT 1 FROM debts WHERE id=?", {debt_id})) throw checks::Refusal(i18n::t("Debt not found"));
  if (account_id) detail::must_be_property(conn, *account_id);
  in_one(conn, [&] {
    conn.execute("UPDATE debts SET property_id=? WHERE id=?",
                 {account_id ? json(*account_id) : json(nullptr), debt_id});
    return 0;
  });
}

json rows(db::Conn& conn, const calc::FxSnapshot* fx_in) {
  const calc::FxSnapshot fx = fx_in ? *fx_in : calc::fx(conn);
  const auto facts_of = details(conn);
  const bool count = counted(conn);
  std::map<int64_t, json> linked;
  for (const json& d : debts_today(conn, fx)) {
    const json& p = d["property_id"];
    if (!p.is_number() || p.get<int64_t>() == 0) continue;
    auto& l = linked[p.get<int64_t>()];
    if (l.is_null()) l = json::array();
    l.push_back({{"id", d["id"]}, {"name", d["name"]}, {"now", d["now"]}, {"currency", d["currency"]}, {"now_try", d["now_try"]}});
  }
  const std::string cut = checks::iso(checks::Day(std::chrono::sys_days(checks::today()) - std::chrono::days(365)));
  std::map<int64_t, double> rent12, cost12;
  conn.each("SELECT property_id, SUM(amount) AS s FROM rents WHERE date>? GROUP BY property_id", {cut},
            [&](const db::Row& r) { rent12[r.integer("property_id")] = r.num("s"); });
  conn.each(
      "SELECT property_id, SUM(amount) AS s FROM property_costs WHERE date>? AND kind NOT IN ('improvement','own_rent') "
      "GROUP BY property_id",
      {cut}, [&](const db::Row& r) { cost12[r.integer("property_id")] = r.num("s"); });
  const std::string home = taxhome::get(conn);
  json out = json::array();
  conn.each("SELECT id, label, currency, amount FROM balances WHERE bucket=? ORDER BY id", {TYPE}, [&](const db::Row& a) {
    const int64_t id = a.integer("id");
    const std::string cur = a.str("currency");
    const double rate = calc::rate(fx, cur);
    auto fi = facts_of.find(id);
    const json f = fi == facts_of.end() ? json::object() : fi->second;
    auto get = [&](const char* k) { return f.contains(k) ? f[k] : json(); };
    const std::string kind = get("kind").is_string() && !get("kind").get<std::string>().empty() ? get("kind").get<std::string>() : "home";
    std::string kind_label = i18n::t(KINDS[0].second);
    for (const auto& [c, l] : KINDS)
      if (c == kind) kind_label = i18n::t(l);
    const double value = a.num("amount");
    const json cost = get("cost");
    const bool has_cost = cost.is_number() && cost.get<double>() != 0;
    const json debts = linked.count(id) ? linked[id] : json::array();
    double owed = 0.0;
    for (const auto& d : debts) owed += d["now_try"].get<double>();
    const double r12 = rent12.count(id) ? rent12[id] : 0.0;
    const double c12 = cost12.count(id) ? cost12[id] : 0.0;
    json withf = f;
    withf["account_id"] = id;
    const json saf = get("sell_at_fire");
    out.push_back({{"id", id},
                   {"label", a["label"]},
                   {"currency", cur},
                   {"kind", kind},
                   {"kind_label", kind_label},
                   {"bought", get("bought")},
                   {"cost", cost},
                   {"area", get("area")},
                   {"sell_at_fire", saf.is_number() && saf.get<double>() != 0},
                   {"value", value},
                   {"value_try", value * rate},
                   {"gain", has_cost ? json(value - cost.get<double>()) : json(nullptr)},
                   {"gain_pct", has_cost ? json((value - cost.get<double>()) / cost.get<double>()) : json(nullptr)},
                   {"debts", debts},
                   {"owed_try", owed},
                   {"equity_try", value * rate - owed},
                   {"counted", count},
                   {"rent", get("rent")},
                   {"rent_day", get("rent_day")},
                   {"rent_12m", r12},
                   {"rent_yield", value > 0 && r12 != 0 ? json(r12 / value) : json(nullptr)},
                   {"costs_12m", c12},
                   {"net_12m", r12 - c12},
                   {"land_pct", get("land_pct")},
                   {"let_from", get("let_from")},
                   {"withheld", get("withheld")},
                   {"country", get("country")},
                   {"facts", facts(conn, withf, home)},
                   {"suggest", kind == "home" ? suggest(conn, id, cur, value) : json(nullptr)}});
  });
  return out;
}

json suggest(db::Conn& conn, int64_t account_id, std::string_view cur, double value) {
  if (!(value > 0)) return nullptr;
  std::string area, name, source;
  housing::Points pts;
  if (cur == "TRY") {
    area = housing::area(conn);
    pts = housing::_series(conn, "HPI_" + area);
    if (pts.empty() && area != "TR") pts = housing::_series(conn, "HPI_" + (area = "TR"));
    const char* n = housing::area_name(area);
    name = n ? i18n::t(n) : area;
    name = name.substr(0, name.find(':'));
    source = i18n::t("TCMB house price index (KFE), via EVDS");
  } else if (cur == "USD") {
    area = housing::us_area(conn);
    pts = housing::_series(conn, "USHPI_" + area);
    if (pts.empty() && area != "US") pts = housing::_series(conn, "USHPI_" + (area = "US"));
    const char* n = housing::area_name(area);
    name = n ? i18n::t(n) : area;
    source = i18n::t("S&P CoreLogic Case-Shiller home price index, via FRED");
  } else {
    return nullptr;
  }
  const json since = conn.scalar("SELECT MAX(date) FROM account_tx WHERE account_id=?", {account_id});
  if (pts.empty() || !since.is_string()) return nullptr;
  const std::string sm = since.get<std::string>().substr(0, 7);
  if (pts.back().first.substr(0, 7) <= sm) return nullptr;
  std::optional<double> base;
  for (auto it = pts.rbegin(); it != pts.rend(); ++it)
    if (it->first.substr(0, 7) <= sm) {
      base = it->second;
      break;
    }
  if (!base || *base == 0) return nullptr;
  const double rise = pts.back().second / *base - 1;
  if (std::fabs(rise) < 0.01) return nullptr;
  const double est = value * (1 + rise);
  const double v = est >= 100000 ? numfmt::round_half_even(est / 1000, 0) * 1000 : numfmt::round_half_even(est, 0);
  return json{{"value", v},         {"pct", rise},     {"since", since},
              {"area", name},       {"index_date", pts.back().first}, {"source", source}};
}

}  // namespace realestate
