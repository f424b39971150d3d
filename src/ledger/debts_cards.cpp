// Card statements: what was paid on each, adding, changing and removing one
// while payments stay with their statement, due dates, and joining cards
// that were entered as separate debts.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "ledger/accounts.hpp"
#include "ledger/debts.hpp"
#include "ledger/debts_util.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace debts {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

std::string day10(const json& v) { return v.is_string() ? v.get<std::string>().substr(0, 10) : std::string(); }
double number(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }
int64_t id_of(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }
const json& list(const json& d, const char* k) {
  static const json none = json::array();
  auto it = d.find(k);
  return it != d.end() && it->is_array() ? *it : none;
}

// (closing, due or null, amount) of a statement form.
std::tuple<std::string, json, double> stmt_fields(const json& d, const json& b, const Day& today,
                                                  std::optional<int64_t> sid) {
  auto field = [&](const char* k) { return b.is_object() && b.contains(k) ? b[k] : json(nullptr); };
  const std::string closing = detail::iso(field("closing"), i18n::N("the statement closing date"));
  if (closing > checks::iso(today)) throw checks::Refusal(i18n::t("The statement closing date cannot be in the future"));
  for (const json& s : list(d, "statements"))
    if (day10(s["closing"]) == closing && (!sid || id_of(s["id"]) != *sid))
      throw checks::Refusal(i18n::t("This card already has a statement closing {date}", {{"date", numfmt::day(closing)}}));
  json due = nullptr;
  if (!detail::empty(field("due"))) {
    due = detail::iso(field("due"), i18n::N("the payment due date"));
    detail::due_check(closing, due.get<std::string>());
  }
  return {closing, due, detail::num(field("amount"), i18n::N("the statement amount"))};
}

}  // namespace

std::string pay_day(const std::string& closing, const json& due, const json& nxt, std::optional<Day> today) {
  const std::string t = checks::iso(today ? *today : checks::today());
  std::string day = due.is_string() && !due.get_ref<const std::string&>().empty() ? day10(due) : closing;
  if (nxt.is_string() && day >= day10(nxt)) day = checks::iso(Day(sys_days(checks::day(day10(nxt))) - days(1)));
  return std::max(closing, std::min(day, t));
}

json statement_rows(const json& d, std::optional<Day> today) {
  const json& st = list(d, "statements");
  const json& ps = list(d, "payments");
  json out = json::array();
  for (size_t i = 0; i < st.size(); ++i) {
    const std::string lo = day10(st[i]["closing"]);
    const std::string hi = i + 1 < st.size() ? day10(st[i + 1]["closing"]) : "9999";
    double paid = 0;
    json last = nullptr, from = nullptr;
    bool any = false;
    for (const json& p : ps) {
      const std::string x = day10(p["date"]);
      if (!(lo <= x && x < hi)) continue;
      any = true;
      paid += number(p["amount"]);
      last = p["date"];
      if (p.value("from_name", json(nullptr)).is_string()) from = p["from_name"];
    }
    json r = st[i];
    const bool is_paid = paid >= number(st[i]["amount"]) - PAID_OFF;
    r["paid"] = paid;
    r["is_paid"] = is_paid;
    r["paid_on"] = is_paid && any ? last : json(nullptr);
    r["paid_from"] = from;
    r["pay_on"] = pay_day(lo, st[i]["due"], i + 1 < st.size() ? st[i + 1]["closing"] : json(nullptr), today);
    out.push_back(std::move(r));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

json new_statement(db::Conn& conn, int64_t id, const json& b, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  const json d = row(conn, id);
  if (d["kind"] != "card") throw checks::Refusal(i18n::t("Statements are for credit cards"));
  const auto [closing, due, amount] = stmt_fields(d, b, today, std::nullopt);
  json nxt = nullptr;
  for (const json& s : list(d, "statements"))
    if (day10(s["closing"]) > closing && (nxt.is_null() || day10(s["closing"]) < nxt.get<std::string>()))
      nxt = day10(s["closing"]);
  try {
    const int64_t sid = detail::insert_statement(conn, id, closing, due, amount, nullptr);
    json payment = nullptr;
    // Only the JSON value true records the statement as paid.
    if (b.is_object() && b.contains("paid") && b["paid"].is_boolean() && b["paid"].get<bool>() && amount > PAID_OFF) {
      conn.execute("INSERT INTO debt_payments(debt_id,date,amount,tx_id,note,created) VALUES(?,?,?,NULL,'',?)",
                   {id, pay_day(closing, due, nxt, today), amount, checks::stamp()});
      payment = conn.last_insert_rowid();
    }
    detail::mirror(conn, id);
    conn.commit();
    return {{"ok", true}, {"id", sid}, {"debt_id", id}, {"payment", payment}};
  } catch (...) {
    conn.rollback();
    throw;
  }
}

std::map<int64_t, int64_t> detail::owners(const json& d) {
  std::map<int64_t, int64_t> out;
  const json& st = list(d, "statements");
  for (size_t i = 0; i < st.size(); ++i) {
    const std::string lo = day10(st[i]["closing"]);
    const std::string hi = i + 1 < st.size() ? day10(st[i + 1]["closing"]) : "9999";
    for (const json& p : list(d, "payments")) {
      const std::string x = day10(p["date"]);
      if (lo <= x && x < hi) out[id_of(p["id"])] = id_of(st[i]["id"]);
    }
  }
  return out;
}

namespace {

// Moves every payment that its statement's new span no longer holds to the
// nearest day inside it, with its withdrawal. Does not commit.
void keep_payments(db::Conn& conn, int64_t id, const std::map<int64_t, int64_t>& owner) {
  const json d = row(conn, id);
  const json& st = list(d, "statements");
  std::map<int64_t, std::pair<std::string, std::string>> span;
  for (size_t i = 0; i < st.size(); ++i)
    span[id_of(st[i]["id"])] = {day10(st[i]["closing"]), i + 1 < st.size() ? day10(st[i + 1]["closing"]) : ""};
  for (const json& p : list(d, "payments")) {
    auto o = owner.find(id_of(p["id"]));
    if (o == owner.end()) continue;
    auto s = span.find(o->second);
    if (s == span.end()) continue;
    const auto& [lo, hi] = s->second;
    const std::string x = day10(p["date"]);
    if (lo <= x && (hi.empty() || x < hi)) continue;
    std::string to = x;
    if (!hi.empty()) to = std::min(to, checks::iso(Day(sys_days(checks::day(hi)) - days(1))));
    to = std::max(lo, to);
    conn.execute("UPDATE debt_payments SET date=? WHERE id=?", {to, p["id"]});
    if (p["tx_id"].is_number()) {
      conn.execute("UPDATE account_tx SET date=? WHERE id=?", {to, p["tx_id"]});
      if (p.value("from_id", json(nullptr)).is_number()) {
        const int64_t acc = p["from_id"].get<int64_t>();
        accounts::check(conn, acc, p.value("from_name", json("")).is_string() ? p["from_name"].get<std::string>() : "");
        accounts::sync(conn, acc);
      }
    }
  }
}

}  // namespace

json edit_statement(db::Conn& conn, int64_t sid, const json& b, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  auto s = conn.one("SELECT * FROM debt_statements WHERE id=?", {sid});
  if (!s) throw checks::Refusal(i18n::t("Statement not found"));
  const int64_t id = s->integer("debt_id");
  const json d = row(conn, id);
  const auto [closing, due, amount] = stmt_fields(d, b, today, sid);
  const auto owner = detail::owners(d);
  try {
    conn.execute("UPDATE debt_statements SET closing=?, due=?, amount=? WHERE id=?", {closing, due, amount, sid});
    if (closing != day10((*s)["closing"])) keep_payments(conn, id, owner);
    detail::mirror(conn, id);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}, {"id", sid}, {"debt_id", id}};
}

json drop_statement(db::Conn& conn, int64_t sid) {
  auto s = conn.one("SELECT debt_id FROM debt_statements WHERE id=?", {sid});
  if (!s) throw checks::Refusal(i18n::t("Statement not found"));
  const int64_t id = s->integer("debt_id");
  if (conn.scalar("SELECT COUNT(*) FROM debt_statements WHERE debt_id=?", {id}).get<int64_t>() < 2)
    throw checks::Refusal(i18n::t("A card keeps at least one statement"));
  try {
    conn.execute("DELETE FROM debt_statements WHERE id=?", {sid});
    detail::mirror(conn, id);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}, {"debt_id", id}};
}

std::optional<Day> late_due(const json& d, const Day& today, int late) {
  const double now = number(d.value("now", json(0)));
  if (d["kind"] == "card") {
    const std::string x = day10(d.value("due_date", json(nullptr)));
    if (x.empty() || now <= PAID_OFF) return std::nullopt;
    const Day xd = checks::day(x);
    const auto gap = (sys_days(today) - sys_days(xd)).count();
    if (gap > 0 && gap <= late) return xd;
    return std::nullopt;
  }
  if (due_day(d) <= 0 || number(d["payment"]) == 0 || list(d, "payments").empty()) return std::nullopt;
  const Day x = prev_due(d, today);
  if ((sys_days(today) - sys_days(x)).count() > late) return std::nullopt;
  if (checks::iso(x) <= day10(d["as_of"])) return std::nullopt;
  if (cycle_paid(d, x, late)) return std::nullopt;
  return x;
}

std::optional<Day> next_card_due(const json& d, const Day& today) {
  const std::string x = day10(d.value("due_date", json(nullptr)));
  if (!x.empty() && x >= checks::iso(today)) return checks::day(x);
  if (due_day(d) > 0) return next_due(due_day(d), today);
  return std::nullopt;
}

// ---- Same card and merging ---------------------------------------------------------

std::string card_key(const json& d) {
  const std::string name(i18n::strip(detail::text_of(d.value("name", json("")))));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string folded;
  u.toUTF8String(folded);
  return folded + "|" + detail::text_of(d.value("currency", json("")));
}

json same_card(db::Conn& conn, const json& b) {
  std::string kind = detail::text_of(b.value("kind", json("")));
  if (kind.empty()) kind = "loan";
  if (kind != "card") return nullptr;
  if (i18n::strip(detail::text_of(b.value("name", json("")))).empty()) return nullptr;
  json entry = b;
  if (detail::text_of(b.value("currency", json(""))).empty()) entry["currency"] = "TRY";
  const std::string key = card_key(entry);
  json best = nullptr;
  for (json& d : rows(conn)) {
    if (d["kind"] != "card" || card_key(d) != key) continue;
    if (best.is_null() || day10(d["as_of"]) >= day10(best["as_of"])) best = std::move(d);
  }
  return best;
}

json into_card(db::Conn& conn, const json& card, const json& b, std::optional<Day> today) {
  json form = b.is_object() ? b : json::object();
  form["kind"] = "card";
  const json f = validate(form, today);
  const int64_t id = card["id"].get<int64_t>();
  const std::string closing = f["as_of"].get<std::string>();
  auto same = conn.one("SELECT id FROM debt_statements WHERE debt_id=? AND closing=? ORDER BY id DESC LIMIT 1", {id, closing});
  json stmt = nullptr;
  try {
    if (same)
      conn.execute("UPDATE debt_statements SET amount=?, due=? WHERE id=?", {f["balance"], f["due_date"], same->integer("id")});
    else
      stmt = detail::insert_statement(conn, id, closing, f["due_date"], f["balance"].get<double>(), nullptr);
    detail::mirror(conn, id);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"id", id}, {"name", card["name"]}, {"merged", true}, {"statement", stmt}};
}

namespace {

json later_map(db::Conn& conn) {
  auto v = db::get_setting(conn, MERGE_LATER);
  if (!v || v->empty()) return json::object();
  json m = json::parse(*v, nullptr, false);
  return m.is_object() ? m : json::object();
}

// Card key -> ids of its cards, in the order of each group's lowest id.
std::vector<std::pair<std::string, std::vector<const json*>>> groups(const std::vector<json>& ds) {
  std::vector<std::pair<std::string, std::vector<const json*>>> out;
  for (const json& d : ds) {
    if (d["kind"] != "card") continue;
    const std::string k = card_key(d);
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == k; });
    if (it == out.end()) out.push_back({k, {&d}});
    else it->second.push_back(&d);
  }
  return out;
}

}  // namespace

json merge_groups(db::Conn& conn, std::optional<Day> today) {
  const std::string t = checks::iso(today ? *today : checks::today());
  const json later = later_map(conn);
  const std::vector<json> ds = rows(conn);
  json out = json::array();
  for (const auto& [k, cards] : groups(ds)) {
    if (cards.size() < 2) continue;
    const std::string until = later.contains(k) ? detail::text_of(later[k]) : "";
    if (until > t) continue;
    json ids = json::array();
    for (const json* c : cards) ids.push_back((*c)["id"]);
    out.push_back({{"key", k}, {"name", cards.back()->at("name")}, {"currency", cards.back()->at("currency")}, {"ids", ids}});
  }
  return out;
}

json merge_later(db::Conn& conn, const json& key, std::optional<Day> today) {
  const Day t = today ? *today : checks::today();
  const std::vector<json> ds = rows(conn);
  const auto gs = groups(ds);
  json kept = json::object();
  // Keys of groups that no longer exist are dropped, so the setting never grows.
  const json old = later_map(conn);
  for (const auto& item : old.items()) {
    const std::string k = item.key();
    if (std::any_of(gs.begin(), gs.end(), [&](const auto& g) { return g.first == k && g.second.size() >= 2; }))
      kept[k] = item.value();
  }
  kept[detail::text_of(key)] = checks::iso(Day(sys_days(t) + days(30)));
  try {
    db::set_setting(conn, MERGE_LATER, db::json_text(kept));
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}};
}

std::vector<json> merge_check(db::Conn& conn, const json& ids) {
  auto refuse = [] { throw checks::Refusal(i18n::t("Choose two or more cards to merge")); };
  if (!ids.is_array()) refuse();
  std::vector<int64_t> want;
  for (const json& v : ids) {
    if (v.is_boolean()) refuse();
    if (v.is_number()) {
      want.push_back(static_cast<int64_t>(std::trunc(v.get<double>())));
    } else if (v.is_string()) {
      const std::string s(i18n::strip(v.get<std::string>()));
      if (s.empty() || s.size() > 18 || !std::all_of(s.begin() + (s[0] == '-' ? 1 : 0), s.end(), [](char c) { return c >= '0' && c <= '9'; }) || s == "-")
        refuse();
      want.push_back(std::stoll(s));
    } else {
      refuse();
    }
  }
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::vector<json> found;
  for (json& d : rows(conn))
    if (std::binary_search(want.begin(), want.end(), d["id"].get<int64_t>())) found.push_back(std::move(d));
  if (found.size() < 2 || found.size() < want.size()) refuse();
  for (const json& d : found)
    if (d["kind"] != "card") throw checks::Refusal(i18n::t("Only credit cards can be merged"));
  for (const json& d : found)
    if (d["currency"] != found.front()["currency"])
      throw checks::Refusal(i18n::t("Cards in different currencies cannot be merged"));
  return found;
}

json merge(db::Conn& conn, const json& ids) {
  const std::vector<json> cards = merge_check(conn, ids);
  const json* keep = &cards.front();
  for (const json& c : cards)
    if (day10(c["as_of"]) >= day10((*keep)["as_of"])) keep = &c;
  const int64_t kid = (*keep)["id"].get<int64_t>();
  int merged = 0;
  try {
    for (const json& c : cards) {
      const int64_t id = c["id"].get<int64_t>();
      if (id == kid) continue;
      conn.execute("UPDATE debt_statements SET debt_id=? WHERE debt_id=?", {kid, id});
      conn.execute("UPDATE debt_payments SET debt_id=? WHERE debt_id=?", {kid, id});
      conn.execute("DELETE FROM debts WHERE id=?", {id});
      ++merged;
    }
    detail::mirror(conn, kid);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}, {"id", kid}, {"merged", merged}};
}

}  // namespace debts
