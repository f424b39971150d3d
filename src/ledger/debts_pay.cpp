// Debt payments: recording one (with its withdrawal from a cash account),
// deleting one, and filling in a loan's past months.
#include <algorithm>
#include <chrono>

#include "ledger/accounts.hpp"
#include "ledger/debts.hpp"
#include "ledger/debts_util.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace debts {

namespace {

using std::chrono::sys_days;

std::string day10(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }
double number(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The paying account's id from a form value; nullopt for none.
std::optional<int64_t> account_from(const json& v) {
  if (detail::empty(v) || (v.is_number() && v.get<double>() == 0)) return std::nullopt;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float() && v.get<double>() == std::floor(v.get<double>())) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) {
    const std::string s(i18n::strip(v.get<std::string>()));
    if (!s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const int64_t n = std::stoll(s);
      if (n == 0) return std::nullopt;
      return n;
    }
  }
  throw checks::Refusal(i18n::t("Choose a cash account to pay from"));
}

}  // namespace

json pay(db::Conn& conn, int64_t id, const json& b, std::optional<Day> today_in) {
  const std::string today = checks::iso(today_in ? *today_in : checks::today());
  const json d = row(conn, id);
  auto field = [&](const char* k) { return b.is_object() && b.contains(k) ? b[k] : json(nullptr); };
  const std::string date = detail::iso(detail::empty(field("date")) ? json(today) : field("date"), i18n::N("the payment date"));
  if (date > today) throw checks::Refusal(i18n::t("The payment date cannot be in the future"));
  const std::string start = day10(d["start"]);
  if (!start.empty() && date < start)
    throw checks::Refusal(i18n::t("This is before the debt started ({v1})", {{"v1", numfmt::day(start)}}));
  const double amount = detail::num(field("amount"), i18n::N("the amount"));
  if (amount <= 0) throw checks::Refusal(i18n::t("The amount must be more than zero"));
  const std::string cur = d["currency"].is_string() ? d["currency"].get<std::string>() : "TRY";
  if (date >= day10(d["as_of"])) {
    double owed = balance_on(d, date);
    if (amortized(d) && number(d["rate"]) > 0) owed *= 1 + number(d["rate"]) / 12;
    if (amount > owed + PAID_OFF)
      throw checks::Refusal(i18n::t("That is more than you owe on that day ({owed} {currency})",
                                    {{"owed", numfmt::n(owed, 2)}, {"currency", cur}}));
  }
  const std::optional<int64_t> from = account_from(field("from"));
  std::optional<db::Row> acc;
  if (from) {
    acc = conn.one("SELECT id, bucket, label, currency FROM balances WHERE id=?", {*from});
    if (!acc || !accounts::linkable(acc->str("bucket")))
      throw checks::Refusal(i18n::t("Choose a cash account to pay from"));
    if (acc->str("currency") != cur)
      throw checks::Refusal(i18n::t("Pay a {currency} debt from a {currency} account", {{"currency", cur}}));
  }
  const std::string now = checks::stamp();
  try {
    json tx = nullptr;
    if (acc) {
      const std::string name = d["name"].is_string() ? d["name"].get<std::string>() : "";
      conn.execute(
          "INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind) "
          "VALUES(?,?,?,NULL,?,0,?,'debt')",
          {*from, date, -amount, i18n::head("Debt payment: " + name, 200), now});
      tx = conn.last_insert_rowid();
      accounts::check(conn, *from, acc->str("label"));
      accounts::sync(conn, *from);
    }
    conn.execute("INSERT INTO debt_payments(debt_id, date, amount, tx_id, note, created) VALUES(?,?,?,?,?,?)",
                 {id, date, amount, tx, i18n::head(i18n::strip(detail::text_of(field("note"))), 200), now});
    const int64_t pid = conn.last_insert_rowid();
    conn.commit();
    return {{"ok", true}, {"id", pid}, {"tx_id", tx}, {"debt_id", id}};
  } catch (...) {
    conn.rollback();
    throw;
  }
}

json unpay(db::Conn& conn, int64_t pid) {
  auto p = conn.one("SELECT * FROM debt_payments WHERE id=?", {pid});
  if (!p) throw checks::Refusal(i18n::t("Payment not found"));
  std::optional<db::Row> tx;
  if ((*p)["tx_id"].is_number()) tx = conn.one("SELECT id, account_id FROM account_tx WHERE id=?", {(*p)["tx_id"]});
  try {
    conn.execute("DELETE FROM debt_payments WHERE id=?", {pid});
    if (tx) {
      conn.execute("DELETE FROM account_tx WHERE id=?", {tx->integer("id")});
      accounts::sync(conn, tx->integer("account_id"));
    }
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true},
          {"debt_id", (*p)["debt_id"]},
          {"date", (*p)["date"]},
          {"amount", (*p)["amount"]},
          {"note", (*p)["note"]},
          {"from", tx ? json(tx->integer("account_id")) : json(nullptr)}};
}

std::vector<std::pair<std::string, double>> past_months(const json& d, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  std::vector<std::pair<std::string, double>> out;
  const double pay = number(d["payment"]);
  const std::string st = day10(d.value("start", json(nullptr)));
  if (!amortized(d) || pay == 0 || st.empty()) return out;
  const Day s = checks::day(st);
  const int dd = due_day(d) > 0 ? due_day(d) : static_cast<int>(unsigned(s.day()));
  std::vector<std::string> covered;
  for (const json& p : d.value("payments", json::array())) covered.push_back(day10(p["date"]).substr(0, 7));
  const std::string as_of = day10(d["as_of"]);
  for (int i = 0; i < 600; ++i) {
    const auto ym = s.year() / s.month() + std::chrono::months(i);
    const Day x = due_in(dd, ym.year(), ym.month());
    if (sys_days(x) <= sys_days(s)) continue;
    if (sys_days(x) > sys_days(today)) break;
    const std::string xi = checks::iso(x);
    if (std::find(covered.begin(), covered.end(), xi.substr(0, 7)) != covered.end()) continue;
    if (xi < as_of || balance_on(d, xi) > PAID_OFF) out.emplace_back(xi, pay);
  }
  return out;
}

json fill_past(db::Conn& conn, int64_t id, std::optional<Day> today) {
  const json d = row(conn, id);
  const auto months = past_months(d, today);
  const std::string now = checks::stamp();
  try {
    for (const auto& [date, amount] : months)
      conn.execute(
          "INSERT INTO debt_payments(debt_id, date, amount, tx_id, note, created) "
          "VALUES(?,?,?,NULL,'Monthly payment, filled in',?)",
          {id, date, amount, now});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}, {"added", months.size()}, {"debt_id", id}};
}

}  // namespace debts
