#include "ledger/deposits_terms.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "cloud/syncmap.hpp"
#include "ledger/accounts.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace deposits {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

int64_t between(Day a, Day b) { return (sys_days(b) - sys_days(a)).count(); }

db::Row account(db::Conn& conn, int64_t id) {
  auto r = conn.one("SELECT * FROM balances WHERE id=?", {id});
  if (!r) throw checks::Refusal(i18n::t("Account not found"));
  if (!eligible(r->str("bucket")))
    throw checks::Refusal(i18n::t("Interest can be switched on for cash and deposit accounts only"));
  return *r;
}

// A rate or share from 0 to `hi`; the phrase names it in refusals.
double rate_in(const json& v, std::string_view what, double hi) {
  const double x = checks::finite(v, what);
  if (!(x >= 0 && x <= hi))
    throw checks::Refusal(i18n::t("{v1} must be between {v2} and {hi}",
                                  {{"v1", i18n::cap(i18n::t(what))}, {"v2", numfmt::p(0, 0)}, {"hi", numfmt::p(hi, 0)}}));
  return x;
}

bool blank(const json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0) ||
         (v.is_string() && v.get_ref<const std::string&>().empty());
}

std::optional<Day> day_or_none(const json& v) {
  if (!v.is_string()) return std::nullopt;
  try {
    const std::string s = v.get<std::string>();
    if (s.size() < 10) return std::nullopt;
    return checks::day(s.substr(0, 10));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool truth(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Removes the bell's snoozed copies of this account's matured reminders.
void unsnooze(db::Conn& conn, int64_t id) {
  const std::string ref = syncmap::alert_ref(conn, "deposit_matured", id);
  const std::string prefix = "deposit_matured:" + ref + ":";
  conn.execute("DELETE FROM alert_dismissed WHERE substr(key,1,?)=? AND until IS NOT NULL",
               {static_cast<int64_t>(prefix.size()), prefix});
}

}  // namespace

bool eligible(std::string_view bucket) {
  return accounts::kind_group(bucket) == "CASH" && accounts::TYPES.contains(bucket) &&
         !accounts::among(accounts::RETIRE, bucket);
}

std::tuple<double, double, Day> check_terms(const json& b, Day start) {
  const double rate = rate_in(b.value("rate", json(nullptr)), i18n::N("the yearly interest rate"), 5.0);
  const json w = b.value("withholding", json(nullptr));
  const double wh = blank(w) ? 0.0 : rate_in(w, i18n::N("the tax withheld on interest"), 1.0);
  if (rate <= 0) throw checks::Refusal(i18n::t("The yearly interest rate must be more than zero"));
  const std::optional<Day> mat = day_or_none(b.value("maturity", json(nullptr)));
  if (!mat) throw checks::Refusal(i18n::t("Enter the maturity date"));
  if (sys_days(*mat) <= sys_days(start))
    throw checks::Refusal(i18n::t("The maturity date must be after the day the period started ({date})",
                                  {{"date", numfmt::day(start)}}));
  if (between(start, *mat) > 3660) throw checks::Refusal(i18n::t("The maturity date is more than ten years away"));
  return {rate, wh, *mat};
}

double check_free(const json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return 0.0;
  const double x = checks::finite(v, i18n::N("the amount that earns no interest"));
  if (x < 0) throw checks::Refusal(i18n::t("The amount that earns no interest cannot be below zero"));
  return x;
}

json set_terms(db::Conn& conn, int64_t id, const json& b_in, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  const json b = b_in.is_object() ? b_in : json::object();
  account(conn, id);
  const std::optional<db::Row> old = conn.one("SELECT * FROM deposit_terms WHERE account_id=?", {id});
  const json en = b.value("enabled", json(nullptr));
  if (!(en.is_boolean() && en.get<bool>())) {
    try {
      conn.execute("UPDATE deposit_terms SET enabled=0, snooze=NULL WHERE account_id=?", {id});
      unsnooze(conn, id);
      conn.commit();
    } catch (...) {
      conn.rollback();
      throw;
    }
    return {{"ok", true}, {"enabled", false}};
  }
  const bool running = old && old->integer("enabled") != 0;
  const Day start = running ? checks::day((*old)["start"]) : today;
  const auto [rate, wh, mat] = check_terms(b, start);
  const Terms prev = old ? terms_of(*old) : Terms{};
  const bool renews = b.contains("renews") ? truth(b["renews"]) : (old && prev.renews);
  const double free = b.contains("free") ? check_free(b["free"]) : (old ? std::max(prev.free, 0.0) : 0.0);
  const bool daily = b.contains("daily") ? truth(b["daily"]) : (old && prev.daily);
  try {
    conn.execute(
        "INSERT OR REPLACE INTO deposit_terms(account_id, enabled, rate, withholding, start, maturity, snooze, renews, "
        "free, daily) VALUES(?,1,?,?,?,?,NULL,?,?,?)",
        {id, rate, wh, checks::iso(start), checks::iso(mat), renews ? 1 : 0, free == 0 ? json(nullptr) : json(free),
         daily ? 1 : 0});
    unsnooze(conn, id);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}, {"enabled", true}, {"start", checks::iso(start)}};
}

json pending(db::Conn& conn, std::optional<Day> today) {
  json out = json::array();
  for (const json& s : status(conn, today))
    if (s["matured"].get<bool>() && !s["snoozed"].get<bool>()) out.push_back(s);
  return out;
}

std::map<int64_t, double> earned(db::Conn& conn, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  std::map<int64_t, double> out;
  for (const db::Row& r : conn.all("SELECT * FROM deposit_terms WHERE enabled=1")) {
    const double v = earned_on(conn, terms_of(r), today);
    if (v > 0.005) out[r.integer("account_id")] = v;
  }
  return out;
}

json later(db::Conn& conn, int64_t id, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  const std::string until = checks::iso(Day(sys_days(today) + days(SNOOZE_DAYS)));
  auto r = conn.one("SELECT t.maturity, b.label FROM deposit_terms t JOIN balances b ON b.id=t.account_id "
                    "WHERE t.account_id=?",
                    {id});
  try {
    conn.execute("UPDATE deposit_terms SET snooze=? WHERE account_id=?", {until, id});
    if (r) {
      const std::string key = "deposit_matured:" + syncmap::alert_ref(conn, "deposit_matured", id) + ":" + r->str("maturity");
      conn.execute("INSERT OR REPLACE INTO alert_dismissed(key, ts, until, title, kind) VALUES(?,?,?,?,?)",
                   {key, checks::stamp(), until, i18n::head(r->str("label") + ": deposit matured", 200), "deposit_matured"});
    }
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}, {"until", until}};
}

std::string detail::closed_note(const std::string& start, const std::string& maturity, double rate) {
  char pct[32];
  std::snprintf(pct, sizeof pct, "%g", rate * 100);
  return "Interest for " + start + " to " + maturity + " at " + pct + "% a year, confirmed by you";
}

json confirm(db::Conn& conn, int64_t id, const json& b_in, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  const json b = b_in.is_object() ? b_in : json::object();
  const db::Row acc = account(conn, id);
  auto t = conn.one("SELECT * FROM deposit_terms WHERE account_id=? AND enabled=1", {id});
  if (!t) throw checks::Refusal(i18n::t("Interest is not switched on for this account"));
  const Day mat = checks::day((*t)["maturity"]);
  if (sys_days(today) < sys_days(mat))
    throw checks::Refusal(i18n::t("This deposit matures on {v1}; its interest can be recorded from that day",
                                  {{"v1", numfmt::day(mat)}}));
  auto amount = [](const json& v, std::string_view what) { return blank(v) ? 0.0 : checks::finite(v, what); };
  const double gross = amount(b.value("gross", json(nullptr)), i18n::N("the gross interest"));
  const double wh = amount(b.value("withholding", json(nullptr)), i18n::N("the tax withheld"));
  if (gross < 0 || wh < 0 || wh > gross)
    throw checks::Refusal(i18n::t("Tax withheld must be between zero and the gross interest"));
  const json next = b.value("next", json(nullptr));
  const bool renew = next.is_object() && !next.empty();
  double nrate = 0, nwh = 0;
  Day nmat = mat;
  if (renew) {
    nrate = rate_in(next.value("rate", json(nullptr)), i18n::N("the yearly interest rate"), 5.0);
    const json w = next.value("withholding", json(nullptr));
    nwh = rate_in(w.is_null() ? json((*t)["withholding"].is_number() ? (*t)["withholding"] : json(0)) : w,
                  i18n::N("the tax withheld on interest"), 1.0);
    if (nrate <= 0) throw checks::Refusal(i18n::t("The yearly interest rate must be more than zero"));
    const std::optional<Day> m = day_or_none(next.value("maturity", json(nullptr)));
    if (!m) throw checks::Refusal(i18n::t("Enter the next maturity date"));
    if (sys_days(*m) <= sys_days(mat))
      throw checks::Refusal(i18n::t("The next maturity date must be after {date}", {{"date", numfmt::day(mat)}}));
    if (between(mat, *m) > 3660) throw checks::Refusal(i18n::t("The next maturity date is more than ten years away"));
    nmat = *m;
  }
  const json nb = b.value("new_balance", json(nullptr));
  std::optional<double> new_balance;
  if (!(nb.is_null() || (nb.is_string() && nb.get_ref<const std::string&>().empty()))) {
    new_balance = checks::finite(nb, i18n::N("the new deposit amount"));
    if (*new_balance < 0) throw checks::Refusal(i18n::t("The new deposit amount must not be negative"));
  }
  const std::string now = checks::stamp();
  const std::string mat_iso = checks::iso(mat);
  double moved = 0.0;
  try {
    if (gross > 0)
      conn.execute(
          "INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind, gross, withholding) "
          "VALUES(?,?,?,NULL,?,0,?,'interest',?,?)",
          {id, mat_iso, numfmt::round_half_even(gross - wh, 8),
           detail::closed_note((*t).str("start").substr(0, 10), mat_iso, (*t).num("rate")), now, gross, wh});
    if (new_balance) {
      // The amount the deposit goes on with is compared with its balance on
      // the maturity day: a later entry is no part of the period's interest.
      const double held = conn.scalar("SELECT COALESCE(SUM(amount),0) FROM account_tx WHERE account_id=? AND "
                                      "substr(date,1,10)<=?",
                                      {id, mat_iso})
                              .get<double>();
      moved = numfmt::round_half_even(*new_balance - held, 8);
      if (std::abs(moved) >= 0.005)
        conn.execute(
            "INSERT INTO account_tx(account_id, date, amount, price, note, auto, created) "
            "VALUES(?,?,?,NULL,'Deposit amount changed at maturity',1,?)",
            {id, mat_iso, moved, now});
      else
        moved = 0.0;
    }
    if (renew)
      conn.execute("UPDATE deposit_terms SET rate=?, withholding=?, start=?, maturity=?, snooze=NULL WHERE account_id=?",
                   {nrate, nwh, mat_iso, checks::iso(nmat), id});
    else
      conn.execute("UPDATE deposit_terms SET enabled=0, snooze=NULL WHERE account_id=?", {id});
    unsnooze(conn, id);
    accounts::check(conn, id, acc.str("label"));
    accounts::sync(conn, id);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true},
          {"interest_net", gross - wh},
          {"moved", moved},
          {"direction", moved > 0 ? json("added") : moved < 0 ? json("deducted") : json(nullptr)},
          {"renewed", renew},
          {"currency", acc["currency"]}};
}

}  // namespace deposits
