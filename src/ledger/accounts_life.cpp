// The life of an account: opening it in one step, its US plan kind, renaming,
// deleting and a balance typed over it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "core/checks.hpp"
#include "ledger/labels.hpp"
#include "money/currency.hpp"
#include "money/taxhome.hpp"
#include "plans/pension.hpp"
#include "plans/retire.hpp"
#include "plans/usplan.hpp"
#include "text/numfmt.hpp"

namespace accounts {

using namespace util;
namespace fs = std::filesystem;

namespace {

double round8(double x) { return numfmt::round_half_even(x, 8); }

const UsPlan* us_plan(std::string_view code) {
  for (const auto& p : US_PLANS)
    if (p.code == code) return &p;
  return nullptr;
}

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---- Rules packs: which countries have one, and a country's pack ----------------------

std::mutex rules_mu;
std::optional<fs::path> rules_root_override;
std::map<std::string, json> packs;

fs::path rules_root() {
  std::lock_guard lock(rules_mu);
  return rules_root_override ? *rules_root_override : db::ROOT / "app" / "rules";
}

}  // namespace

std::string squash(std::string_view s, size_t n) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    auto [c, len] = i18n::utf8_at(s, i);
    if (c >= 0 && i18n::is_space(c)) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return cut(out, n);
}

std::vector<std::string> rule_countries() {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(rules_root(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (fs::exists(it->path() / "retirement.json") && !name.empty() && name[0] != '_') out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

json rule_pack(std::string_view cc) {
  // Only a country found among the folders reaches the file system: the path
  // is built from the folder's own name, never from the text asked for.
  const auto cs = rule_countries();
  auto it = std::find(cs.begin(), cs.end(), cc);
  if (it == cs.end()) refuse(i18n::t("Choose the country of the plan"));
  {
    std::lock_guard lock(rules_mu);
    if (auto p = packs.find(*it); p != packs.end()) return p->second;
  }
  std::ifstream in(rules_root() / *it / "retirement.json", std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  json pack = json::parse(body, nullptr, false);
  if (pack.is_discarded() || !pack.is_object()) refuse(i18n::t("Choose the country of the plan"));
  std::lock_guard lock(rules_mu);
  return packs.emplace(*it, pack).first->second;
}

namespace detail {
void set_rules_root(const std::optional<std::filesystem::path>& p) {
  std::lock_guard lock(rules_mu);
  rules_root_override = p;
  packs.clear();
}
}  // namespace detail

// ---- Interest terms of a new account ------------------------------------------------------

json check_terms(const json& t, const std::string& start) {
  const json& r = field(t, "rate");
  double rate = blank(r) ? 0.0 : *checks::number(r, "the yearly interest rate", 0.0, 1.0, false, true);
  if (!(rate > 0)) refuse(i18n::t("The yearly interest rate must be more than zero"));
  double wh = checks::number(field(t, "withholding"), "the withholding", 0.0, 1.0, true, true).value_or(0.0);
  const json& m = field(t, "maturity");
  if (blank(m)) refuse(i18n::t("Enter the maturity date"));
  std::string mat;
  try {
    mat = checks::iso(checks::day(first_chars(text_of(m), 10)));
  } catch (const checks::Refusal&) {
    refuse(i18n::t("Enter the maturity date"));
  }
  if (mat <= start)
    refuse(i18n::t("The maturity date must be after the day the period started ({date})", {{"date", numfmt::day(start)}}));
  auto days = (std::chrono::sys_days{checks::day(mat)} - std::chrono::sys_days{checks::day(start)}).count();
  if (days > 3660) refuse(i18n::t("The maturity date is more than ten years away"));
  return {{"rate", rate}, {"withholding", wh}, {"maturity", mat}, {"start", start},
          {"renews", truthy(field(t, "renews")) ? 1 : 0}};
}

// ---- US plan kinds -----------------------------------------------------------------------

std::optional<std::string> employer_of(std::string_view plan, const json& b) {
  if (!among(US_EMP, plan)) return std::nullopt;
  std::string e = squash(text(field(b, "employer")), 60);
  if (e.empty()) return std::nullopt;
  return e;
}

std::map<int64_t, json> us_plans(db::Conn& conn) {
  std::map<int64_t, json> out;
  for (const auto& [id, rec] : retire::records(conn, "US")) {
    std::string code = rec["kind"].is_string() ? rec["kind"].get<std::string>() : "";
    const UsPlan* p = us_plan(code);
    if (!p) p = us_plan("OTHER");
    const json& data = rec["data"];
    json emp = data.is_object() && data.contains("employer_name") ? data["employer_name"] : json(nullptr);
    out[id] = {{"plan", code}, {"label", i18n::t(p->label)}, {"tax", p->tax}, {"employer", emp}};
  }
  return out;
}

void put_us_plan(db::Conn& conn, int64_t account_id, std::string_view plan, const std::optional<std::string>& employer) {
  auto rec = retire::get(conn, account_id);
  json holder = rec ? (*rec)["holder"] : json(nullptr);
  json data = rec && (*rec)["data"].is_object() ? (*rec)["data"] : json::object();
  data.erase("employer_name");
  if (employer) data["employer_name"] = *employer;
  retire::put(conn, account_id, "US", plan, holder, data);
}

json set_us_plan(db::Conn& conn, int64_t account_id, const json& b) {
  auto acc = conn.one("SELECT bucket FROM balances WHERE id=?", {account_id});
  if (!acc || acc->str("bucket") != "US_RET") refuse(i18n::t("This is not a US retirement account"));
  const std::string plan = upper(text(field(b, "plan")));
  if (!us_plan(plan)) refuse(i18n::t("Choose the kind of plan"));
  in_tx(conn, [&] {
    put_us_plan(conn, account_id, plan, employer_of(plan, b));
    return 0;
  });
  json out = {{"ok", true}};
  const auto plans = us_plans(conn);
  if (auto it = plans.find(account_id); it != plans.end())
    for (const auto& [k, v] : it->second.items()) out[k] = v;
  return out;
}

// ---- Opening an account -------------------------------------------------------------------

json open_account(db::Conn& conn, const json& b, const std::optional<std::string>& today_) {
  const std::string cur = upper(text(field(b, "currency")));
  const std::string k = text(field(b, "kind"));
  const bool bes = k == "BES", us = k == "US_RET", ret = k == "RET";
  auto known_cur = [&] { return among(currency::CODES, cur); };

  std::string country, ret_kind;
  if (ret) {
    country = text(field(b, "country"));
    if (country.empty()) country = "OTHER";
    const json pack = rule_pack(country);
    ret_kind = text(field(b, "plan"));
    if (ret_kind.empty() && pack.contains("kinds") && pack["kinds"].is_object() && !pack["kinds"].empty())
      ret_kind = pack["kinds"].begin().key();
    if (!pack.contains("kinds") || !pack["kinds"].is_object() || !pack["kinds"].contains(ret_kind))
      refuse(i18n::t("Choose the kind of plan"));
    if (!known_cur()) refuse(i18n::t("Choose the currency of the account"));
  }
  const std::string code = upper(text(field(b, "plan")));
  if (us && !us_plan(code)) refuse(i18n::t("Choose the kind of plan: 401(k), IRA, Roth IRA…"));
  std::string kind;
  if (bes || us || ret) {
    kind = k;
  } else {
    if (!known_cur()) refuse(i18n::t("Choose the currency of the account"));
    kind = cur + "_DEMAND";
  }
  const std::string acc_cur = ret ? cur : TYPES.find(kind)->unit;

  std::string name = squash(text_of(field(b, "name")), 60);
  if (name.empty()) {
    if (bes) refuse(i18n::t("Give the plan a name, such as your provider's (Anadolu Hayat, Allianz…)"));
    if (us) refuse(i18n::t("Give the plan a name, such as your provider's (Fidelity, Vanguard…)"));
    if (ret) refuse(i18n::t("Give the plan a name, such as your provider's"));
    const std::string home = taxhome::get(conn);
    if (home == "TR") refuse(i18n::t("Give the account a name, such as your bank's (Ziraat, Enpara…)"));
    if (home == "US") refuse(i18n::t("Give the account a name, such as your bank's (Chase, Ally…)"));
    refuse(i18n::t("Give the account a name, such as your bank's"));
  }
  auto taken = [&] {
    refuse(i18n::t("You already have an account called {name}. Choose another name.", {{"name", name}}));
  };
  if (us) {
    const std::string label(us_plan(code)->label);
    const std::string ln = lower(name), lfull = lower(name + " \u00B7 " + label);
    bool clash_any = false;
    for (const auto& r : conn.all("SELECT b.label, p.kind FROM balances b LEFT JOIN ret_plans p ON p.account_id=b.id "
                                  "WHERE b.bucket='US_RET'")) {
      const std::string l = lower(r.str("label"));
      if (l != ln && l != lfull) continue;
      if (r.str("kind") == code) {
        const std::string v1 = ln.find(lower(label)) != std::string::npos ? name : name + " " + label;
        refuse(i18n::t("You already have a {v1}. Give this one another name, such as {name} 2.",
                       {{"v1", v1}, {"name", name}}));
      }
      clash_any = true;
    }
    if (clash_any) name = cut(name + " \u00B7 " + label, 60);
    // The name, appended or not, must not lead into an account that exists.
    if (account(conn, kind, name, false)) taken();
  } else if (account(conn, kind, name, false)) {
    taken();
  }

  double amount = 0;
  if (!blank(field(b, "amount"))) {
    amount = num(field(b, "amount"), i18n::t("the amount"));
    if (amount < 0) refuse(i18n::t("The amount cannot be below zero"));
  }
  const json& d = field(b, "date");
  const std::string day = date(blank(d) ? json(today_.value_or(today())) : d, today_);
  std::string source = text(field(b, "source"));
  if (source != "opening" && source != "moved" && source != "new") source = "opening";

  std::optional<db::Row> src;
  if (amount != 0 && source == "moved") {
    const json& f = field(b, "from");
    json fid = f.is_string() ? json(strip(f.get<std::string>())) : f;
    if (auto id = stored_id(fid)) src = conn.one("SELECT * FROM balances WHERE id=?", {*id});
    if (!src) refuse(i18n::t("Choose the account the money came from"));
    const std::string sb = src->str("bucket"), sl = src->str("label");
    if (among(NO_MOVE, sb) || metals::is_metal(sb) || FUND_OLD.contains(sb))
      refuse(i18n::t("Money can't be moved out of {label} here", {{"label", sl}}));
    if (src->str("currency") != acc_cur)
      refuse(i18n::t("{label} is in {currency}: choose an account in the same currency, or New money",
                     {{"label", sl}, {"currency", src->str("currency")}}));
    double have = conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=?", {(*src)["id"]}).get<double>() +
                  flow_sum(conn, *src);
    if (have - amount < -0.000001 && !is_linked(conn, *src))
      refuse(i18n::t("{label} holds {have}: it can't give {amt}",
                     {{"label", sl}, {"have", numfmt::n(have, 2)}, {"amt", numfmt::n(amount, 2)}}));
  }
  std::string bank = text(field(b, "bank_kind"));
  std::transform(bank.begin(), bank.end(), bank.begin(), [](unsigned char c) { return std::tolower(c); });
  if (bank != "checking" && bank != "savings" && bank != "cd") bank.clear();
  const json& interest = field(b, "interest");
  const bool with_terms = interest.is_object() && !interest.empty();
  std::optional<json> terms;
  if (with_terms) {
    if (bes || us || ret) refuse(i18n::t("A retirement account earns through its funds, not interest"));
    terms = check_terms(interest, day);
  }

  // Everything lands in one transaction: no other request ever sees a
  // half-made account, and a refusal at any step leaves nothing behind.
  return in_tx(conn, [&] {
    auto acc = account(conn, kind, name, true);
    const int64_t id = acc->integer("id");
    if (ret) {
      conn.execute("UPDATE balances SET currency=? WHERE id=?", {cur, id});
      std::string holder = squash(text(field(b, "holder")), 40);
      retire::put(conn, id, country, ret_kind, holder.empty() ? json(nullptr) : json(holder), json::object());
    }
    std::optional<int64_t> entry;
    if (amount != 0 && source != "moved") {
      const bool opening = source == "opening";
      conn.execute("INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind) "
                   "VALUES(?,?,?,NULL,?,0,?,?)",
                   {id, day, amount, opening ? "Opening balance" : "", now(), opening ? json("opening") : json(nullptr)});
      entry = conn.last_insert_rowid();
      sync(conn, id);
    }
    if (!bank.empty()) {
      json apy = nullptr;
      if (!blank(field(b, "apy"))) apy = num(field(b, "apy"), i18n::t("the APY")) / 100.0;
      conn.execute("INSERT OR REPLACE INTO bank_kind(account_id, kind, apy) VALUES(?,?,?)", {id, bank, apy});
    }
    if (us) put_us_plan(conn, id, code, employer_of(code, b));
    if (src) {
      json mv = {{"type", "Transfer"}, {"date", day}, {"amount", amount}, {"note", ""},
                 {"from", {{"account_type", src->str("bucket")}, {"name", src->str("label")}}},
                 {"to", {{"account_type", kind}, {"name", name}}}};
      for (const char* f : {"us_who", "us_tax", "us_year"})
        if (!blank(field(b, f))) mv[f] = field(b, f);
      book_move(conn, mv, parse_move(conn, mv, day));
    }
    if (us && entry && source == "new") usplan::note_contrib(conn, *entry, id, b, day);
    if (bes) {
      std::string holder = text(field(b, "holder"));
      if (!squash(holder, 40).empty()) pension::set_holder(conn, id, holder);
      if (truthy(field(b, "oks"))) pension::set_oks(conn, id, true);
    }
    if (terms) {
      conn.execute("INSERT OR REPLACE INTO deposit_terms(account_id, enabled, rate, withholding, start, maturity, renews) "
                   "VALUES(?,1,?,?,?,?,?)",
                   {id, (*terms)["rate"], (*terms)["withholding"], (*terms)["start"], (*terms)["maturity"],
                    (*terms)["renews"]});
    }
    return json{{"ok", true}, {"account_id", id}, {"account_type", kind}, {"name", acc->str("label")}};
  });
}

// ---- Renaming, deleting, typed balances ------------------------------------------------------

json rename(db::Conn& conn, int64_t account_id, const json& name) {
  auto acc = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
  if (!acc) refuse(i18n::t("This account no longer exists"));
  const std::string nw = squash(text_of(name), 60);
  if (nw.empty()) refuse(i18n::t("Enter a name"));
  const std::string old = acc->str("label"), bucket = acc->str("bucket");
  if (nw == old) return {{"ok", true}, {"id", account_id}, {"label", nw}, {"changed", false}};
  if (conn.one("SELECT 1 FROM balances WHERE bucket=? AND label=? COLLATE NOCASE AND id<>?", {bucket, nw, account_id}))
    refuse(i18n::t("You already have an account of this kind called {new}", {{"new", nw}}));

  json saved = json::array();
  if (auto t = db::get_setting(conn, "entry_templates")) {
    json v = json::parse(*t, nullptr, false);
    if (v.is_array()) saved = std::move(v);
  }
  const std::string lold = lower(old);
  int count = 0;
  for (auto& rec : saved) {
    if (!rec.is_object() || !rec.contains("entry") || !rec["entry"].is_object()) continue;
    json& e = rec["entry"];
    for (json* place : {&e, e.contains("from") ? &e["from"] : nullptr, e.contains("to") ? &e["to"] : nullptr}) {
      if (!place || !place->is_object()) continue;
      if (text(field(*place, "account_type")) != bucket || lower(text(field(*place, "name"))) != lold) continue;
      (*place)["name"] = nw;
      ++count;
    }
  }
  json earlier = json::array();
  const std::string lnew = lower(nw);
  for (const auto& n : aka(*acc))
    if (lower(n) != lold && lower(n) != lnew) earlier.push_back(n);
  earlier.push_back(old);
  while (earlier.size() > 20) earlier.erase(earlier.begin());

  in_tx(conn, [&] {
    conn.execute("UPDATE balances SET label=?, aka=?, updated=? WHERE id=?",
                 {nw, db::json_text(earlier, false), now(), account_id});
    if (count > 0) db::set_setting(conn, "entry_templates", db::json_text(saved, false));
    return 0;
  });
  return {{"ok", true}, {"id", account_id}, {"label", nw}, {"old", old}, {"changed", true}, {"templates", count}};
}

json delete_account(db::Conn& conn, int64_t account_id) {
  if (kept_keys(conn).count(FlowKey{account_id}))
    refuse(i18n::t("This cash comes from your sales and dividends, so it would come back. To stop it, switch off Sale "
                   "money stays at the broker in Settings → Portfolio → Cash for trades."));
  in_tx(conn, [&] {
    const db::Params id{account_id};
    const char* mine = "(SELECT id FROM account_tx WHERE account_id=?)";
    conn.execute(std::string("DELETE FROM us_contrib WHERE tx_id IN ") + mine, id);
    // What points at this account's entries from elsewhere is unlinked, not
    // left naming entries that are gone.
    conn.execute(std::string("UPDATE account_tx SET link=NULL WHERE account_id<>? AND link IN ") + mine,
                 {account_id, account_id});
    for (const char* t : {"debt_payments", "rents", "property_costs"})
      conn.execute(std::string("UPDATE ") + t + " SET tx_id=NULL WHERE tx_id IN " + mine, id);
    conn.execute("DELETE FROM account_tx WHERE account_id=?", id);
    labels::forget_account(conn, account_id);
    conn.execute("DELETE FROM deposit_terms WHERE account_id=?", id);
    for (const char* t : {"bes_pending", "pension_payouts", "ret_plans", "bank_kind", "properties"})
      conn.execute(std::string("DELETE FROM ") + t + " WHERE account_id=?", id);
    conn.execute("UPDATE debts SET property_id=NULL WHERE property_id=?", id);
    conn.execute("DELETE FROM money_rules WHERE account_id=?", id);
    conn.execute("UPDATE debts SET auto_from=NULL, auto_how=NULL, auto_amount=NULL, auto_node=NULL WHERE auto_from=?", id);
    conn.execute("UPDATE account_tx SET kind=NULL WHERE kind='rent' AND id IN "
                 "(SELECT tx_id FROM rents WHERE property_id=? AND tx_id IS NOT NULL)",
                 id);
    conn.execute("DELETE FROM rents WHERE property_id=?", id);
    conn.execute("UPDATE account_tx SET kind=NULL WHERE kind='propcost' AND id IN "
                 "(SELECT tx_id FROM property_costs WHERE property_id=? AND tx_id IS NOT NULL)",
                 id);
    conn.execute("DELETE FROM property_costs WHERE property_id=?", id);
    conn.execute("DELETE FROM balances WHERE id=?", id);
    return 0;
  });
  return {{"ok", true}};
}

json set_balance(db::Conn& conn, int64_t account_id, const json& new_amount, bool confirm,
                 const std::optional<std::string>& today_) {
  const std::string day = today_.value_or(today());
  auto acc = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
  if (!acc) refuse(i18n::t("Account not found"));
  if (metals::is_metal(acc->str("bucket")))
    refuse(i18n::t("Metals change with a Buy or Sell entry (Add transaction), so the price that day is recorded too"));
  const double typed = num(new_amount, i18n::t("the new balance"));
  if (typed < 0) refuse(i18n::t("Balance must not be negative"));
  const double current =
      conn.scalar("SELECT TOTAL(amount) FROM account_tx WHERE account_id=?", {account_id}).get<double>() +
      flow_sum(conn, *acc);
  const double diff = round8(typed - current);
  if (std::fabs(diff) < 1e-9) return {{"changed", false}, {"amount", current}};

  const std::string key = "acct_edits:" + std::to_string(account_id);
  const std::string counter = db::get_setting(conn, key).value_or("");
  int64_t count = 0;
  if (auto bar = counter.find('|'); bar != std::string::npos && counter.substr(0, bar) == day) {
    auto n = stored_id(json(counter.substr(bar + 1)));
    count = n.value_or(0);
  }
  if (count >= MAX_PER_DAY && !confirm)
    return {{"confirm_needed", true},
            {"edits_today", count},
            {"message", i18n::t("This balance has already been changed {count} times today. Each change is a ledger "
                                "entry; for a real payment in or out, Add transaction keeps the ledger clearer. Change "
                                "it again anyway?",
                                {{"count", count}})}};

  int64_t merged = 0;
  in_tx(conn, [&] {
    conn.execute("INSERT INTO account_tx(account_id, date, amount, price, note, auto, created) VALUES(?,?,?,NULL,'',1,?)",
                 {account_id, day, diff, now()});
    auto rows = conn.all("SELECT id, amount, auto FROM account_tx WHERE account_id=? AND date=? ORDER BY id",
                         {account_id, day});
    auto is_auto = [](const db::Row& r) { return r["auto"].is_number() && r["auto"].get<double>() == 1; };
    std::vector<const db::Row*> run, all;
    for (auto it = rows.rbegin(); it != rows.rend() && is_auto(*it); ++it) run.push_back(&*it);
    for (const auto& r : rows)
      if (is_auto(r)) all.push_back(&r);
    std::vector<const db::Row*> group;
    if (static_cast<int>(all.size()) > MAX_PER_DAY) group = all;
    else if (static_cast<int>(run.size()) > MAX_STREAK) group = run;
    if (!group.empty()) {
      double total = 0;
      int64_t keep = 0;
      for (const auto* r : group) {
        total += (*r)["amount"].get<double>();
        keep = std::max(keep, r->integer("id"));
      }
      total = round8(total);
      for (const auto* r : group)
        if (r->integer("id") != keep) conn.execute("DELETE FROM account_tx WHERE id=?", {(*r)["id"]});
      if (std::fabs(total) < 1e-9) conn.execute("DELETE FROM account_tx WHERE id=?", {keep});
      else conn.execute("UPDATE account_tx SET amount=? WHERE id=?", {total, keep});
      merged = static_cast<int64_t>(group.size());
    }
    db::set_setting(conn, key, day + "|" + std::to_string(count + 1));
    // Typed down to nothing, the account stays listed with what it was set
    // up with (interest terms, labels, plan records), not dropped as empty.
    auto row = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
    if (row && expected_balance(conn, *row).second) sync(conn, account_id);
    else conn.execute("UPDATE balances SET amount=0, updated=? WHERE id=?", {now(), account_id});
    return 0;
  });
  return {{"changed", true}, {"amount", typed}, {"delta", diff}, {"direction", diff > 0 ? "added" : "deducted"},
          {"currency", (*acc)["currency"]}, {"merged", merged}, {"edits_today", count + 1}};
}

}  // namespace accounts
