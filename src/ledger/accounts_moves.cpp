// Transfers and exchanges: money moved between two accounts, stored as two
// entries that name each other, checked, previewed, booked and changed with
// both legs together.
#include <algorithm>
#include <cmath>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "core/checks.hpp"
#include "plans/retire.hpp"
#include "plans/usplan.hpp"
#include "text/numfmt.hpp"

namespace accounts {

using namespace util;

namespace {

const json& side(const json& b, const char* k) {
  static const json empty = json::object();
  const json& v = field(b, k);
  return v.is_object() ? v : empty;
}

bool movable(std::string_view typ) { return TYPES.contains(typ) && !metals::is_metal(typ) && !among(NO_MOVE, typ); }

std::string note_text(const json& b) { return cut(strip(text(field(b, "note"))), 200); }

// The account entries left out of a preview: the entry and its other leg.
std::vector<int64_t> excluded(db::Conn& conn, std::optional<int64_t> exclude) {
  std::vector<int64_t> out;
  if (!exclude) return out;
  out.push_back(*exclude);
  auto r = conn.one("SELECT link FROM account_tx WHERE id=?", {*exclude});
  if (r && (*r)["link"].is_number()) out.push_back((*r)["link"].get<int64_t>());
  return out;
}

double balance_without(db::Conn& conn, const db::Row& acc, const std::vector<int64_t>& skip) {
  json ids = json::array();
  for (auto i : skip) ids.push_back(i);
  double own = conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=? AND id NOT IN "
                           "(SELECT value FROM json_each(?))",
                           {acc["id"], db::json_text(ids)})
                   .get<double>();
  return own + flow_sum(conn, acc);
}

std::string plan_kind(db::Conn& conn, int64_t account_id) {
  auto r = conn.one("SELECT kind FROM ret_plans WHERE account_id=? AND country='US'", {account_id});
  std::string k = r ? r->str("kind") : "";
  for (const auto& p : US_PLANS)
    if (p.code == k) return k;
  return "OTHER";
}

std::string plan_tax(std::string_view kind) {
  for (const auto& p : US_PLANS)
    if (p.code == kind) return std::string(p.tax);
  return "pre";
}

// Notes (or drops) the contribution record of the in leg of a move, in the
// caller's transaction.
void note_in_leg(db::Conn& conn, const json& b, int64_t in_id, const db::Row& from, const db::Row& to,
                 const std::string& day) {
  if (to.str("bucket") != "US_RET") {
    conn.execute("DELETE FROM us_contrib WHERE tx_id=?", {in_id});
    return;
  }
  json copy = b;
  if (from.str("bucket") == "US_RET" && blank(field(b, "us_who"))) copy["us_who"] = "rollover";
  usplan::note_contrib(conn, in_id, to.integer("id"), copy, day);
}

// The rollover rules, with the receiving account as it is before booking.
void rollover_before(db::Conn& conn, const json& b, const std::string& day) {
  std::optional<db::Row> there;
  const json& ts = side(b, "to");
  const std::string ttyp = text(field(ts, "account_type"));
  if (TYPES.contains(ttyp)) there = account(conn, ttyp, field(ts, "name"), false);
  rollover_ok(conn, b, there, day);
}

}  // namespace

std::optional<std::string> side_cur(db::Conn& conn, const json& s) {
  const std::string typ = text(field(s, "account_type"));
  const Kind* k = TYPES.find(typ);
  if (!k) return std::nullopt;
  auto a = account(conn, typ, field(s, "name"), false);
  if (a && !a->str("currency").empty()) return a->str("currency");
  return k->unit;
}

MoveParse parse_move(db::Conn& conn, const json& b, const std::optional<std::string>& today_) {
  MoveParse m;
  m.day = date(field(b, "date"), today_);
  const std::string type = text(field(b, "type"));
  if (type != "Transfer" && type != "Exchange") refuse(i18n::t("Unknown kind of move"));
  auto cs = side_cur(conn, side(b, "from"));
  auto cd = side_cur(conn, side(b, "to"));
  m.amount = num(field(b, "amount"), i18n::t("the amount"));
  if (!(m.amount > 0)) refuse(i18n::t("Amount must be more than zero"));
  if (type == "Transfer") {
    if (cs && cd && *cs != *cd)
      refuse(i18n::t("A transfer stays in one currency: from {cs} to {cd} is a Currency exchange",
                     {{"cs", *cs}, {"cd", *cd}}));
    m.received = m.amount;
  } else {
    if (cs && cd && *cs == *cd) refuse(i18n::t("Both accounts are in {cs}: this is a Transfer", {{"cs", *cs}}));
    m.received = num(field(b, "received"), i18n::t("the amount received"));
    if (!(m.received > 0)) refuse(i18n::t("The amount received must be more than zero"));
    m.rate = m.received / m.amount;
  }
  m.kind = type == "Transfer" ? "transfer" : "exchange";
  return m;
}

db::Row move_side(db::Conn& conn, const json& s, bool from, bool create) {
  const std::string typ = text(field(s, "account_type"));
  if (!movable(typ))
    refuse(from ? i18n::t("Choose the account to move the money from") : i18n::t("Choose the account to move the money to"));
  auto a = account(conn, typ, field(s, "name"), create);
  if (!a) {
    std::string typed = cut(strip(text(field(s, "name"))), 60);
    refuse(i18n::t("Choose the account to move the money from: {v1} has no entries yet",
                   {{"v1", typed.empty() ? default_name(typ) : typed}}));
  }
  return *a;
}

std::pair<db::Row, std::optional<db::Row>> move_accounts(db::Conn& conn, const json& b, bool create) {
  db::Row from = move_side(conn, side(b, "from"), true, false);
  const json& to_side = side(b, "to");
  std::optional<db::Row> to;
  if (create) {
    to = move_side(conn, to_side, false, true);
  } else {
    const std::string typ = text(field(to_side, "account_type"));
    if (!movable(typ)) refuse(i18n::t("Choose the account to move the money to"));
    to = account(conn, typ, field(to_side, "name"), false);
  }
  if (to && to->integer("id") == from.integer("id")) refuse(i18n::t("Choose two different accounts"));
  return {std::move(from), std::move(to)};
}

void rollover_ok(db::Conn& conn, const json& b, const std::optional<db::Row>& there, const std::string& day) {
  const json& from = side(b, "from");
  if (text(field(from, "account_type")) != "US_RET" || !there || there->str("bucket") != "US_RET") return;
  const std::string who = text(field(b, "us_who"));
  if (!who.empty() && who != "rollover") return;
  auto src = account(conn, "US_RET", field(from, "name"), false);
  if (!src || src->integer("id") == there->integer("id")) return;
  check_rollover(conn, src->integer("id"), there->integer("id"), day);
}

void check_rollover(db::Conn& conn, int64_t src, int64_t dst, const std::string& day) {
  const std::string ks = plan_kind(conn, src), kd = plan_kind(conn, dst);
  auto data = [&](int64_t id) {
    auto r = retire::get(conn, id);
    return r && (*r)["data"].is_object() ? (*r)["data"] : json::object();
  };
  const json ds = data(src), dd = data(dst);
  auto whose = [](const json& d) {
    const json& w = field(d, "whose");
    return w.is_string() && !w.get<std::string>().empty() ? w.get<std::string>() : std::string("me");
  };
  if (whose(ds) != whose(dd)) refuse(i18n::t("Money can't be rolled over between your plans and your spouse's."));
  if ((ks == "HSA") != (kd == "HSA")) refuse(i18n::t("An HSA rolls over only into another HSA."));
  if (ks == "ROTHIRA" && kd != "ROTHIRA") refuse(i18n::t("A Roth IRA rolls over only into another Roth IRA."));
  if (ks == "ROTH401K" && plan_tax(kd) != "roth")
    refuse(i18n::t("Roth money rolls over only into a Roth IRA or another Roth plan."));
  if (ks == "SIMPLE" && kd != "SIMPLE") {
    const std::string joined = first_chars(text(field(ds, "joined")), 10);
    std::string limit;
    try {
      if (!joined.empty()) limit = checks::add_months(joined, 24);
    } catch (const checks::Refusal&) {
      // An unreadable day in the plan's record sets no limit.
    }
    if (!limit.empty() && day < limit)
      refuse(i18n::t("In its first two years a SIMPLE IRA rolls over only into another SIMPLE IRA."));
  }
}

json preview_move(db::Conn& conn, const json& b, std::optional<int64_t> exclude) {
  const MoveParse m = parse_move(conn, b);
  auto [from, to] = move_accounts(conn, b, false);
  const auto skip = excluded(conn, exclude);
  const double fb = balance_without(conn, from, skip);
  const double tb = to ? balance_without(conn, *to, skip) : 0.0;
  if (fb - m.amount < -0.000001 && !is_linked(conn, from))
    refuse(i18n::t("Cannot take out {a}: the balance of {label} is {fb}",
                   {{"a", numfmt::n(m.amount, 2)}, {"label", from.str("label")}, {"fb", numfmt::n(fb, 2)}}));
  const json& ts = side(b, "to");
  const std::string ttyp = text(field(ts, "account_type"));
  std::string tname = to ? to->str("label") : cut(strip(text(field(ts, "name"))), 60);
  if (tname.empty()) tname = default_name(ttyp);
  std::string tcur = to && !to->str("currency").empty() ? to->str("currency") : TYPES.find(ttyp)->unit;
  return {{"from", {{"account", from.str("label")}, {"currency", from["currency"]}, {"before", fb}, {"after", fb - m.amount}}},
          {"to",
           {{"account", tname}, {"currency", tcur}, {"before", tb}, {"after", tb + m.received}, {"new_account", !to}}},
          {"rate", m.rate ? json(*m.rate) : json(nullptr)}};
}

json add_move(db::Conn& conn, const json& b, const std::optional<std::string>& today_) {
  const MoveParse m = parse_move(conn, b, today_);
  return in_tx(conn, [&] { return book_move(conn, b, m); });
}

json book_move(db::Conn& conn, const json& b, const MoveParse& m) {
  const std::string note = note_text(b);
  rollover_before(conn, b, m.day);
  auto [from, to] = move_accounts(conn, b, true);
  const json rate = m.rate ? json(*m.rate) : json(nullptr);
  const std::string stamp = now();
  conn.execute("INSERT INTO account_tx(account_id, date, amount, note, auto, created, kind, rate) VALUES(?,?,?,?,0,?,?,?)",
               {from["id"], m.day, -m.amount, note, stamp, m.kind, rate});
  const int64_t out_id = conn.last_insert_rowid();
  conn.execute(
      "INSERT INTO account_tx(account_id, date, amount, note, auto, created, kind, rate, link) VALUES(?,?,?,?,0,?,?,?,?)",
      {(*to)["id"], m.day, m.received, note, stamp, m.kind, rate, out_id});
  const int64_t in_id = conn.last_insert_rowid();
  conn.execute("UPDATE account_tx SET link=? WHERE id=?", {in_id, out_id});
  check(conn, from.integer("id"), from.str("label"));
  sync(conn, from.integer("id"));
  sync(conn, to->integer("id"));
  // In the move's own transaction: a move never stands without the record
  // of who paid it into a US plan.
  if (to->str("bucket") == "US_RET") note_in_leg(conn, b, in_id, from, *to, m.day);
  return json{{"id", out_id}, {"kind", "account"}, {"account_id", from["id"]}, {"pair", in_id}};
}

json update_move(db::Conn& conn, int64_t id, const json& b, const std::optional<std::string>& today_) {
  auto row = conn.one("SELECT * FROM account_tx WHERE id=?", {id});
  if (!row) refuse(i18n::t("Entry not found"));
  if (!among(MOVE_KINDS, row->str("kind")))
    refuse(i18n::t("Only a transfer or an exchange can be changed into one; delete this entry and add the move"));
  auto pair = pair_of(conn, row->object());
  if (!pair)
    refuse(i18n::t("This leg of a transfer has lost its other half (it was imported); edit it as a deposit or withdrawal"));
  const json r = row->object();
  const bool row_out = r["amount"].is_number() && r["amount"].get<double>() < 0;
  const json out_leg = row_out ? r : *pair, in_leg = row_out ? *pair : r;
  const MoveParse m = parse_move(conn, b, today_);
  const std::string note = note_text(b);
  rollover_before(conn, b, m.day);

  std::vector<int64_t> old;
  for (const json* leg : {&out_leg, &in_leg}) {
    int64_t a = (*leg)["account_id"].get<int64_t>();
    if (std::find(old.begin(), old.end(), a) == old.end()) old.push_back(a);
  }
  auto with_acc = [&](const json& leg) {
    json x = leg;
    auto acc = conn.one("SELECT * FROM balances WHERE id=?", {leg["account_id"]});
    x["_account"] = acc ? with_extras(conn, acc->object()) : json::object();
    return x;
  };
  json before = with_acc(out_leg);
  before["_pair"] = with_acc(in_leg);

  json answer = in_tx(conn, [&] {
    auto [from, to] = move_accounts(conn, b, true);
    const json rate = m.rate ? json(*m.rate) : json(nullptr);
    conn.execute("UPDATE account_tx SET account_id=?, date=?, amount=?, note=?, kind=?, rate=? WHERE id=?",
                 {from["id"], m.day, -m.amount, note, m.kind, rate, out_leg["id"]});
    conn.execute("UPDATE account_tx SET account_id=?, date=?, amount=?, note=?, kind=?, rate=? WHERE id=?",
                 {(*to)["id"], m.day, m.received, note, m.kind, rate, in_leg["id"]});
    std::vector<int64_t> ids = {from.integer("id"), to->integer("id")};
    ids.insert(ids.end(), old.begin(), old.end());
    for (int64_t a : ids)
      if (auto acc = conn.one("SELECT label FROM balances WHERE id=?", {a})) check(conn, a, acc->str("label"));
    std::vector<int64_t> seen;
    for (int64_t a : ids)
      if (std::find(seen.begin(), seen.end(), a) == seen.end()) {
        seen.push_back(a);
        sync(conn, a);
      }
    // The in leg's contribution record follows the change in the same
    // transaction: rewritten while it lands in a US plan, dropped otherwise.
    note_in_leg(conn, b, in_leg["id"].get<int64_t>(), from, *to, m.day);
    return json{{"ok", true}, {"id", out_leg["id"]}, {"kind", "account"}, {"account_id", from["id"]},
                {"before", {{"kind", "account"}, {"row", before}}}};
  });
  hand_out(before);
  return answer;
}

}  // namespace accounts
