#include "entry/entrytpl.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace entrytpl {

namespace {

// Serialises the read-change-write of the setting between request threads,
// so two saves never start from the same list.
std::mutex write_mu;

bool empty_value(const json& v) {
  return v.is_null() || (v.is_string() && v.get<std::string>().empty());
}

void write(db::Conn& conn, const std::vector<json>& v) {
  try {
    db::set_setting(conn, KEY, db::json_text(json(v), false));
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

// The read-change-write of the list as one write transaction: another
// process (the AI helper) that writes the setting waits for it, so no change
// is lost. Rolls back unless write() committed.
class Editing {
 public:
  explicit Editing(db::Conn& conn) : conn_(conn) {
    if (conn_.in_transaction()) conn_.commit();
    conn_.execute("BEGIN IMMEDIATE");
  }
  ~Editing() {
    if (conn_.in_transaction()) conn_.rollback();
  }
  Editing(const Editing&) = delete;
  Editing& operator=(const Editing&) = delete;

 private:
  db::Conn& conn_;
};

std::string lower(std::string_view s) { return i18n::ascii_lower(s); }

std::string str(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// "7" and 7.9 read as 7; anything else unreadable.
std::optional<int64_t> whole(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e15) return std::nullopt;
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size() || s.size() > 15) return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
      if (s[j] < '0' || s[j] > '9') return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::vector<json> all(db::Conn& conn) {
  auto v = db::get_setting(conn, KEY);
  if (!v || v->empty()) return {};
  json doc = json::parse(*v, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  return std::vector<json>(doc.begin(), doc.end());
}

bool is_due(const json& t, checks::Day today) {
  const json& dd = t.value("due_day", json(nullptr));
  if (!dd.is_number() || dd.get<int64_t>() == 0) return false;
  int64_t due_day = dd.get<int64_t>();
  std::string iso = checks::iso(today);
  if (static_cast<int64_t>(static_cast<unsigned>(today.day())) < due_day) return false;
  std::string used = str(t.value("used", json(nullptr))), created = str(t.value("created", json(nullptr)));
  std::string ym = iso.substr(0, 7);
  if (used.substr(0, 7) == ym) return false;
  if (created.substr(0, 7) == ym && created.size() >= 10 && std::stoi(created.substr(8, 2)) > due_day) return false;
  return true;
}

json suggest(db::Conn& conn, const json& t) {
  const json& e = t.value("entry", json::object());
  auto r = conn.one("SELECT price FROM quotes WHERE market=? AND symbol=?",
                    {e.value("market", json(nullptr)), e.value("ticker", json(nullptr))});
  if (!r || !(*r)["price"].is_number() || r->num("price") == 0) return nullptr;
  double price = r->num("price"), q = t["each"].get<double>() / price;
  std::string mk = str(e.value("market", json(nullptr)));
  q = mk == "TR" ? std::floor(q) : numfmt::round_half_even(q, mk == "CR" ? 6 : 4);
  if (!(q > 0)) return nullptr;
  return {{"price", price}, {"qty", q}};
}

}  // namespace detail

std::vector<json> listing(db::Conn& conn, std::optional<checks::Day> today) {
  checks::Day day = today.value_or(checks::today());
  std::vector<json> out;
  for (auto t : detail::all(conn)) {
    if (!t.is_object()) continue;
    t["due"] = detail::is_due(t, day);
    if (t.contains("each")) t["suggest"] = detail::suggest(conn, t);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<json> due(db::Conn& conn, std::optional<checks::Day> today) {
  checks::Day day = today.value_or(checks::today());
  std::vector<json> out;
  for (auto& t : detail::all(conn))
    if (t.is_object() && detail::is_due(t, day)) out.push_back(std::move(t));
  return out;
}

json save(db::Conn& conn, const json& b, std::optional<checks::Day> today) {
  const json none = nullptr;
  const json& nv = b.contains("name") ? b["name"] : none;
  std::string name = nv.is_null() ? "" : nv.is_string() ? nv.get<std::string>() : nv.dump();
  name = i18n::head(i18n::strip(name), 60);
  if (name.empty()) throw checks::Refusal(i18n::t("Give the template a name"));

  const json& e = b.contains("entry") ? b["entry"] : none;
  if (!e.is_object() || !e.contains("type") || !e["type"].is_string() ||
      std::find(TYPES.begin(), TYPES.end(), e["type"].get<std::string>()) == TYPES.end())
    throw checks::Refusal(i18n::t("Fill in the entry first"));
  json entry = json::object();
  for (auto f : FIELDS) {
    auto it = e.find(std::string(f));
    if (it != e.end() && !empty_value(*it)) entry[std::string(f)] = *it;
  }

  json due_day = nullptr;
  const json& dv = b.contains("due_day") ? b["due_day"] : none;
  if (!empty_value(dv) && !(dv.is_number() && dv.get<double>() == 0)) {
    auto d = dv.is_boolean() ? std::nullopt : whole(dv);
    if (!d || *d < 1 || *d > 28) throw checks::Refusal(i18n::t("The due day is a day of the month, 1 to 28"));
    due_day = *d;
  }

  std::optional<double> each;
  const json& ev = b.contains("each") ? b["each"] : none;
  if (!empty_value(ev) && !(ev.is_number() && ev.get<double>() == 0)) {
    std::optional<double> v;
    if (ev.is_number() && !ev.is_boolean()) v = ev.get<double>();
    else if (ev.is_string()) v = checks::decimal(ev.get<std::string>());
    if (!v) throw checks::Refusal(i18n::t("Enter the amount each time as a number"));
    if (!(std::isfinite(*v) && *v > 0 && *v < 1e12))
      throw checks::Refusal(i18n::t("The amount each time must be above zero"));
    each = *v;
  }
  if (each) {
    if (entry["type"] != "Buy" || str(entry.value("ticker", json(nullptr))).empty())
      throw checks::Refusal(i18n::t("A plan by amount is for buying one holding"));
    entry.erase("qty");
  }

  std::lock_guard<std::mutex> g(write_mu);
  Editing tx(conn);
  std::vector<json> list = detail::all(conn);
  std::optional<int64_t> given_id;
  if (b.contains("id") && !empty_value(b["id"])) given_id = whole(b["id"]);
  for (const auto& t : list)
    if (t.is_object() && (!given_id || t.value("id", json(0)) != json(*given_id)) &&
        lower(str(t.value("name", json(nullptr)))) == lower(name))
      throw checks::Refusal(i18n::t("A template called {name} already exists", {{"name", name}}));
  int64_t id = given_id.value_or(0);
  if (!id) {
    for (const auto& t : list)
      if (t.is_object() && t.value("id", json(0)).is_number()) id = std::max(id, t["id"].get<int64_t>());
    ++id;
  }
  json rec = {{"id", id},
              {"name", name},
              {"entry", entry},
              {"due_day", due_day},
              {"created", checks::iso(today.value_or(checks::today()))},
              {"used", nullptr}};
  if (each) rec["each"] = *each;
  std::vector<json> out;
  for (auto& t : list)
    if (!(t.is_object() && t.value("id", json(0)) == json(id))) out.push_back(std::move(t));
  out.push_back(rec);
  write(conn, out);
  return rec;
}

json remove(db::Conn& conn, int64_t tid) {
  std::lock_guard<std::mutex> g(write_mu);
  Editing tx(conn);
  std::vector<json> list = detail::all(conn), keep;
  std::optional<json> found;
  for (auto& t : list) {
    bool match = t.is_object() && t.value("id", json(0)) == json(tid);
    if (match && !found) found = t;
    if (!match) keep.push_back(std::move(t));
  }
  if (!found) throw checks::Refusal(i18n::t("Template not found"));
  write(conn, keep);
  return *found;
}

json used(db::Conn& conn, int64_t tid, const json& day) {
  std::string d = str(day).substr(0, std::min<size_t>(10, str(day).size()));
  bool valid = d.size() == 10;
  if (valid) {
    try {
      valid = checks::iso(checks::day(d)) == d;
    } catch (const std::exception&) {
      // Not a calendar day: refused below.
      valid = false;
    }
  }
  if (!valid) throw checks::Refusal(i18n::t("Enter {what} as year-month-day", {{"what", i18n::t("the date")}}));
  std::lock_guard<std::mutex> g(write_mu);
  Editing tx(conn);
  std::vector<json> list = detail::all(conn);
  for (auto& t : list)
    if (t.is_object() && t.value("id", json(0)) == json(tid)) {
      std::string was = str(t.value("used", json(nullptr)));
      t["used"] = std::max(was, d);
    }
  write(conn, list);
  return {{"ok", true}};
}

void rename_account(db::Conn& conn, std::string_view typ, std::string_view old_name, std::string_view new_name) {
  std::lock_guard<std::mutex> g(write_mu);
  std::vector<json> list = detail::all(conn);
  bool changed = false;
  std::string was = lower(old_name);
  for (auto& t : list) {
    if (!t.is_object() || !t.contains("entry") || !t["entry"].is_object()) continue;
    for (const char* side : {"from", "to"}) {
      json& e = t["entry"];
      if (!e.contains(side) || !e[side].is_object()) continue;
      json& acc = e[side];
      if (str(acc.value("account_type", json(nullptr))) == typ && lower(str(acc.value("name", json(nullptr)))) == was) {
        acc["name"] = std::string(new_name);
        changed = true;
      }
    }
  }
  if (changed) db::set_setting(conn, KEY, db::json_text(json(list), false));
}

}  // namespace entrytpl
