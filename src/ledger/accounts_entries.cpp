// Account entries: the entry form and its parse, the running-balance check,
// ounce prices, the interest withholding share, interest typed as the bank's
// balance, the private pension legs, and adding, changing, deleting and
// previewing one entry.
#include <cmath>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "core/checks.hpp"
#include "money/deptax.hpp"
#include "money/fxrates.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "plans/pension.hpp"
#include "money/taxhome.hpp"
#include "plans/usplan.hpp"

namespace accounts {

using namespace util;

namespace {

double round8(double x) { return numfmt::round_half_even(x, 8); }
double round2(double x) { return numfmt::round_half_even(x, 2); }

// The typed note as stored: trimmed and cut to 200 characters.
std::string note_of(const json& b) {
  const json& v = field(b, "note");
  if (v.is_null()) return "";
  return cut(strip(v.is_string() ? v.get<std::string>() : v.dump()), 200);
}

json opt(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

json extra(const json& extras, const char* k) {
  auto it = extras.find(k);
  return it == extras.end() ? json(nullptr) : *it;
}

bool has_kind(const json& extras) { return !extra(extras, "kind").is_null(); }

// The sum of an account's entries, every date.
double entries_sum(db::Conn& conn, int64_t account_id, std::optional<int64_t> exclude) {
  json v = exclude ? conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=? AND id<>?",
                                 {account_id, *exclude})
                   : conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=?", {account_id});
  return v.is_number() ? v.get<double>() : 0.0;
}

}  // namespace

// ---- The entry form -------------------------------------------------------------

std::string today() { return checks::iso(checks::today()); }

std::string date(const json& s, const std::optional<std::string>& today_) {
  if (blank(s) || (s.is_boolean() && !s.get<bool>()) || (s.is_number() && s.get<double>() == 0))
    refuse(i18n::t("Enter the date"));
  std::string day;
  try {
    day = checks::iso(checks::day(s));
  } catch (const checks::Refusal&) {
    refuse(i18n::t("Date not understood"));
  }
  if (day > today_.value_or(today())) refuse(i18n::t("Date is in the future"));
  return day;
}

double num(const json& x, std::string_view what) { return *checks::number(x, what); }

ParsedEntry parse(const json& b, const std::optional<std::string>& today_) {
  const std::string typ = text(field(b, "account_type"));
  const std::string type = text(field(b, "type"));
  ParsedEntry e;
  e.date = date(field(b, "date"), today_);
  if (metals::is_metal(typ)) {
    if (type != "Buy" && type != "Sell") refuse(i18n::t("Precious metals are bought or sold"));
    const bool coin = metals::coin(typ) != nullptr, oz = metals::ounce(typ) != nullptr;
    double qty = num(field(b, "qty"), coin ? i18n::N("the number of coins")
                                      : oz ? i18n::N("the quantity in ounces")
                                           : i18n::N("the quantity in grams"));
    double price = num(field(b, "price"), coin ? i18n::N("the price per coin in TRY")
                                          : oz ? i18n::N("the price per ounce in USD")
                                               : i18n::N("the price per gram in TRY"));
    if (coin && std::fabs(qty - std::nearbyint(qty)) > 1e-9) refuse(i18n::t("Coins are counted in whole pieces"));
    if (qty <= 0) refuse(i18n::t("Quantity must be more than zero"));
    if (price < 0) refuse(i18n::t("Price must not be negative"));
    e.amount = type == "Buy" ? qty : -qty;
    e.price = price;
    return e;
  }
  if (typ == "PROPERTY" && (type == "Interest" || type == "Fee"))
    refuse(i18n::t("A property changes with its value: type the new value on Holdings"));
  if (type == "Interest") {
    double gross = num(field(b, "gross"), i18n::N("the gross interest"));
    const json& w = field(b, "withholding");
    double tax = blank(w) ? 0.0 : num(w, i18n::N("the tax withheld"));
    if (gross <= 0) refuse(i18n::t("Gross interest must be more than zero"));
    if (tax < 0 || tax > gross) refuse(i18n::t("Tax withheld must be between zero and the gross interest"));
    e.amount = round8(gross - tax);
    e.extras = {{"kind", "interest"}, {"gross", gross}, {"withholding", tax}};
    return e;
  }
  if (type == "Fee") {
    if (typ == "BES") refuse(i18n::t("A pension plan's fees are in its statement, not entered here"));
    double amount = num(field(b, "amount"), i18n::N("the amount"));
    if (amount <= 0) refuse(i18n::t("Amount must be more than zero"));
    e.amount = -amount;
    e.extras = {{"kind", "fee"}};
    return e;
  }
  if (type == "Deposit" || type == "Withdrawal") {
    double amount = num(field(b, "amount"), i18n::N("the amount"));
    if (amount <= 0) refuse(i18n::t("Amount must be more than zero"));
    e.amount = type == "Deposit" ? amount : -amount;
    return e;
  }
  refuse(i18n::t("Cash moves with a Deposit, a Withdrawal or Interest"));
}

std::optional<db::Row> account(db::Conn& conn, std::string_view typ, const json& name, bool create) {
  if (create && FUND_OLD.contains(typ)) throw checks::Refusal(i18n::t(FUND_NEW_HOME));
  const Kind* kind = kind_of(typ);
  if (!kind) refuse(i18n::t("Choose the asset from the list"));
  const std::string english = kind->label;
  const std::string typed = name.is_string() ? cut(strip(name.get<std::string>()), 60) : "";
  const std::string here = default_name(typ);
  const std::string look = typed.empty() ? here : typed;
  const std::string t(typ);

  auto by_name = [&](const std::string& n) {
    return conn.one("SELECT * FROM balances WHERE bucket=? AND label=? COLLATE NOCASE ORDER BY id LIMIT 1", {t, n});
  };
  std::optional<db::Row> row = by_name(look);
  if (!row && (typed.empty() || typed == english || typed == here)) {
    std::vector<std::string> tries = {english, here};
    for (const auto& n : old_names(typ)) tries.push_back(n);
    for (const auto& n : tries)
      if ((row = by_name(n))) break;
  }
  if (!row && !typed.empty()) {
    auto al = aliases(conn);
    auto it = al.find({t, lower(typed)});
    if (it != al.end())
      row = conn.one("SELECT * FROM balances WHERE bucket=? AND label=? ORDER BY id LIMIT 1", {t, it->second});
  }
  if (!row && typed.empty() && among(BROKER, typ)) row = linked_account(conn, typ, false);
  if (!row && create) {
    const Kind* k = TYPES.find(typ);
    if (!k) k = LEGACY.find(typ);
    conn.execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,0,?)",
                 {t, look, k ? json(k->unit) : json(nullptr), now()});
    row = conn.one("SELECT * FROM balances WHERE id=?", {conn.last_insert_rowid()});
  }
  return row;
}

// ---- The running-balance check ------------------------------------------------

namespace detail {
std::string money(double v, std::string_view currency) {
  std::string n = numfmt::n(v, 2);
  if (currency == "TRY") return "\u20BA" + n;
  if (currency == "USD") return "$" + n;
  if (currency == "EUR") return "\u20AC" + n;
  if (currency.empty()) return n;
  return n + " " + std::string(currency);
}
}  // namespace detail

void check(db::Conn& conn, int64_t account_id, std::string_view label) {
  auto acc = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
  if (acc && is_linked(conn, *acc)) return;
  const std::string currency = acc ? acc->str("currency") : "";
  double run = 0.0;
  conn.each("SELECT date, amount FROM account_tx WHERE account_id=? ORDER BY date, id", {account_id},
            [&](const db::Row& r) {
              const json& a = r[1];
              if (a.is_number()) run += a.get<double>();
              if (run < -1e-6)
                refuse(i18n::t("{label} would go below zero on {date} (by {v1})",
                       {{"label", label}, {"date", numfmt::day(r.str("date"))}, {"v1", detail::money(-run, currency)}}));
            });
}

// ---- Ounce prices and the withholding share ---------------------------------------

json usd_metal(db::Conn& conn, const json& b) {
  if (!metals::ounce(text(field(b, "account_type")))) return b;
  const json& price = field(b, "price");
  if (blank(price)) return b;
  auto typed = plain_number(checks::parse_number(price));
  if (!typed || !std::isfinite(*typed)) return b;
  const json& d = field(b, "date");
  std::string day = blank(d) ? today() : first_chars(text_of(d), 10);
  double rate = fxrates::Rates(conn).usd_guess(day).first;
  json out = b;
  out["price"] = *typed * rate;
  out["usd_price"] = *typed;
  return out;
}

int reprice_ounces(db::Conn& conn) {
  std::string kinds;
  for (const auto& o : metals::OUNCES) kinds += std::string(kinds.empty() ? "" : ",") + "'" + std::string(o.code) + "'";
  auto rows = conn.all(
      "SELECT t.id, t.date, t.price, t.rate FROM account_tx t JOIN balances b ON b.id=t.account_id "
      "WHERE b.bucket IN (" + kinds + ") AND t.rate IS NOT NULL AND t.price IS NOT NULL");
  if (rows.empty()) return 0;
  fxrates::Rates rates(conn);
  int count = 0;
  try {
    for (const auto& r : rows) {
      if (!r["rate"].is_number() || !r["price"].is_number()) continue;
      auto [u, approx] = rates.usd(first_chars(r.str("date"), 10));
      if (approx || !(u != 0.0) || !std::isfinite(u)) continue;
      double p = r["rate"].get<double>() * u;
      if (std::fabs(p - r["price"].get<double>()) > 0.000001 * std::max(1.0, std::fabs(p))) {
        conn.execute("UPDATE account_tx SET price=? WHERE id=?", {p, r["id"]});
        ++count;
      }
    }
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return count;
}

std::optional<double> stopaj(db::Conn& conn, const db::Row& acc) {
  auto t = conn.one("SELECT withholding FROM deposit_terms WHERE account_id=?", {acc["id"]});
  if (t && !blank((*t)[0])) {
    if (auto v = plain_number((*t)[0])) return v;
  }
  std::string bucket = acc.has("bucket") ? acc.str("bucket") : "";
  if (bucket.size() < 7 || bucket.substr(bucket.size() - 7) != "_DEMAND") return std::nullopt;
  if (taxhome::get(conn) != "TR") return std::nullopt;
  auto r = deptax::rate(conn, acc.str("currency"), std::nullopt);
  if (!r) return std::nullopt;
  return *r / 100.0;
}

std::pair<json, std::optional<double>> from_balance(db::Conn& conn, const json& b, std::optional<int64_t> exclude,
                                                    const std::optional<std::string>& today_) {
  if (text(field(b, "type")) != "Interest" || blank(field(b, "balance_now"))) return {b, std::nullopt};
  needs_account(conn, b);
  auto acc = account(conn, text(field(b, "account_type")), field(b, "name"), false);
  if (!acc) refuse(i18n::t("Interest is paid into an account you have: add the account with a Deposit first"));
  double now_ = num(field(b, "balance_now"), i18n::N("the balance now"));
  std::string day = date(field(b, "date"), today_);
  int64_t id = acc->integer("id");
  json s = exclude ? conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=? AND date<=? AND id<>?",
                                 {id, day, *exclude})
                   : conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=? AND date<=?", {id, day});
  double held = (s.is_number() ? s.get<double>() : 0.0) + flow_sum(conn, *acc);
  double net = round2(now_ - held);
  if (net < 0.01)
    refuse(i18n::t("The balance was {held} on {date}, so {now} adds no interest",
           {{"held", numfmt::n(held, 2)}, {"date", numfmt::day(day)}, {"now", numfmt::n(now_, 2)}}));
  double share = stopaj(conn, *acc).value_or(0.0);
  double gross = (share >= 0 && share < 1) ? round2(net / (1 - share)) : net;
  double tax = round2(gross - net);
  json out = b;
  out["gross"] = gross;
  out["withholding"] = tax;
  return {out, held};
}

// ---- Pension legs and the interest-account rule --------------------------------------

void needs_account(db::Conn& conn, const json& b) {
  if (text(field(b, "type")) != "Interest") return;
  const std::string typ = text(field(b, "account_type"));
  if (account(conn, typ, field(b, "name"), false)) return;
  std::vector<std::string> names;
  for (const auto& r : conn.all("SELECT label FROM balances WHERE bucket=? ORDER BY amount DESC", {typ}))
    names.push_back(r.str("label"));
  if (names.empty()) refuse(i18n::t("Interest is paid into an account you have: add the account with a Deposit first"));
  std::string joined;
  for (size_t i = 0; i < names.size() && i < 3; ++i) joined += (i ? ", " : "") + names[i];
  refuse(i18n::t("Interest is paid into an account you have: choose {names}", {{"names", joined}}));
}

checks::Refusal moved_only_undo() {
  return checks::Refusal(
      i18n::t("This balance was moved into a fund: use Undo move on it in the Ledger, so the fund's purchases go too"));
}

json bes_topup(const json& b, double amount, const json& extras) {
  if (text(field(b, "account_type")) == "BES" && amount > 0 && !has_kind(extras) &&
      field(b, "bes_month") == json("no")) {
    json out = extras;
    out["kind"] = "topup";
    return out;
  }
  return extras;
}

void bes_payout(db::Conn& conn, const json& b, double amount) {
  if (text(field(b, "account_type")) != "BES" || amount >= 0) return;
  auto acc = account(conn, "BES", field(b, "name"), false);
  if (acc && pension::get_plan(conn, acc->integer("id")))
    refuse(i18n::t("Money taken out of a BES plan is recorded in its window, with the state's share and the tax withheld."));
}

// ---- Adding, changing, deleting ---------------------------------------------------------

json add(db::Conn& conn, const json& b0, const std::optional<std::string>& today_) {
  json b = usd_metal(conn, b0);
  b = from_balance(conn, b, std::nullopt, today_).first;
  ParsedEntry p = parse(b, today_);
  json extras = bes_topup(b, p.amount, p.extras);
  needs_account(conn, b);
  bes_payout(conn, b, p.amount);
  const std::string typ = text(field(b, "account_type"));
  return in_tx(conn, [&] {
    auto acc = account(conn, typ, field(b, "name"), true);
    int64_t aid = acc->integer("id");
    conn.execute(
        "INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind, gross, withholding, rate) "
        "VALUES(?,?,?,?,?,0,?,?,?,?,?)",
        {aid, p.date, p.amount, opt(p.price), note_of(b), now(), extra(extras, "kind"), extra(extras, "gross"),
         extra(extras, "withholding"), field(b, "usd_price").is_number() ? field(b, "usd_price") : json(nullptr)});
    int64_t id = conn.last_insert_rowid();
    check(conn, aid, acc->str("label"));
    sync(conn, aid);
    // Noted in the entry's own transaction, so the entry is never reported
    // as failed once booked, nor booked without its contribution record.
    if (acc->str("bucket") == "US_RET" && p.amount > 0 && !has_kind(extras))
      usplan::note_contrib(conn, id, aid, b, p.date);
    return json{{"id", id}, {"kind", "account"}, {"account_id", aid}};
  });
}

json update(db::Conn& conn, int64_t id, const json& b0, const std::optional<std::string>& today_) {
  auto cur = conn.one(
      "SELECT t.*, b.bucket AS _bucket, b.label AS _label, b.currency AS _currency "
      "FROM account_tx t JOIN balances b ON b.id=t.account_id WHERE t.id=?",
      {id});
  if (!cur) refuse(i18n::t("Entry not found"));
  const std::string cur_kind = cur->str("_bucket"), cur_label = cur->str("_label");
  const std::string kind = cur->str("kind");
  const int64_t old_aid = cur->integer("account_id");
  std::string typ = text(field(b0, "account_type"));
  if (typ.empty()) typ = cur_kind;

  const bool metal_now = metals::is_metal(cur_kind);
  if (metal_now != metals::is_metal(typ))
    refuse(metal_now ? i18n::t("A metal entry can move to another metal, and a cash entry to another cash account; "
                               "record cash as a Deposit instead")
                     : i18n::t("A metal entry can move to another metal, and a cash entry to another cash account; "
                               "record metal as a Buy instead"));
  if (kind == "moved") throw moved_only_undo();
  if (among(MOVE_KINDS, kind) && !blank((*cur)["link"]) && (*cur)["link"] != json(0)) {
    bool transfer = kind == "transfer";
    refuse(i18n::t("This is part of a {kind}: change it as a {v1}",
           {{"kind", transfer ? i18n::t("transfer") : i18n::t("currency exchange")},
            {"v1", transfer ? i18n::t("Transfer") : i18n::t("Currency exchange")}}));
  }
  if (kind == "debt") refuse(i18n::t("This is a debt payment: change or delete it in Holdings → Debts (Pay), so the debt follows"));
  if (kind == "rent") refuse(i18n::t("This is rent received: change or delete it in the property's window (Holdings → Real estate)"));
  const std::string type = text(field(b0, "type"));
  if (kind == "fee" && type != "Fee") refuse(i18n::t("A fee stays a fee; delete it and add a deposit or withdrawal instead"));
  if (kind != "fee" && type == "Fee") refuse(i18n::t("To record a fee, delete this entry and add a Fee"));

  json b = b0.is_object() ? b0 : json::object();
  if (kind == "opening" && type == "Opening value") b["type"] = "Deposit";
  if (kind == "opening" && metal_now && (type == "Deposit" || type == "Opening value")) b["type"] = "Buy";
  b["account_type"] = typ;
  b = usd_metal(conn, b);
  b = from_balance(conn, b, id, today_).first;
  ParsedEntry p = parse(b, today_);
  json extras = p.extras;
  if (p.amount > 0 && !has_kind(extras)) {
    if (kind == "opening") extras["kind"] = "opening";
    else if (kind == "topup" && field(b, "bes_month") != json("yes") && typ == "BES") extras["kind"] = "topup";
    else if (kind == "employer" && typ == "RET") extras["kind"] = "employer";
  }
  extras = bes_topup(b, p.amount, extras);

  json before_acc = {{"id", old_aid}, {"bucket", (*cur)["_bucket"]}, {"label", (*cur)["_label"]},
                     {"currency", (*cur)["_currency"]}};
  before_acc = with_extras(conn, before_acc);
  json before = conn.one("SELECT * FROM account_tx WHERE id=?", {id})->object();
  before["_account"] = before_acc;

  const std::string typed = field(b, "name").is_string() ? strip(field(b, "name").get<std::string>()) : "";
  const bool moving = typ != cur_kind || (!typed.empty() && typed != cur_label);
  json answer = in_tx(conn, [&] {
    int64_t aid = old_aid;
    std::string label = cur_label;
    if (moving) {
      needs_account(conn, b);
      auto acc = account(conn, typ, field(b, "name"), true);
      aid = acc->integer("id");
      label = acc->str("label");
    }
    conn.execute(
        "UPDATE account_tx SET account_id=?, date=?, amount=?, price=?, note=?, auto=0, kind=?, gross=?, "
        "withholding=?, rate=? WHERE id=?",
        {aid, p.date, p.amount, opt(p.price), note_of(b), extra(extras, "kind"), extra(extras, "gross"),
         extra(extras, "withholding"), field(b, "usd_price").is_number() ? field(b, "usd_price") : json(nullptr), id});
    check(conn, aid, label);
    sync(conn, aid);
    if (aid != old_aid) {
      check(conn, old_aid, cur_label);
      sync(conn, old_aid);
    }
    return json{{"ok", true}, {"id", id}, {"kind", "account"}, {"account_id", aid},
                {"before", {{"kind", "account"}, {"row", before}}}};
  });
  hand_out(before);
  return answer;
}

json delete_entry(db::Conn& conn, int64_t id) {
  auto entry = conn.one("SELECT * FROM account_tx WHERE id=?", {id});
  if (!entry) refuse(i18n::t("Entry not found"));
  const std::string kind = entry->str("kind");
  if (kind == "moved") throw moved_only_undo();
  json row = entry->object();
  auto acc = conn.one("SELECT * FROM balances WHERE id=?", {(*entry)["account_id"]});
  auto leg = pair_of(conn, row);
  std::optional<db::Row> leg_acc;
  if (leg) leg_acc = conn.one("SELECT * FROM balances WHERE id=?", {(*leg)["account_id"]});

  const char* table = kind == "debt" ? "debt_payments" : kind == "rent" ? "rents" : kind == "propcost" ? "property_costs" : nullptr;
  const char* key = kind == "debt" ? "_debtpay" : kind == "rent" ? "_rent" : "_propcost";
  std::optional<db::Row> related;
  if (table) related = conn.one(std::string("SELECT * FROM ") + table + " WHERE tx_id=? LIMIT 1", {id});

  row["_account"] = acc ? with_extras(conn, acc->object()) : json::object();
  if (leg) {
    json l = *leg;
    l["_account"] = leg_acc ? with_extras(conn, leg_acc->object()) : json::object();
    row["_pair"] = l;
  }
  if (related) row[key] = related->object();

  in_tx(conn, [&] {
    conn.execute("DELETE FROM account_tx WHERE id=?", {id});
    if (related) conn.execute(std::string("DELETE FROM ") + table + " WHERE id=?", {(*related)["id"]});
    if (leg) conn.execute("DELETE FROM account_tx WHERE id=?", {(*leg)["id"]});
    if (acc) check(conn, acc->integer("id"), acc->str("label"));
    if (leg_acc) check(conn, leg_acc->integer("id"), leg_acc->str("label"));
    if (acc) sync(conn, acc->integer("id"));
    if (leg_acc) sync(conn, leg_acc->integer("id"));
    return 0;
  });
  hand_out(row);
  return row;
}

// ---- Preview ---------------------------------------------------------------------------

json preview(db::Conn& conn, const json& b0, std::optional<int64_t> exclude) {
  json b = usd_metal(conn, b0);
  auto [f, held] = from_balance(conn, b, exclude);
  b = f;
  ParsedEntry p = parse(b);
  if (!exclude) needs_account(conn, b);
  const std::string typ = text(field(b, "account_type"));
  auto acc = account(conn, typ, field(b, "name"), false);
  double before = 0.0;
  if (acc) before = entries_sum(conn, acc->integer("id"), exclude) + flow_sum(conn, *acc);
  double after = before + p.amount;
  if (after < -0.000001 && !(acc && is_linked(conn, *acc)))
    refuse(i18n::t("Cannot take out {v1}: the balance is {before}",
           {{"v1", numfmt::n(std::fabs(p.amount), 2)}, {"before", numfmt::n(before, 2)}}));
  if (FUND_OLD.contains(typ)) throw checks::Refusal(i18n::t(FUND_NEW_HOME));
  std::string currency = acc ? acc->str("currency") : "";
  if (currency.empty()) {
    const Kind* k = TYPES.find(typ);
    if (!k) k = LEGACY.find(typ);
    if (k) currency = k->unit;
  }
  double now_ = before;
  if (acc && exclude) {
    json v = conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=? AND id=?",
                         {acc->integer("id"), *exclude});
    now_ += v.is_number() ? v.get<double>() : 0.0;
  }
  json out = {{"new_account", !acc}, {"before", before}, {"now", now_}, {"after", after}, {"currency", currency},
              {"cost", p.price ? json(std::fabs(p.amount) * *p.price) : json(nullptr)}};
  if (held) {
    out["held_before"] = *held;
    out["entry_gross"] = field(b, "gross");
    out["entry_withholding"] = field(b, "withholding");
  }
  if (acc && acc->str("bucket") == "BES" && p.amount > 0 && !exclude) {
    int64_t aid = acc->integer("id");
    auto plan = pension::get_plan(conn, aid);
    std::optional<double> state, employer;
    if (plan) {
      std::string stmt = first_chars(text_of(plan->value("stmt_date", json(""))), 10);
      if (p.date > stmt) {
        std::vector<std::pair<std::string, double>> rows;
        for (const auto& r : pension::bes_rows(conn, aid)) rows.emplace_back(r.date, r.amount);
        rows.emplace_back(p.date, p.amount);
        state = pension::state_by_row(rows).back();
        out["state"] = *state;
        out["state_rate"] = pension::state_rate(p.date);
        employer = pension::emp_match(*plan, p.amount);
        out["employer"] = *employer;
      }
      double plan_before = pension::status(conn, aid).value("value", 0.0);
      out["plan_before"] = plan_before;
      out["plan_after"] = plan_before + p.amount + state.value_or(0.0) + employer.value_or(0.0);
    }
  }
  return out;
}

}  // namespace accounts
