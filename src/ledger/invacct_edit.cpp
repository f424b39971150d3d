// Creating, editing and listing investment accounts.
#include <algorithm>
#include <set>

#include "core/checks.hpp"
#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"

namespace invacct {

using json = db::json;
using accounts::util::field;

namespace {

std::string name_text(const json& v) {
  if (v.is_null()) return "";
  return std::string(i18n::strip(accounts::util::text_of(v)));
}

size_t chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += std::max<size_t>(1, i18n::utf8_at(s, i).second)) ++n;
  return n;
}

// The account's markets: those of its trades and its market hint, sorted.
json markets_of(db::Conn& conn, int64_t id, const std::string& hint) {
  std::set<std::string> m;
  // Left to itself the planner walks every trade through the holdings index.
  for (const auto& r : conn.all("SELECT DISTINCT market FROM trades INDEXED BY trades_account WHERE account_id=?", {id}))
    m.insert(r.str("market"));
  if (!hint.empty()) m.insert(hint);
  return json(std::vector<std::string>(m.begin(), m.end()));
}

void no_namesake(db::Conn& conn, const std::string& name, std::optional<int64_t> self) {
  auto r = self ? conn.one("SELECT 1 FROM inv_accounts WHERE lower(name)=lower(?) AND closed IS NULL AND id<>?",
                           {name, *self})
                : conn.one("SELECT 1 FROM inv_accounts WHERE lower(name)=lower(?) AND closed IS NULL", {name});
  if (r) throw checks::Refusal(i18n::t("You already have an account named {name}", {{"name", name}}));
}

// The cash_pay key of an account: its market when it is that market's default.
std::string pay_key(const std::map<std::string, int64_t>& def, int64_t id, const std::string& hint) {
  if (!hint.empty())
    if (auto it = def.find(hint); it != def.end() && it->second == id) return hint;
  return "a" + std::to_string(id);
}

}  // namespace

std::pair<std::string, std::string> clean(const json& b, std::string_view home) {
  std::string name = name_text(field(b, "name"));
  if (name.empty())
    throw checks::Refusal(home == "TR" ? i18n::t("Give the account a name, such as Midas or İş Yatırım")
                                       : i18n::t("Give the account a name, such as Fidelity brokerage or Roth IRA"));
  if (chars(name) > 60) throw checks::Refusal(i18n::t("The name is too long (60 characters at most)"));
  const json& t = field(b, "tax");
  std::string tax = accounts::util::blank(t) ? "taxable" : accounts::util::text_of(t);
  if (!accounts::among(TAX, tax)) throw checks::Refusal(i18n::t("Choose taxable, tax-deferred or tax-free"));
  if (home != "US") tax = "taxable";
  return {name, tax};
}

void set_pays(db::Conn& conn, int64_t i, const json& pays_from, const json& since) {
  auto row = conn.one("SELECT market_hint FROM inv_accounts WHERE id=?", {i});
  json pay = accounts::pay_setting(conn);
  std::string key = pay_key(defaults(conn), i, row ? row->str("market_hint") : "");
  if (!db::given(pays_from) || (pays_from.is_string() && pays_from.get<std::string>() == "0")) {
    pay.erase(key);
  } else {
    std::optional<double> n = accounts::util::plain_number(pays_from);
    bool whole = n && *n == static_cast<double>(static_cast<int64_t>(*n));
    if (!whole || !conn.one("SELECT id FROM balances WHERE id=?", {static_cast<int64_t>(*n)}))
      throw checks::Refusal(i18n::t("Choose the cash account that pays"));
    std::string from;
    if (db::given(since)) from = accounts::util::text_of(since);
    else if (pay.contains(key) && pay[key].contains("since")) from = accounts::util::text_of(pay[key]["since"]);
    if (from.empty()) from = checks::iso(checks::today());
    pay[key] = {{"account", static_cast<int64_t>(*n)}, {"since", accounts::util::cut(from, 10)}};
  }
  accounts::save_pay(conn, pay);
  mirror_pays(conn);
}

json create(db::Conn& conn, const json& b) {
  // Named copies: the write block's lambda takes them (clang refuses
  // capturing structured bindings).
  auto cleaned = clean(b, taxhome::get(conn));
  auto name = cleaned.first;
  auto tax = cleaned.second;
  no_namesake(conn, name, std::nullopt);
  std::string mk = accounts::util::text(field(b, "market"));
  json hint = accounts::lookup(MARKET_NAME, mk).empty() ? json(nullptr) : json(mk);
  int64_t id = 0;
  ledger::detail::write_block(conn, [&] {
    conn.execute("INSERT INTO inv_accounts(name, market_hint, tax, created) VALUES(?,?,?,?)",
                 {name, hint, tax, checks::stamp()});
    id = conn.last_insert_rowid();
    if (db::given(field(b, "pays_from"))) set_pays(conn, id, field(b, "pays_from"), field(b, "since"));
  });
  json out = get(conn);
  out["id"] = id;
  return out;
}

json update(db::Conn& conn, int64_t i, const json& b) {
  auto row = conn.one("SELECT * FROM inv_accounts WHERE id=?", {i});
  if (!row) throw checks::Refusal(i18n::t("This account no longer exists"));
  bool has = b.is_object();
  ledger::detail::write_block(conn, [&] {
    if (has && (b.contains("name") || b.contains("tax"))) {
      json rec = {{"name", b.contains("name") ? b["name"] : (*row)["name"]},
                  {"tax", b.contains("tax") ? b["tax"] : (*row)["tax"]}};
      auto [name, tax] = clean(rec, taxhome::get(conn));
      no_namesake(conn, name, i);
      conn.execute("UPDATE inv_accounts SET name=?, tax=? WHERE id=?", {name, tax, i});
    }
    if (has && b.contains("pays_from")) set_pays(conn, i, b["pays_from"], field(b, "since"));
    if (db::given(field(b, "close"))) {
      if (!holding(conn, i).empty())
        throw checks::Refusal(i18n::t("Sell or move what this account holds before closing it"));
      conn.execute("UPDATE inv_accounts SET closed=? WHERE id=?", {checks::stamp(), i});
    }
    if (db::given(field(b, "reopen"))) conn.execute("UPDATE inv_accounts SET closed=NULL WHERE id=?", {i});
  });
  return get(conn);
}

std::map<std::pair<std::string, std::string>, double> holding(db::Conn& conn, int64_t i) {
  std::map<std::pair<std::string, std::string>, double> out;
  for (const auto& r : conn.all("SELECT market, ticker, SUM(qty) q FROM trades WHERE account_id=? GROUP BY market, "
                                "ticker",
                                {i}))
    if (r.num("q") > 1e-9) out[{r.str("market"), r.str("ticker")}] = r.num("q");
  return out;
}

json open_list(db::Conn& conn) {
  auto shown_names = names(conn);
  std::vector<json> out;
  for (const auto& r : conn.all("SELECT id, market_hint FROM inv_accounts WHERE closed IS NULL ORDER BY id")) {
    int64_t id = r.integer("id");
    out.push_back({{"id", id}, {"name", shown_names[id]}, {"markets", markets_of(conn, id, r.str("market_hint"))}});
  }
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
    return accounts::lower(a["name"].get<std::string>()) < accounts::lower(b["name"].get<std::string>());
  });
  return json(out);
}

std::map<std::string, int64_t> open_names(db::Conn& conn) {
  std::map<std::string, int64_t> out;
  for (const auto& r : conn.all("SELECT id, name, market_hint FROM inv_accounts WHERE closed IS NULL ORDER BY id")) {
    std::string name = r.str("name");
    std::set<std::string> all = {name};
    auto defs = default_names(r.str("market_hint"));
    if (defs.count(name)) all.insert(defs.begin(), defs.end());
    for (const auto& n : all) out.emplace(accounts::lower(n), r.integer("id"));
  }
  return out;
}

std::optional<int64_t> by_name(db::Conn& conn, const json& name, std::string_view market) {
  std::string n = name_text(name);
  if (n.empty()) return std::nullopt;
  auto known = open_names(conn);
  if (auto it = known.find(accounts::lower(n)); it != known.end()) return it->second;
  conn.execute("INSERT INTO inv_accounts(name, market_hint, tax, created) VALUES(?,?,'taxable',?)",
               {accounts::util::cut(n, 60), std::string(market), checks::stamp()});
  return conn.last_insert_rowid();
}

json rows(db::Conn& conn) {
  auto def = defaults(conn);
  std::set<int64_t> default_ids;
  for (const auto& [m, id] : def) default_ids.insert(id);
  std::map<int64_t, int64_t> counts;
  for (const auto& r : conn.all("SELECT account_id, COUNT(*) AS n FROM trades GROUP BY account_id"))
    if (r["account_id"].is_number_integer()) counts[r.integer("account_id")] = r.integer("n");
  std::map<int64_t, std::string> cash;
  for (const auto& r : conn.all("SELECT id, bucket, label FROM balances"))
    cash[r.integer("id")] = accounts::shown_label(r.str("bucket"), r.str("label"));
  json pay = accounts::pay_setting(conn);
  json out = json::array();
  for (const auto& r : conn.all("SELECT * FROM inv_accounts ORDER BY closed IS NOT NULL, id")) {
    int64_t id = r.integer("id");
    std::string hint = r.str("market_hint");
    json rec = r.object();
    rec["name"] = shown(r.str("name"), hint);
    rec["default"] = default_ids.count(id) > 0;
    rec["trades"] = counts.count(id) ? counts[id] : 0;
    const json& pf = r["pays_from"];
    auto c = pf.is_number_integer() ? cash.find(pf.get<int64_t>()) : cash.end();
    rec["pays_from_name"] = c == cash.end() ? json(nullptr) : json(c->second);
    json since = nullptr;
    if (!pf.is_null()) {
      std::string own = "a" + std::to_string(id);
      const json* entry = nullptr;
      if (pay.contains(own) && db::given(pay[own])) entry = &pay[own];
      else if (!hint.empty() && def.count(hint) && def[hint] == id && pay.contains(hint)) entry = &pay[hint];
      if (entry && entry->contains("since")) since = (*entry)["since"];
    }
    rec["pays_since"] = since;
    rec["holds"] = !holding(conn, id).empty();
    out.push_back(std::move(rec));
  }
  return out;
}

json get(db::Conn& conn) {
  json accounts_ = rows(conn);
  json by_market = json::object();
  int64_t n = 0;
  for (auto& rec : accounts_) {
    if (!rec["closed"].is_null()) continue;
    ++n;
    int64_t id = rec["id"];
    rec["markets"] = markets_of(conn, id, rec["market_hint"].is_string() ? rec["market_hint"].get<std::string>() : "");
    for (const auto& m : rec["markets"]) by_market[m.get<std::string>()].push_back(id);
  }
  json last = json::object();
  if (auto v = db::get_setting(conn, "inv_last"); v && !v->empty()) {
    json j = json::parse(*v, nullptr, false);
    if (j.is_object()) last = j;
  }
  json defs = json::object();
  for (const auto& [m, id] : defaults(conn)) defs[m] = id;
  json tax = json::array();
  for (const auto& [code, label] : TAX_NAME) tax.push_back({code, i18n::t(label)});
  return {{"accounts", accounts_},
          {"by_market", by_market},
          {"last", last},
          {"n", n},
          {"home", taxhome::get(conn)},
          {"defaults", defs},
          {"bucket", n <= 1 ? "1" : n <= 3 ? "2-3" : "4+"},
          {"tax", tax}};
}

}  // namespace invacct
