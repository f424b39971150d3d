// Rent received, the legal rent limits and the rent line, and property costs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "analysis/realestate.hpp"
#include "analysis/realestate_util.hpp"
#include "core/checks.hpp"
#include "ledger/accounts.hpp"

namespace realestate {

using detail::empty;
using detail::in_one;
using detail::text_of;

namespace detail {

std::string month_add(std::string_view m, int k) {
  const int y = std::stoi(std::string(m.substr(0, 4))), mo = std::stoi(std::string(m.substr(5, 2)));
  const long n = y * 12L + (mo - 1) + k;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld", n / 12, n % 12 + 1);
  return buf;
}

std::string anniversary(std::string_view day, int k) {
  const std::string m = month_add(day.substr(0, 7), k);
  const std::chrono::year_month ym{std::chrono::year{std::stoi(m.substr(0, 4))},
                                   std::chrono::month{static_cast<unsigned>(std::stoi(m.substr(5, 2)))}};
  const unsigned last = unsigned((ym / std::chrono::last).day());
  const unsigned d = std::min<unsigned>(static_cast<unsigned>(std::stoi(std::string(day.substr(8, 2)))), last);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s-%02u", m.c_str(), d);
  return buf;
}

std::vector<std::pair<std::string, double>> steps(const json& raises, const std::string& day, double amt) {
  std::vector<std::pair<std::string, double>> out = {{day, amt}};
  if (empty(raises)) return out;
  const std::string bad = i18n::t("The raises could not be read. Try again.");
  if (!raises.is_array() || raises.size() > static_cast<size_t>(MONTHS_MAX)) throw checks::Refusal(bad);
  for (const json& r : raises) {
    if (!r.is_object()) throw checks::Refusal(bad);
    const std::string from = detail::day(r.value("from", json()), i18n::t("the date"));
    const double a = *num(r.value("amount", json()), i18n::t("the amount"), false);
    if (a <= 0) throw checks::Refusal(i18n::t("The amount must be more than zero"));
    if (from > day) out.emplace_back(from, a);
  }
  std::sort(out.begin(), out.end());
  return out;
}

double amount_on(const std::vector<std::pair<std::string, double>>& steps, std::string_view d) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (it->first <= d) return it->second;
  return steps.front().second;
}

}  // namespace detail

namespace {

// The cash account that takes a rent or pays a cost: a whole-number id of a
// linkable account in the property's currency.
int64_t cash_account(db::Conn& conn, const json& v, const std::string& cur, const char* none, const char* other_cur) {
  int64_t id = 0;
  if (v.is_number()) id = static_cast<int64_t>(v.get<double>());
  else id = std::stoll(i18n::strip(text_of(v)).empty() ? std::string("x") : std::string(i18n::strip(text_of(v))));
  auto a = conn.one("SELECT bucket, currency FROM balances WHERE id=?", {id});
  if (!a || !accounts::linkable(a->str("bucket"))) throw checks::Refusal(i18n::t(none));
  if (a->str("currency") != cur) throw checks::Refusal(i18n::t(other_cur, {{"currency", cur}}));
  return id;
}

bool given(const json& v) {
  if (empty(v)) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  return true;
}

std::string this_month() { return checks::iso(checks::today()).substr(0, 7); }

}  // namespace

json add_rent(db::Conn& conn, int64_t account_id, const json& b, std::optional<std::string> today_in) {
  const std::string today = detail::today_or(today_in);
  auto prop = conn.one("SELECT label, currency FROM balances WHERE id=? AND bucket=?", {account_id, TYPE});
  if (!prop) throw checks::Refusal(i18n::t("Account not found"));
  auto field = [&](const char* k) { return b.is_object() ? b.value(k, json()) : json(); };
  const std::string date = detail::day(empty(field("date")) ? json(today) : field("date"), i18n::t("the date"));
  if (date > today) throw checks::Refusal(i18n::t("The date cannot be in the future"));
  const double amount = *detail::num(field("amount"), i18n::t("the amount"), false);
  if (amount <= 0) throw checks::Refusal(i18n::t("The amount must be more than zero"));
  const auto st = detail::steps(field("raises"), date, amount);
  std::vector<std::string> days;
  if (given(field("monthly"))) {
    std::set<std::string> held;
    conn.each("SELECT DISTINCT substr(date,1,7) AS m FROM rents WHERE property_id=?", {account_id},
              [&](const db::Row& r) { held.insert(r.str("m")); });
    for (int k = 0; k < MONTHS_MAX; ++k) {
      const std::string d = detail::anniversary(date, k);
      if (d > today) break;
      if (!held.count(d.substr(0, 7))) days.push_back(d);
    }
  } else {
    days.push_back(date);
  }
  const std::string note = i18n::head(i18n::strip(text_of(field("note"))), 200);
  const std::string cur = prop->str("currency");
  json last_id = nullptr, last_tx = nullptr;
  in_one(conn, [&] {
    std::optional<int64_t> into;
    if (given(field("into")))
      into = cash_account(conn, field("into"), cur, "Choose a cash account it was paid into",
                          "Rent in {currency} goes into a {currency} account");
    const std::string now = checks::stamp();
    for (const auto& d : days) {
      const double a = detail::amount_on(st, d);
      json tx = nullptr;
      if (into) {
        conn.execute(
            "INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind) "
            "VALUES(?,?,?,NULL,?,0,?,'rent')",
            {*into, d, a, i18n::head("Rent: " + prop->str("label"), 200), now});
        tx = conn.last_insert_rowid();
      }
      conn.execute("INSERT INTO rents(property_id, date, amount, tx_id, note, created) VALUES(?,?,?,?,?,?)",
                   {account_id, d, a, tx, note, now});
      last_id = conn.last_insert_rowid();
      last_tx = tx;
    }
    if (into) accounts::sync(conn, *into);
    if (st.size() > 1 && !days.empty() &&
        days.back().substr(0, 7) >= detail::month_add(today.substr(0, 7), -1))
      conn.execute("UPDATE properties SET rent=? WHERE account_id=?", {detail::amount_on(st, days.back()), account_id});
    return 0;
  });
  return json{{"ok", true}, {"id", last_id}, {"tx_id", last_tx}, {"count", days.size()}};
}

json change_rent(db::Conn& conn, int64_t rent_id, const json& b) {
  auto r = conn.one("SELECT * FROM rents WHERE id=?", {rent_id});
  if (!r) throw checks::Refusal(i18n::t("Entry not found"));
  const double amount = *detail::num(b.is_object() ? b.value("amount", json()) : json(), i18n::t("the amount"), false);
  if (amount <= 0) throw checks::Refusal(i18n::t("The amount must be more than zero"));
  const json later_v = b.is_object() ? b.value("later", json()) : json();
  const bool later = !(later_v.is_boolean() && !later_v.get<bool>());
  const int64_t prop = r->integer("property_id");
  const double old = r->num("amount");
  std::vector<std::pair<int64_t, json>> run = {{rent_id, r->operator[]("tx_id")}};
  std::string last_date = r->str("date");
  if (later)
    for (const auto& o : conn.all("SELECT id, date, amount, tx_id FROM rents WHERE property_id=? AND (date>? OR (date=? AND id>?)) "
                                  "ORDER BY date, id",
                                  {prop, r->str("date"), r->str("date"), rent_id})) {
      if (std::fabs(o.num("amount") - old) > 0.005) break;
      run.emplace_back(o.integer("id"), o["tx_id"]);
      last_date = o.str("date");
    }
  const json newest = conn.scalar("SELECT MAX(date) FROM rents WHERE property_id=?", {prop});
  const bool to_end = later && newest.is_string() && last_date == newest.get<std::string>();
  in_one(conn, [&] {
    std::set<int64_t> touched;
    for (const auto& [id, tx] : run) {
      conn.execute("UPDATE rents SET amount=? WHERE id=?", {amount, id});
      if (!tx.is_number()) continue;
      auto acct = conn.scalar("SELECT account_id FROM account_tx WHERE id=?", {tx});
      if (acct.is_null()) continue;
      conn.execute("UPDATE account_tx SET amount=? WHERE id=?", {amount, tx});
      touched.insert(acct.get<int64_t>());
    }
    for (int64_t a : touched) accounts::sync(conn, a);
    if (to_end && newest.get<std::string>().substr(0, 7) >= detail::month_add(this_month(), -1))
      conn.execute("UPDATE properties SET rent=? WHERE account_id=?", {amount, prop});
    return 0;
  });
  return json{{"ok", true}, {"count", run.size()}};
}

namespace {

// Deletes a rent or cost row and the account entry it booked, in one write.
// `table` is one of the two fixed names below, never outside input.
json delete_booked(db::Conn& conn, const char* table, int64_t id) {
  auto r = conn.one(std::string("SELECT tx_id FROM ") + table + " WHERE id=?", {id});
  if (!r) throw checks::Refusal(i18n::t("Entry not found"));
  in_one(conn, [&] {
    conn.execute(std::string("DELETE FROM ") + table + " WHERE id=?", {id});
    if ((*r)["tx_id"].is_number()) {
      auto acct = conn.scalar("SELECT account_id FROM account_tx WHERE id=?", {(*r)["tx_id"]});
      if (!acct.is_null()) {
        conn.execute("DELETE FROM account_tx WHERE id=?", {(*r)["tx_id"]});
        accounts::sync(conn, acct.get<int64_t>());
      }
    }
    return 0;
  });
  return json{{"ok", true}};
}

}  // namespace

json delete_rent(db::Conn& conn, int64_t rent_id) { return delete_booked(conn, "rents", rent_id); }

json rents(db::Conn& conn, int64_t account_id) {
  json out = json::array();
  conn.each(
      "SELECT r.id, r.property_id, r.date, r.amount, r.tx_id, r.note, r.created, r.uid, p.label AS property, "
      "p.currency AS currency, a.label AS into_label FROM rents r JOIN balances p ON p.id=r.property_id "
      "LEFT JOIN account_tx t ON t.id=r.tx_id LEFT JOIN balances a ON a.id=t.account_id "
      "WHERE (?=0 OR r.property_id=?) ORDER BY r.date DESC, r.id DESC",
      {account_id, account_id}, [&](const db::Row& r) { out.push_back(r.object()); });
  return out;
}

// ---- Rent limits and the rent line ------------------------------------------------------

Levels cpi(db::Conn& conn, std::string_view cur) {
  Levels out;
  const char* sym = cur == "TRY" ? "CPI" : cur == "USD" ? "USCPI" : nullptr;
  if (!sym) return out;
  conn.each("SELECT date, close FROM price_history WHERE market='BENCH' AND symbol=? AND close IS NOT NULL ORDER BY date",
            {sym}, [&](const db::Row& r) { out[r.str("date").substr(0, 7)] = r.num("close"); });
  return out;
}

std::optional<std::pair<double, std::string>> limit_rate(const Levels& levels, std::string_view cur,
                                                         std::string_view month) {
  std::string x;
  for (int k = 1; k <= 3 && x.empty(); ++k)
    if (levels.count(detail::month_add(month, -k))) x = detail::month_add(month, -k);
  if (x.empty()) return std::nullopt;
  auto at = [&](int k) -> std::optional<double> {
    auto it = levels.find(detail::month_add(x, -k));
    return it == levels.end() ? std::nullopt : std::optional<double>(it->second);
  };
  if (cur == "TRY") {
    double now = 0, before = 0;
    for (int k = 0; k < 24; ++k) {
      auto v = at(k);
      if (!v) return std::nullopt;
      (k < 12 ? now : before) += *v;
    }
    return std::make_pair(now / before - 1, x);
  }
  auto base = at(12);
  if (!base || *base == 0) return std::nullopt;
  return std::make_pair(*at(0) / *base - 1, x);
}

namespace {

json limits_of(const Levels& lv, std::string_view cur, std::string_view start, const std::string& until) {
  json out = json::array();
  for (int k = 1; k <= MONTHS_MAX / 12; ++k) {
    const std::string d = detail::anniversary(start, 12 * k);
    auto r = limit_rate(lv, cur, d.substr(0, 7));
    out.push_back({{"date", d}, {"rate", r ? json(r->first) : json(nullptr)}, {"cpi_month", r ? json(r->second) : json(nullptr)}});
    if (d > until) break;
  }
  return out;
}

}  // namespace

json limits(db::Conn& conn, std::string_view cur, std::string_view start, std::string_view until) {
  return limits_of(cpi(conn, cur), cur, start, until.empty() ? checks::iso(checks::today()) : std::string(until));
}

json rent_line(db::Conn& conn, int64_t account_id) {
  auto a = conn.one("SELECT currency FROM balances WHERE id=? AND bucket=?", {account_id, TYPE});
  if (!a) return nullptr;
  const std::string cur = a->str("currency");
  if (cur != "TRY" && cur != "USD") return nullptr;
  std::map<std::string, double> paid;
  std::string start;
  conn.each("SELECT date, amount FROM rents WHERE property_id=? ORDER BY date, id", {account_id}, [&](const db::Row& r) {
    if (start.empty()) start = r.str("date");
    paid[r.str("date").substr(0, 7)] += r.num("amount");
  });
  if (start.empty()) return nullptr;
  const std::string newest = paid.rbegin()->first;
  const Levels lv = cpi(conn, cur);
  const json L = limits_of(lv, cur, start, newest + "-31");
  json months = json::array();
  size_t li = 0;
  bool gone = false;
  double line = paid.begin()->second;
  for (std::string m = start.substr(0, 7); m <= newest; m = detail::month_add(m, 1)) {
    for (; li < L.size() && L[li]["date"].get<std::string>().substr(0, 7) <= m; ++li) {
      if (L[li]["rate"].is_null()) gone = true;
      else if (!gone) line *= 1 + L[li]["rate"].get<double>();
    }
    auto p = paid.find(m);
    months.push_back({{"m", m}, {"paid", p == paid.end() ? json(nullptr) : json(p->second)}, {"line", gone ? json(nullptr) : json(line)}});
  }
  auto sum = [&](const std::string& m) -> std::optional<double> {
    auto it = paid.find(m);
    return it == paid.end() ? std::nullopt : std::optional<double>(it->second);
  };
  json raises = json::array();
  for (const auto& x : L) {
    const std::string am = x["date"].get<std::string>().substr(0, 7);
    if (am > newest) break;
    auto before = sum(detail::month_add(am, -1));
    if (!before) before = sum(detail::month_add(am, -2));
    auto at = sum(am);
    if (!at) at = sum(detail::month_add(am, 1));
    if (!before || !at || *before == 0 || *at == 0) continue;
    const double pct = *at / *before - 1;
    json above = nullptr;
    if (x["rate"].is_number()) above = pct > x["rate"].get<double>() + 0.0005;
    raises.push_back({{"date", x["date"]}, {"from", *before}, {"to", *at}, {"pct", pct}, {"limit", x["rate"]}, {"above", above}});
  }
  json fresh = nullptr;
  const json* now = &months.back();
  if (!raises.empty()) {
    const json& r = raises.back();
    const std::string rm = r["date"].get<std::string>().substr(0, 7);
    if (rm >= detail::month_add(checks::iso(checks::today()).substr(0, 7), -1) && std::fabs(r["pct"].get<double>()) < 0.0005) {
      fresh = {{"date", r["date"]},
               {"limit", r["limit"]},
               {"most", r["limit"].is_number() ? json(r["from"].get<double>() * (1 + r["limit"].get<double>())) : json(nullptr)}};
      raises.erase(raises.size() - 1);
      for (auto it = months.rbegin(); it != months.rend(); ++it)
        if ((*it)["m"].get<std::string>() < rm) {
          now = &*it;
          break;
        }
    }
  }
  json gap = nullptr;
  const json &np = (*now)["paid"], &nl = (*now)["line"];
  if (np.is_number() && nl.is_number() && np.get<double>() != 0 && nl.get<double>() != 0)
    gap = np.get<double>() / nl.get<double>() - 1;
  json next = nullptr;
  const std::string today = checks::iso(checks::today());
  for (const auto& x : limits_of(lv, cur, start, today))
    if (x["date"].get<std::string>() > today) {
      next = x;
      break;
    }
  return json{{"currency", cur},
              {"legal", cur == "TRY"},
              {"months", months},
              {"raises", raises},
              {"start", start},
              {"fresh", fresh},
              {"now", {{"m", (*now)["m"]}, {"paid", np}, {"line", nl}, {"gap", gap}}},
              {"next", next},
              {"source", cur == "TRY" ? i18n::t("T\u00dc\u0130K consumer price index, 12-month average (TBK article 344), via TCMB EVDS")
                                      : i18n::t("US BLS consumer price index (CPI-U), via FRED")}};
}

// ---- Costs ------------------------------------------------------------------------------

json add_cost(db::Conn& conn, int64_t account_id, const json& b, std::optional<std::string> today_in) {
  const std::string today = detail::today_or(today_in);
  auto prop = conn.one("SELECT label, currency FROM balances WHERE id=? AND bucket=?", {account_id, TYPE});
  if (!prop) throw checks::Refusal(i18n::t("Account not found"));
  auto field = [&](const char* k) { return b.is_object() ? b.value(k, json()) : json(); };
  const std::string date = detail::day(empty(field("date")) ? json(today) : field("date"), i18n::t("the date"));
  if (date > today) throw checks::Refusal(i18n::t("The date cannot be in the future"));
  const double amount = *detail::num(field("amount"), i18n::t("the amount"), false);
  if (amount == 0) throw checks::Refusal(i18n::t("The amount must be more than zero"));
  const std::string kind = text_of(field("kind"));
  const char* label = nullptr;
  for (const auto& [c, l] : COST_KINDS)
    if (c == kind) label = l;
  if (!label) throw checks::Refusal(i18n::t("Choose what the expense was for"));
  const std::string note = i18n::head(i18n::strip(text_of(field("note"))), 200);
  return in_one(conn, [&] {
    json tx = nullptr;
    if (given(field("paid_from"))) {
      const int64_t from = cash_account(conn, field("paid_from"), prop->str("currency"),
                                        "Choose the cash account it was paid from",
                                        "An expense in {currency} is paid from a {currency} account");
      conn.execute(
          "INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind) "
          "VALUES(?,?,?,NULL,?,0,?,'propcost')",
          {from, date, -amount, i18n::head(i18n::t(label) + ": " + prop->str("label"), 200), checks::stamp()});
      tx = conn.last_insert_rowid();
      accounts::sync(conn, from);
    }
    conn.execute("INSERT INTO property_costs(property_id, date, amount, kind, tx_id, note, created) VALUES(?,?,?,?,?,?,?)",
                 {account_id, date, amount, kind, tx, note, checks::stamp()});
    return json{{"ok", true}, {"id", conn.last_insert_rowid()}, {"tx_id", tx}};
  });
}

json delete_cost(db::Conn& conn, int64_t cost_id) { return delete_booked(conn, "property_costs", cost_id); }

json costs(db::Conn& conn, int64_t account_id) {
  json out = json::array();
  conn.each(
      "SELECT c.*, p.label AS property, p.currency AS currency, a.label AS from_label FROM property_costs c "
      "JOIN balances p ON p.id=c.property_id LEFT JOIN account_tx t ON t.id=c.tx_id "
      "LEFT JOIN balances a ON a.id=t.account_id WHERE (?=0 OR c.property_id=?) ORDER BY c.date DESC, c.id DESC",
      {account_id, account_id}, [&](const db::Row& r) { out.push_back(r.object()); });
  return out;
}

}  // namespace realestate
