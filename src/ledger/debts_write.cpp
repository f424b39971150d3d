// Debts: the form check, add, update and delete, and the copy of a card's
// newest statement into its row.
#include <algorithm>
#include <cmath>

#include "ledger/accounts.hpp"
#include "ledger/debts.hpp"
#include "ledger/debts_util.hpp"
#include "money/currency.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace debts {

namespace detail {

std::string text_of(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return db::json_text(v);
}

double num(const json& v, std::string_view what, double lo, double hi) {
  return *checks::number(v, what, lo, hi);
}

std::string iso(const json& s, std::string_view what) {
  const std::string t(i18n::strip(text_of(s)));
  auto digits = [&](size_t a, size_t n) {
    for (size_t i = a; i < a + n; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  if (!(t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(0, 4) && digits(5, 2) && digits(8, 2)))
    throw checks::Refusal(i18n::t("Give {what} as YYYY-MM-DD", {{"what", i18n::t(what)}}));
  const Day d{std::chrono::year(std::stoi(t.substr(0, 4))), std::chrono::month(unsigned(std::stoi(t.substr(5, 2)))),
              std::chrono::day(unsigned(std::stoi(t.substr(8, 2))))};
  if (!d.ok()) throw checks::Refusal(i18n::t("{s} is not a real date", {{"s", t}}));
  return t;
}

bool empty(const json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

void due_check(const std::string& closing, const std::string& due) {
  if (due < closing) throw checks::Refusal(i18n::t("The payment due date comes after the statement closing date"));
  const std::string last = checks::iso(Day(std::chrono::sys_days(checks::day(closing)) + std::chrono::days(62)));
  if (due > last)
    throw checks::Refusal(i18n::t("The payment due date is at most two months after the statement closing date"));
}

void mirror(db::Conn& conn, int64_t id) {
  auto s = conn.one("SELECT * FROM debt_statements WHERE debt_id=? ORDER BY closing DESC, id DESC LIMIT 1", {id});
  if (!s) return;
  const json due = (*s)["due"];
  json dd = nullptr;
  if (due.is_string() && due.get_ref<const std::string&>().size() >= 10)
    dd = std::stoi(due.get_ref<const std::string&>().substr(8, 2));
  conn.execute("UPDATE debts SET balance=?, as_of=?, due_date=?, due_day=COALESCE(?, due_day), updated=? WHERE id=?",
               {(*s)["amount"], (*s)["closing"], due.is_string() && !due.get_ref<const std::string&>().empty() ? due : json(nullptr),
                dd, checks::iso(checks::today()), id});
}

int64_t insert_statement(db::Conn& conn, int64_t id, const std::string& closing, const json& due, double amount,
                         const json& created) {
  conn.execute("INSERT INTO debt_statements(debt_id, closing, due, amount, created) VALUES(?,?,?,?,?)",
               {id, closing, due, amount, empty(created) ? json(checks::stamp()) : created});
  return conn.last_insert_rowid();
}

}  // namespace detail

namespace {

using detail::empty;
using detail::text_of;

// A restored payment's withdrawal is linked again only when it is still the
// withdrawal that paid it: same amount, day and currency, from an account
// that may pay debts, and not linked to another payment.
json linkable_tx(db::Conn& conn, const json& tx, const std::string& date, double amount, const std::string& cur) {
  if (!tx.is_number_integer()) return nullptr;
  auto t = conn.one(
      "SELECT t.id, t.date, t.amount, b.bucket, b.currency FROM account_tx t JOIN balances b ON b.id=t.account_id "
      "WHERE t.id=?",
      {tx});
  if (!t) return nullptr;
  if (t->str("date").substr(0, 10) != date) return nullptr;
  if (std::abs(t->num("amount") + amount) > PAID_OFF) return nullptr;
  if (t->str("currency") != cur || !accounts::linkable(t->str("bucket"))) return nullptr;
  if (conn.one("SELECT 1 FROM debt_payments WHERE tx_id=?", {tx})) return nullptr;
  return tx;
}

void restore_payments(db::Conn& conn, int64_t id, const json& ps, const std::string& cur) {
  if (!ps.is_array()) return;
  for (const json& p : ps) {
    if (!p.is_object()) continue;
    const std::string date = detail::iso(p.value("date", json(nullptr)), i18n::N("the payment date"));
    const double amount = detail::num(p.value("amount", json(nullptr)), i18n::N("the amount"));
    const json tx = linkable_tx(conn, p.value("tx_id", json(nullptr)), date, amount, cur);
    conn.execute("INSERT INTO debt_payments(debt_id, date, amount, tx_id, note, created) VALUES(?,?,?,?,?,?)",
                 {id, date, amount, tx, text_of(p.value("note", json(""))), p.value("created", json(nullptr))});
    if (!tx.is_null()) conn.execute("UPDATE account_tx SET kind='debt' WHERE id=? AND kind IS NULL", {tx});
  }
}

std::vector<json> col_values(const json& f) {
  std::vector<json> out;
  for (auto c : COLS) out.push_back(f[std::string(c)]);
  return out;
}

}  // namespace

json validate(const json& b, std::optional<Day> today_in) {
  const std::string today = checks::iso(today_in ? *today_in : checks::today());
  auto field = [&](const char* k) { return b.is_object() && b.contains(k) ? b[k] : json(nullptr); };
  std::string kind = text_of(field("kind"));
  if (kind.empty()) kind = "loan";
  bool known = false;
  for (const auto& [k, label] : KINDS) known = known || k == kind;
  if (!known) throw checks::Refusal(i18n::t("Choose the kind of debt"));
  std::string name = i18n::head(i18n::strip(text_of(field("name"))), 60);
  if (name.empty()) name = kind_label(kind);
  std::string cur = text_of(field("currency"));
  if (cur.empty()) cur = "TRY";
  if (!currency::is_code(cur)) throw checks::Refusal(i18n::t("Choose the currency of the debt"));
  const double balance = detail::num(field("balance"), i18n::N("what you owe"));
  const std::string as_of = detail::iso(empty(field("as_of")) ? json(today) : field("as_of"), i18n::N("the date of the balance"));
  if (as_of > today) throw checks::Refusal(i18n::t("The balance date cannot be in the future"));
  const double rate = detail::num(empty(field("rate")) ? json(0) : field("rate"), i18n::N("the yearly rate"), 0, 10);
  const double payment = detail::num(empty(field("payment")) ? json(0) : field("payment"), i18n::N("the monthly payment"));
  json start = nullptr;
  if (!empty(field("start"))) {
    start = detail::iso(field("start"), i18n::N("the start date"));
    if (start.get<std::string>() > as_of)
      throw checks::Refusal(i18n::t("The start date must be on or before the balance date"));
  }
  const bool sched = kind != "card";
  if (sched && balance > 0 && payment > 0 && payment <= balance * rate / 12)
    throw checks::Refusal(i18n::t("The monthly payment does not cover the interest: the debt would never be paid off"));
  json due_day = nullptr;
  if (auto dd = checks::number(field("due_day"), i18n::N("the day of the month"), 1, 31, true)) {
    if (*dd != std::floor(*dd)) throw checks::Refusal(i18n::t("The day of the month is a whole number from 1 to 31"));
    due_day = static_cast<int>(*dd);
  }
  json due_date = nullptr;
  json f = json::object();
  if (!sched) {
    if (!empty(field("due_date"))) {
      const std::string due = detail::iso(field("due_date"), i18n::N("the payment due date"));
      detail::due_check(as_of, due);
      due_date = due;
      due_day = std::stoi(due.substr(8, 2));
    }
    start = nullptr;
  }
  f["kind"] = kind;
  f["name"] = name;
  f["currency"] = cur;
  f["balance"] = balance;
  f["as_of"] = as_of;
  f["rate"] = sched ? rate : 0.0;
  f["payment"] = sched ? payment : 0.0;
  f["start"] = start;
  f["note"] = i18n::head(i18n::strip(text_of(field("note"))), 200);
  f["due_day"] = due_day;
  f["due_date"] = due_date;
  return f;
}

json add(db::Conn& conn, const json& b, std::optional<Day> today) {
  const json f = validate(b, today);
  if (conn.scalar("SELECT COUNT(*) FROM debts").get<int64_t>() >= MAX_ROWS)
    throw checks::Refusal(i18n::t("Up to {MAX_ROWS} debts", {{"MAX_ROWS", MAX_ROWS}}));
  // Statements an undo brings back are read and checked before any write.
  struct Stmt {
    std::string closing;
    json due;
    double amount;
    json created;
  };
  std::vector<Stmt> stmts;
  if (f["kind"] == "card") {
    const json& sent = b.value("statements", json(nullptr));
    if (sent.is_array() && !sent.empty()) {
      for (const json& s : sent) {
        if (!s.is_object()) continue;
        const std::string closing = detail::iso(s.value("closing", json(nullptr)), i18n::N("the statement closing date"));
        json due = nullptr;
        if (!empty(s.value("due", json(nullptr)))) {
          due = detail::iso(s["due"], i18n::N("the payment due date"));
          detail::due_check(closing, due.get<std::string>());
        }
        stmts.push_back({closing, due, detail::num(s.value("amount", json(nullptr)), i18n::N("the statement amount")),
                         s.value("created", json(nullptr))});
      }
    }
    if (stmts.empty()) stmts.push_back({f["as_of"].get<std::string>(), f["due_date"], f["balance"].get<double>(), nullptr});
  }
  try {
    std::vector<json> vals = col_values(f);
    vals.push_back(checks::iso(checks::today()));
    conn.execute(
        "INSERT INTO debts(kind, name, currency, balance, as_of, rate, payment, start, note, due_day, due_date, updated) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
        vals);
    const int64_t id = conn.last_insert_rowid();
    restore_payments(conn, id, b.value("payments", json(nullptr)), f["currency"].get<std::string>());
    for (const Stmt& s : stmts) detail::insert_statement(conn, id, s.closing, s.due, s.amount, s.created);
    if (!stmts.empty()) detail::mirror(conn, id);
    conn.commit();
    json out = {{"id", id}};
    out.update(f);
    return out;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

json update(db::Conn& conn, int64_t id, const json& b, std::optional<Day> today) {
  if (!conn.one("SELECT 1 FROM debts WHERE id=?", {id})) throw checks::Refusal(i18n::t("Debt not found"));
  const json f = validate(b, today);
  try {
    std::vector<json> vals = col_values(f);
    vals.push_back(checks::iso(checks::today()));
    vals.push_back(id);
    conn.execute(
        "UPDATE debts SET kind=?, name=?, currency=?, balance=?, as_of=?, rate=?, payment=?, start=?, note=?, due_day=?, "
        "due_date=?, updated=? WHERE id=?",
        vals);
    if (f["kind"] != "card") {
      conn.execute("DELETE FROM debt_statements WHERE debt_id=?", {id});
    } else {
      const std::string as_of = f["as_of"].get<std::string>();
      auto newest = conn.one("SELECT id FROM debt_statements WHERE debt_id=? ORDER BY closing DESC, id DESC LIMIT 1", {id});
      if (!newest) {
        detail::insert_statement(conn, id, as_of, f["due_date"], f["balance"].get<double>(), nullptr);
      } else {
        const int64_t sid = newest->integer("id");
        if (conn.one("SELECT 1 FROM debt_statements WHERE debt_id=? AND id<>? AND closing>=?", {id, sid, as_of}))
          throw checks::Refusal(i18n::t("The closing date must come after the card's earlier statements"));
        conn.execute("UPDATE debt_statements SET closing=?, due=?, amount=? WHERE id=?",
                     {as_of, f["due_date"], f["balance"], sid});
      }
    }
    conn.commit();
    json out = {{"id", id}};
    out.update(f);
    return out;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

json remove(db::Conn& conn, int64_t id) {
  // Refused before anything is written.
  if (!conn.one("SELECT 1 FROM debts WHERE id=?", {id})) throw checks::Refusal(i18n::t("Debt not found"));
  json pays = json::array(), stmts = json::array();
  conn.each("SELECT id, debt_id, date, amount, tx_id, note, created FROM debt_payments WHERE debt_id=? ORDER BY id",
            {id}, [&](const db::Row& r) { pays.push_back(r.object()); });
  conn.each("SELECT closing, due, amount, created FROM debt_statements WHERE debt_id=? ORDER BY closing, id", {id},
            [&](const db::Row& r) { stmts.push_back(r.object()); });
  try {
    conn.execute("DELETE FROM debts WHERE id=?", {id});
    conn.execute("DELETE FROM debt_payments WHERE debt_id=?", {id});
    conn.execute("DELETE FROM debt_statements WHERE debt_id=?", {id});
    for (const json& p : pays)
      if (p["tx_id"].is_number()) conn.execute("UPDATE account_tx SET kind=NULL WHERE id=? AND kind='debt'", {p["tx_id"]});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}, {"payments", pays}, {"statements", stmts}};
}

}  // namespace debts
