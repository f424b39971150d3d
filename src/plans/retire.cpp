#include "plans/retire.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/checks.hpp"

namespace retire {

namespace {

using db::json;

json field(const json& p, const char* k) { return p.is_object() && p.contains(k) ? p[k] : json(nullptr); }

// A list stored in a row as JSON text, or already a list.
json as_list(const json& v) {
  if (v.is_array()) return v;
  if (v.is_string()) {
    json d = json::parse(v.get<std::string>(), nullptr, false);
    if (d.is_array()) return d;
  }
  return json::array();
}

// A whole number from a stored year: a number is cut toward zero, text must
// read as a whole number.
int64_t whole(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(std::trunc(v.get<double>()));
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    if (a != std::string::npos) {
      s = s.substr(a, b - a + 1);
      size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
      if (i < s.size() && std::all_of(s.begin() + static_cast<long>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::stoll(s);
    }
  }
  throw std::invalid_argument("not a whole number: " + v.dump());
}

json require(const json& e, const char* k, const char* what) {
  if (!e.is_object() || !e.contains(k)) throw std::invalid_argument(std::string(what) + " without " + k);
  return e[k];
}

json parse_data(const json& text) {
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) return json::object();
  json d = json::parse(text.get<std::string>(), nullptr, false);
  return d.is_object() ? d : json::object();
}

std::string text_of(const json& v) { return v.is_null() ? "" : v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

std::optional<json> get(db::Conn& conn, int64_t account_id) {
  auto r = conn.one("SELECT country, kind, holder, data FROM ret_plans WHERE account_id=?", {account_id});
  if (!r) return std::nullopt;
  return json{{"country", (*r)["country"]}, {"kind", (*r)["kind"]}, {"holder", (*r)["holder"]},
              {"data", parse_data((*r)["data"])}};
}

std::map<int64_t, json> records(db::Conn& conn, std::string_view country) {
  std::map<int64_t, json> out;
  for (const auto& r : conn.all(
           "SELECT p.account_id, p.country, p.kind, p.holder, p.data FROM ret_plans p JOIN balances b "
           "ON b.id=p.account_id WHERE p.country=? ORDER BY p.account_id",
           {std::string(country)}))
    out[r.integer("account_id")] = json{{"country", r["country"]}, {"kind", r["kind"]},
                                        {"holder", r["holder"]}, {"data", parse_data(r["data"])}};
  return out;
}

void put(db::Conn& conn, int64_t account_id, std::string_view country, std::string_view kind,
         const json& holder, const json& data, std::optional<std::string> updated) {
  conn.execute(
      "INSERT OR REPLACE INTO ret_plans(account_id, country, kind, holder, data, updated) VALUES(?,?,?,?,?,?)",
      {account_id, std::string(country), std::string(kind), holder, db::json_text(data),
       updated ? *updated : checks::stamp()});
}

json birth_years(db::Conn& conn) {
  std::string s = db::get_setting(conn, "ret_birth_years", "{}").value_or("");
  if (s.empty()) s = "{}";
  json v = json::parse(s, nullptr, false);
  return v.is_object() ? v : json::object();
}

json bes_data(const json& p) {
  auto f = [&](const char* k) { return field(p, k); };
  json steps = json::array();
  json vest = f("emp_vest");
  if (db::given(vest)) {
    if (!vest.is_array()) throw std::invalid_argument("vesting steps are no list");
    for (const auto& s : vest) {
      if (!s.is_array()) throw std::invalid_argument("a vesting step is no list");
      steps.push_back(s);
    }
  }
  json year = nullptr;
  json sd = f("stmt_date");
  if (db::given(sd)) {
    std::string y = text_of(sd).substr(0, 4);
    year = whole(json(y));
  }
  json funds = json::array();
  for (const auto& e : as_list(f("funds")))
    funds.push_back({{"code", require(e, "code", "a fund")},
                     {"pct", require(e, "pct", "a fund")},
                     {"units", field(e, "units")}});
  json history = json::array();
  for (const auto& e : as_list(f("history")))
    history.push_back({{"date", require(e, "date", "a payment")},
                       {"own", require(e, "own", "a payment")},
                       {"state", require(e, "state", "a payment")},
                       {"state_typed", db::given(field(e, "state_typed"))}});
  json mixes = json::array();
  for (const auto& m : as_list(f("mixes"))) {
    json mf = json::array();
    for (const auto& e : as_list(field(m, "funds")))
      mf.push_back({{"code", require(e, "code", "a fund")}, {"pct", require(e, "pct", "a fund")}});
    json from = field(m, "from");
    mixes.push_back({{"from", db::given(from) ? from : json(nullptr)}, {"funds", mf}});
  }
  json d = json::object();
  d["joined"] = f("entry_date");
  d["mode"] = f("mode");
  d["stmt_date"] = sd;
  d["basis"] = f("basis");
  d["state_exposure"] = f("state_exposure");
  d["sources"] = {{"own", f("stmt_contrib")}, {"own_value", f("stmt_value")}, {"state", f("stmt_state")},
                  {"employer", f("emp_paid")}, {"employer_value", f("emp_value")}};
  d["pay"] = {{"how", "fixed"}, {"freq", "monthly"}, {"value", f("monthly_amount")},
              {"day", f("pay_day")}, {"next_due", f("next_due")}, {"card_days", f("card_days")}};
  d["employer"] = {{"date", f("emp_date")}, {"monthly", f("emp_monthly")}, {"pct", f("emp_pct")},
                   {"cap", f("emp_cap")}};
  d["vest"] = {{"steps", steps}, {"hired", f("emp_start")}};
  d["ytd"] = {{"year", year}, {"own", f("ytd_paid")}};
  d["funds"] = funds;
  d["history"] = history;
  d["mixes"] = mixes;
  return d;
}

int adopt(db::Conn& conn) {
  std::vector<std::string> found;
  for (const auto& r : conn.all("SELECT name FROM sqlite_master WHERE type='table'")) {
    std::string n = r.str("name");
    if (std::find(OLD_TABLES.begin(), OLD_TABLES.end(), n) != OLD_TABLES.end()) found.push_back(n);
  }
  if (found.empty()) return 0;
  // Each old table is read whole once; names come from OLD_TABLES only.
  auto rows = [&](const std::string& t, const std::string& order = "") {
    std::vector<json> out;
    if (std::find(found.begin(), found.end(), t) == found.end()) return out;
    for (const auto& r : conn.all("SELECT * FROM " + t + order)) out.push_back(r.object());
    return out;
  };
  std::map<int64_t, std::string> have;
  for (const auto& r : conn.all("SELECT account_id, updated FROM ret_plans"))
    have[r.integer("account_id")] = r.str("updated");
  std::map<int64_t, std::string> bucket;
  for (const auto& r : conn.all("SELECT id, bucket FROM balances")) bucket[r.integer("id")] = r.str("bucket");
  auto id_of = [](const json& row) { return whole(row["account_id"]); };

  std::map<int64_t, json> holders, plans;
  std::map<int64_t, json> funds, history;
  for (const auto& h : rows("bes_holders")) holders[id_of(h)] = h;
  for (const auto& p : rows("pension_plans")) plans[id_of(p)] = p;
  for (const auto& x : rows("pension_funds", " ORDER BY pct DESC, code")) {
    json& l = funds[id_of(x)];
    if (l.is_null()) l = json::array();
    l.push_back(x);
  }
  for (const auto& x : rows("pension_history", " ORDER BY date, id")) {
    json& l = history[id_of(x)];
    if (l.is_null()) l = json::array();
    l.push_back(x);
  }
  json by = birth_years(conn);
  const json by_before = by;
  int count = 0;

  std::set<int64_t> bes_ids;
  for (const auto& [id, _] : plans) bes_ids.insert(id);
  for (const auto& [id, _] : holders) bes_ids.insert(id);
  for (int64_t id : bes_ids) {
    auto b = bucket.find(id);
    if (b == bucket.end() || b->second != "BES") continue;
    auto pi = plans.find(id);
    json h = holders.count(id) ? holders[id] : json::object();
    std::string up = pi != plans.end() ? text_of(field(pi->second, "updated")) : "";
    auto hv = have.find(id);
    if (hv != have.end() && (pi == plans.end() || hv->second >= up)) continue;
    json data = json::object();
    if (pi != plans.end()) {
      json p = pi->second;
      p["funds"] = funds.count(id) ? funds[id] : json::array();
      p["history"] = history.count(id) ? history[id] : json::array();
      if (p.contains("emp_vest") && p["emp_vest"].is_string()) {
        json v = json::parse(p["emp_vest"].get<std::string>(), nullptr, false);
        p["emp_vest"] = v.is_discarded() ? json(nullptr) : v;
      }
      data = bes_data(p);
    }
    json holder = field(h, "holder");
    if (db::given(holder) && db::given(field(h, "birth_year"))) {
      std::string name = text_of(holder);
      if (!by.contains(name)) by[name] = whole(h["birth_year"]);
    }
    put(conn, id, "TR", db::given(field(h, "oks")) ? "OKS" : "BES", db::given(holder) ? holder : json(nullptr), data,
        up);
    ++count;
  }

  std::map<int64_t, json> setups, kinds;
  for (const auto& s : rows("us_plan_setup")) setups[id_of(s)] = s;
  for (const auto& k : rows("us_ret_plans")) kinds[id_of(k)] = k;
  std::set<int64_t> us_ids;
  for (const auto& [id, _] : setups) us_ids.insert(id);
  for (const auto& [id, _] : kinds) us_ids.insert(id);
  for (int64_t id : us_ids) {
    auto b = bucket.find(id);
    if (b == bucket.end() || b->second != "US_RET") continue;
    auto si = setups.find(id);
    json raw = si != setups.end() ? field(si->second, "data") : json(nullptr);
    std::string up = si != setups.end() ? text_of(field(si->second, "updated")) : "";
    auto hv = have.find(id);
    if (hv != have.end() && (raw.is_null() || hv->second >= up)) continue;
    json data = parse_data(raw);
    auto ki = kinds.find(id);
    json kind = ki != kinds.end() ? field(ki->second, "plan") : json("OTHER");
    json employer = ki != kinds.end() ? field(ki->second, "employer") : json(nullptr);
    if (db::given(employer)) data["employer_name"] = employer;
    put(conn, id, "US", text_of(kind), nullptr, data, up);
    ++count;
  }

  if (by != by_before) db::set_setting(conn, "ret_birth_years", db::json_text(by));
  for (const auto& t : found) {
    conn.execute("DROP TABLE " + t);
    for (const char* sync_table : {"sync_rows", "sync_outbox"}) {
      try {
        conn.execute("DELETE FROM " + std::string(sync_table) + " WHERE tbl=?", {t});
      } catch (const db::Error&) {
        // A file without the sync tables has nothing to forget.
      }
    }
  }
  conn.commit();
  return count;
}

int heal_none(db::Conn& conn) {
  if (!conn.one("SELECT 1 FROM ret_plans WHERE holder='None'")) return 0;
  json by = birth_years(conn);
  json y = by.contains("None") ? by["None"] : json(nullptr);
  by.erase("None");
  int n = static_cast<int>(conn.execute("UPDATE ret_plans SET holder=NULL WHERE holder='None'"));
  db::set_setting(conn, "ret_birth_years", db::json_text(by));
  if (db::given(y)) {
    std::string own = db::get_setting(conn, "birth_year", "").value_or("");
    if (own.find_first_not_of(" \t\r\n") == std::string::npos)
      db::set_setting(conn, "birth_year", std::to_string(whole(y)));
  }
  return n;
}

}  // namespace retire
