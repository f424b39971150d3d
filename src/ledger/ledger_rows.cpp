// Rows of the Ledger: trades, dividends, fees and splits as rows, their groups
// and search, the paged list with its totals, and the search-box suggestions.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/cache.hpp"
#include "core/checks.hpp"
#include "core/unvalued.hpp"
#include "valuation/calc.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "ledger/ledger_util.hpp"
#include "money/pair.hpp"
#include "text/i18n.hpp"

namespace ledger {

using namespace util;

namespace {

using Key = std::pair<std::string, std::string>;

json name_or_null(const std::map<int64_t, std::string>& names, const json& id) {
  if (!id.is_number_integer()) return nullptr;
  auto it = names.find(id.get<int64_t>());
  return it == names.end() || it->second.empty() ? json(nullptr) : json(it->second);
}

// The shares held at the end of `day` over all accounts, splits applied; the
// trades of each asset are read once per call of rows().
class Held {
 public:
  explicit Held(db::Conn& conn) : conn_(conn) {}
  double at(const std::string& mk, const std::string& tk, const std::string& day) {
    auto k = Key(mk, tk);
    auto it = trades_.find(k);
    if (it == trades_.end()) it = trades_.emplace(k, calc::effective_trades(conn_, mk, std::nullopt, tk)).first;
    double q = 0.0;
    for (const auto& t : it->second)
      if (t["date"].get<std::string>().substr(0, 10) <= day) q += t["qty"].get<double>();
    return q;
  }

 private:
  db::Conn& conn_;
  std::map<Key, std::vector<json>> trades_;
};

// When the entry was added and last changed, read with its own row.
void stamp(json& row, const db::Row& r) {
  row["created"] = r["created"];
  row["updated"] = r["updated"];
}

std::string day_before(const std::string& iso) {
  checks::Day d = checks::day(iso.substr(0, 10));
  return checks::iso(checks::Day(std::chrono::sys_days(d) - std::chrono::days(1)));
}

}  // namespace

std::vector<json> rows(db::Conn& conn, std::optional<std::string> market, std::optional<std::string> ticker,
                       std::optional<int64_t> account_id, std::optional<std::string> since) {
  if (account_id) return accounts::ledger_rows(conn, account_id);
  bool one = market && ticker && !market->empty() && !ticker->empty();
  if (one) since.reset();
  std::string cond;
  db::Params p;
  if (one) {
    cond = " WHERE market=? AND ticker=?";
    p = {*market, *ticker};
  } else if (since) {
    // Stored days begin "YYYY-MM-DD", so plain text order serves (and uses the index).
    cond = " WHERE date>=?";
    p = {*since};
  }
  auto names = invacct::names(conn);
  std::map<Key, std::string> curs;
  auto cur = [&](const std::string& mk, const std::string& tk) -> const std::string& {
    auto k = Key(mk, tk);
    auto it = curs.find(k);
    if (it == curs.end()) it = curs.emplace(k, calc::cur_of(conn, mk, tk)).first;
    return it->second;
  };
  std::vector<json> out;
  conn.each("SELECT * FROM trades" + cond + " ORDER BY id", p, [&](const db::Row& r) {
    double q = r.num("qty"), pr = r.num("price");
    double fee = r.num("fee"), tax = r.num("tax");
    std::string mk = r.str("market"), tk = r.str("ticker");
    json row = json::object();
    // One allocation for the row's keys instead of one per doubling.
    row.get_ref<json::object_t&>().reserve(24);
    row["kind"] = "trade";
    row["id"] = r["id"];
    row["date"] = r.str("date").substr(0, 10);
    bool moved = r.integer("moved") != 0;
    if (moved) {
      row["type"] = "Moved in";
    } else {
      row["type"] = r.integer("income") != 0 ? "Reward" : (q > 0 ? "Buy" : "Sell");
    }
    row["market"] = mk;
    row["ticker"] = tk;
    // A stored figure no reader can value is shown as nothing, so the row
    // can still be seen and deleted.
    const char* bad = unvalued::unfit(r, {}, {"qty", "price", "fee", "tax"});
    if (bad) unvalued::note("trades", r.integer("id"), bad);
    auto shown = [&](const char* k, double v) { return unvalued::figure(r[k], true) ? json(v) : json(nullptr); };
    row["qty"] = shown("qty", std::abs(q));
    row["price"] = shown("price", pr);
    row["fee"] = moved ? json(0.0) : shown("fee", fee);
    row["tax"] = moved ? json(0.0) : shown("tax", tax);
    double amount = moved ? -(q * pr) : r.integer("income") != 0 ? 0.0 : q > 0 ? -(q * pr + fee) : -q * pr - fee - tax;
    row["amount"] = bad ? json(nullptr) : json(amount);
    row["currency"] = cur(mk, tk);
    row["note"] = r.str("note");
    row["approx"] = r.integer("date_approx") != 0;
    if (moved) row["transfer"] = true;
    row["inv_account"] = name_or_null(names, r["account_id"]);
    row["account_id"] = r["account_id"];
    if (!moved && q < 0 && r.integer("cash_out") != 0) row["cash_out"] = true;
    stamp(row, r);
    out.push_back(std::move(row));
  });

  std::map<int64_t, std::string> ex;
  conn.each("SELECT dividend_id, ex_date FROM dividend_review WHERE dividend_id IS NOT NULL", {},
            [&](const db::Row& r) { ex[r.integer("dividend_id")] = r.str("ex_date"); });
  std::optional<Held> held;
  std::string dcond = " WHERE source='manual'";
  db::Params dp;
  if (one) {
    dcond += " AND market=? AND ticker=?";
    dp = p;
  } else if (since) {
    dcond += " AND pay_date>=?";
    dp = p;
  }
  // Made at the first payout: a few recent payouts read only their own
  // assets' accounts, where the whole list groups every trade once.
  std::optional<invacct::Payouts> payouts;
  auto payouts_made = [&]() -> invacct::Payouts& {
    if (payouts) return *payouts;
    if (!one && !since) return payouts.emplace(conn);
    std::set<Key> assets;
    conn.each("SELECT DISTINCT market, ticker FROM dividends" + dcond, dp,
              [&](const db::Row& r) { assets.emplace(r.str("market"), r.str("ticker")); });
    return payouts.emplace(conn, assets);
  };
  conn.each("SELECT * FROM dividends" + dcond + " ORDER BY id", dp, [&](const db::Row& r) {
    std::string mk = r.str("market"), tk = r.str("ticker"), pay = r.str("pay_date").substr(0, 10);
    json shares = nullptr, per = nullptr;
    auto e = ex.find(r.integer("id"));
    double gross = r.num("gross");
    if (e != ex.end() && r["gross"].is_number() && gross != 0.0 && (mk == "TR" || mk == "US") &&
        e->second.size() >= 10) {
      if (!held) held.emplace(conn);
      double q = held->at(mk, tk, day_before(e->second));
      if (q > 1e-09) {
        shares = q;
        per = gross / q;
      }
    }
    json ids = json::array();
    std::string inv;
    bool any = false;
    for (const auto& [a, share] : payouts_made().shares(mk, tk, pay, r["split"])) {
      ids.push_back(a ? json(*a) : json(nullptr));
      if (!a) continue;
      auto it = names.find(*a);
      inv += (any ? " + " : "") + (it == names.end() ? std::string("?") : it->second);
      any = true;
    }
    json row = {{"kind", "dividend"}, {"id", r["id"]},       {"date", pay},        {"type", "Dividend"},
                {"market", mk},       {"ticker", tk},        {"gross", r["gross"]}, {"withholding", r["withholding"]},
                {"amount", r.num("amount")}, {"currency", cur(mk, tk)}, {"note", r.str("note")},
                {"shares", shares},   {"per_share", per},    {"account_ids", ids},
                {"inv_account", any ? json(inv) : json(nullptr)},
                {"split", r["split"].is_string() ? r["split"] : json(nullptr)}};
    stamp(row, r);
    out.push_back(std::move(row));
  });

  conn.each("SELECT * FROM fees" + cond + " ORDER BY id", p, [&](const db::Row& r) {
    json mk = r.str("market").empty() ? json(nullptr) : json(r.str("market"));
    json tk = r.str("ticker").empty() ? json(nullptr) : json(r.str("ticker"));
    json row = {{"kind", "fee"}, {"id", r["id"]}, {"date", r.str("date").substr(0, 10)}, {"type", "Fee"},
                {"market", mk}, {"ticker", tk}, {"amount", -r.num("amount")}, {"currency", r.str("currency")},
                {"note", r.str("note")}};
    stamp(row, r);
    out.push_back(std::move(row));
  });
  conn.each("SELECT * FROM corporate_actions" + cond + " ORDER BY id", p, [&](const db::Row& r) {
    std::string mk = r.str("market"), tk = r.str("ticker");
    out.push_back({{"kind", "action"}, {"id", r["id"]}, {"date", r.str("date").substr(0, 10)}, {"type", "Split"},
                   {"market", mk}, {"ticker", tk}, {"ratio", r["ratio"]}, {"amount", 0.0},
                   {"currency", cur(mk, tk)}, {"note", r.str("note")}, {"created", nullptr}, {"updated", nullptr}});
  });
  if (one) return out;
  for (auto& r : accounts::ledger_rows(conn, std::nullopt, since)) out.push_back(std::move(r));
  return out;
}

void convert(std::vector<json>& rs, const fxrates::Rates& rates) {
  for (auto& r : rs) {
    const json& a = r["amount"];
    auto b = rates.both(a.is_number() ? a.get<double>() : 0.0, text(r["currency"]), text(r["date"]));
    r["amount_try"] = b.lira;
    r["amount_usd"] = b.usd;
    r["rate_approx"] = b.approx;
  }
}

// ---- Groups and search --------------------------------------------------------------

std::string group_of(const json& r, const std::set<std::pair<std::string, std::string>>& etfs) {
  std::string kind = text(get(r, "kind"));
  if (kind == "account") {
    std::string typ = text(get(r, "account_type"));
    if (typ == "TR_CASH" || typ == "US_CASH") return "broker";
    std::string_view b = accounts::lookup(ACC_BUCKET, typ);
    return b.empty() ? "cash" : std::string(b);
  }
  std::string mk = text(get(r, "market")), tk = text(get(r, "ticker"));
  std::string_view g = accounts::lookup(GROUP_OF_MARKET, mk);
  if (kind == "fee" || tk.empty() || g.empty()) return "cash";
  if (etfs.count({mk, tk})) return "funds";
  return std::string(g);
}

void add_groups(db::Conn& conn, std::vector<json>& rs) {
  auto e = calc::etfs(conn);
  for (auto& r : rs) r["group"] = group_of(r, e);
}

namespace {
template <class T>
void sort_rows(std::vector<T>& v);

// Kept sorted, so that a list over all rows needs no sort of its own.
std::vector<json> all_rows_fresh(db::Conn& conn) {
  std::vector<json> out = rows(conn);
  add_groups(conn, out);
  sort_rows(out);
  return out;
}
const auto ALL_ROWS = cache::memo("ledger.all_rows", &all_rows_fresh);
}  // namespace

std::shared_ptr<const std::vector<json>> all_rows(db::Conn& conn) { return ALL_ROWS(conn); }

namespace {

std::string cur_words(const json& r) {
  std::string out;
  for (const char* k : {"currency", "received_currency"}) {
    std::string c = text(get(r, k));
    if (c.empty()) continue;
    std::string_view w = accounts::lookup(CUR_WORDS, c);
    out += (out.empty() ? "" : " ") + (w.empty() ? accounts::lower(c) : std::string(w));
  }
  return out;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

bool hit(std::string_view txt, const json& r, const std::map<std::pair<std::string, std::string>, std::string>* names) {
  std::string name;
  if (names) {
    auto it = names->find({text(get(r, "market")), text(get(r, "ticker"))});
    if (it != names->end()) name = it->second;
  }
  std::string hay = accounts::lower(text(get(r, "ticker")) + " " + name + " " + text(get(r, "account")) + " " +
                                    text(get(r, "inv_account")) + " " + text(get(r, "note")) + " " + cur_words(r));
  if (hay.find(txt) != std::string::npos) return true;
  std::string type = text(get(r, "type"));
  auto w = words(txt);
  if (w.size() < 2) {
    std::string_view t = accounts::lookup(TYPE_WORDS, txt);
    return !t.empty() && t == type;
  }
  for (const auto& x : w) {
    std::string_view t = accounts::lookup(TYPE_WORDS, x);
    if (!t.empty()) {
      if (t != type) return false;
    } else if (hay.find(x) == std::string::npos) {
      return false;
    }
  }
  return true;
}

std::optional<double> num(std::string_view txt) {
  std::string s;
  for (char c : txt)
    if (c != ' ') s += c;
  json p = checks::parse_number(json(s));
  std::string t = text(p);
  // An optional sign, digits with at most one point, an optional exponent.
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0, points = 0;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) {
    if (t[i] == '.') ++points; else ++digits;
    ++i;
  }
  if (digits == 0 || points > 1) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t ed = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++ed;
    if (ed == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double v = std::strtod(t.c_str(), nullptr);
  if (!std::isfinite(v)) return std::nullopt;
  return std::abs(v);
}

bool num_hit(double n, const json& r) {
  bool whole = n == std::floor(n);
  for (const char* k : {"amount", "qty", "price", "fee", "gross"}) {
    const json& f = get(r, k);
    if (!f.is_number()) continue;
    double v = std::abs(f.get<double>());
    if (v == 0.0) continue;
    if (std::abs(v - n) < 0.005 || (whole && std::trunc(v) == n)) return true;
  }
  return false;
}

// ---- The list -------------------------------------------------------------------------

namespace {

std::optional<std::string> first(const Query& qs, std::string_view k) {
  auto it = qs.find(std::string(k));
  if (it == qs.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

bool digits_only(const std::string& s) {
  return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of 0 or more from the query, or the refusal naming `what`.
int64_t whole(const Query& qs, std::string_view k, std::string_view what, int64_t dflt) {
  auto v = first(qs, k);
  if (!v) return dflt;
  std::string s(i18n::strip(*v));
  bool neg = !s.empty() && s[0] == '-';
  if (neg && digits_only(s.substr(1)))
    throw checks::Refusal(i18n::cap(i18n::t("{what} cannot be negative", {{"what", i18n::t(what)}})));
  if (!digits_only(s))
    throw checks::Refusal(i18n::t("Enter {what} as a whole number", {{"what", i18n::t(what)}}));
  return std::stoll(s);
}

bool flag(const json& r, const char* k) {
  const json& v = get(r, k);
  return v.is_boolean() && v.get<bool>();
}

// What the Ledger's order compares of a row, read once per row: finding the
// keys in a row on every comparison cost more than making the rows.
struct OrderKey {
  std::string_view date;
  bool account;
  int64_t id;
};

OrderKey order_key(const json& r) {
  return {r["date"].get_ref<const std::string&>(), r["kind"] == "account", r["id"].get<int64_t>()};
}

// Newest date first; on one date account entries first; then the larger id.
bool newer(const OrderKey& a, const OrderKey& b) {
  if (a.date != b.date) return a.date > b.date;
  if (a.account != b.account) return a.account;
  return a.id > b.id;
}

template <class T>
void sort_rows(std::vector<T>& v) {
  std::vector<std::pair<OrderKey, size_t>> keys;
  keys.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if constexpr (std::is_pointer_v<T>) keys.emplace_back(order_key(*v[i]), i);
    else keys.emplace_back(order_key(v[i]), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return newer(a.first, b.first); });
  std::vector<T> sorted;
  sorted.reserve(v.size());
  for (const auto& k : keys) sorted.push_back(std::move(v[k.second]));
  v = std::move(sorted);
}

// The rows a query chooses: pointers into rows kept alive by this object.
struct Selection {
  std::shared_ptr<const std::vector<json>> shared;
  std::vector<json> own;
  std::vector<const json*> rows;
};

bool plain(const Query& qs) {
  for (std::string_view k : FILTERS)
    if (auto v = first(qs, k); v && !v->empty()) return false;
  return true;
}

Selection select(db::Conn& conn, const Query& qs) {
  Selection s;
  std::vector<std::string> types;
  if (auto t = first(qs, "type")) {
    std::string cur;
    for (char c : *t + ",") {
      if (c == ',') {
        if (!cur.empty()) types.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
  }
  const std::vector<json>* src;
  auto holding = first(qs, "holding");
  size_t slash = holding ? holding->find('/') : std::string::npos;
  if (first(qs, "account")) {
    s.own = rows(conn, std::nullopt, std::nullopt, whole(qs, "account", i18n::N("the account"), 0));
    add_groups(conn, s.own);
    src = &s.own;
  } else if (slash != std::string::npos && slash > 0 && slash + 1 < holding->size()) {
    s.own = rows(conn, holding->substr(0, slash), holding->substr(slash + 1));
    add_groups(conn, s.own);
    src = &s.own;
  } else {
    s.shared = all_rows(conn);
    src = s.shared.get();
  }
  std::string q = accounts::lower(first(qs, "q").value_or(""));
  std::map<std::pair<std::string, std::string>, std::string> names;
  std::optional<double> n;
  if (!q.empty()) {
    conn.each("SELECT market, symbol, name FROM symbols", {}, [&](const db::Row& r) {
      names[{r.str("market"), r.str("symbol")}] = accounts::lower(r.str("name"));
    });
    n = num(q);
  }
  std::optional<int64_t> inv;
  if (auto v = first(qs, "inv"); v && digits_only(*v)) inv = std::stoll(*v);
  auto market = first(qs, "market"), group = first(qs, "group"), from = first(qs, "from"), to = first(qs, "to");
  // The shared rows are newest first, so a date range is one stretch of
  // them: a month of a long ledger is found without walking the rest.
  auto lo = src->begin(), hi = src->end();
  if (s.shared) {
    if (to) lo = std::partition_point(lo, hi, [&](const json& r) { return text(get(r, "date")) > *to; });
    if (from) hi = std::partition_point(lo, hi, [&](const json& r) { return text(get(r, "date")) >= *from; });
  }
  for (auto it = lo; it != hi; ++it) {
    const json& r = *it;
    if (inv) {
      if (r["kind"] == "account") continue;
      bool in = get(r, "account_id") == json(*inv);
      const json& ids = get(r, "account_ids");
      if (!in && ids.is_array()) in = std::find(ids.begin(), ids.end(), json(*inv)) != ids.end();
      if (!in) continue;
    }
    if (!types.empty()) {
      std::string t = text(get(r, "type"));
      bool ok = std::find(types.begin(), types.end(), t) != types.end();
      if (!ok && std::find(types.begin(), types.end(), "Fee") != types.end() && (t == "Buy" || t == "Sell")) {
        const json& f = get(r, "fee");
        ok = f.is_number() && f.get<double>() > 0;
      }
      if (!ok) continue;
    }
    if (market && text(get(r, "market")) != *market) continue;
    if (group && text(get(r, "group")) != *group) continue;
    if (from && text(get(r, "date")) < *from) continue;
    if (to && text(get(r, "date")) > *to) continue;
    if (!q.empty() && !hit(q, r, &names) && !(n && num_hit(*n, r))) continue;
    s.rows.push_back(&r);
  }
  return s;
}

// What the totals need of one chosen row, worked out once: the summary
// walks every chosen row, and copying whole rows cost more than the sums.
struct Figures {
  std::string_view part;  // empty: counted in no part
  double amount = 0.0;    // in the row's own currency
  double fee = 0.0;
  std::optional<double> in[3];  // lira, dollars, the third currency
};

constexpr int TRY = 0, USD = 1, X = 2;

json parts(const std::vector<const Figures*>& rs, int k) {
  std::map<std::string, double> p;
  for (std::string_view name : PARTS) p[std::string(name)] = 0.0;
  for (const Figures* f : rs) {
    if (f->part.empty() || !f->in[k]) continue;
    double ka = *f->in[k];
    double fee = 0.0;
    if ((f->part == "bought" || f->part == "sold") && f->amount != 0.0) fee = std::abs(f->fee * (ka / f->amount));
    p[std::string(f->part)] += f->part == "sold" ? std::abs(ka) + fee : std::abs(ka) - fee;
    p["fees"] += fee;
  }
  json out = json::object();
  for (std::string_view name : PARTS) out[std::string(name)] = p[std::string(name)];
  return out;
}

double sum(const std::vector<const Figures*>& rs, int k) {
  double t = 0.0;
  for (const Figures* f : rs)
    if (f->in[k]) t += *f->in[k];
  return t;
}

json recent(db::Conn& conn, int64_t n, int64_t off) {
  json page = {{"rows", json::array()}, {"total", count(conn)}};
  if (n <= 0) return page;
  // Each table gives only its newest 2n+1 days, read through its date index.
  json d = conn.scalar(
      "SELECT d FROM (SELECT * FROM (SELECT substr(date,1,10) AS d FROM trades ORDER BY date DESC LIMIT ?1) "
      "UNION ALL SELECT * FROM (SELECT substr(pay_date,1,10) FROM dividends WHERE source='manual' ORDER BY "
      "pay_date DESC LIMIT ?1) UNION ALL SELECT * FROM (SELECT substr(date,1,10) FROM fees ORDER BY date DESC "
      "LIMIT ?1) UNION ALL SELECT * FROM (SELECT substr(date,1,10) FROM account_tx ORDER BY date DESC LIMIT ?1) "
      "UNION ALL SELECT * FROM (SELECT substr(date,1,10) FROM corporate_actions ORDER BY date DESC LIMIT ?1)) "
      "ORDER BY d DESC LIMIT 1 OFFSET ?2",
      {2 * n + 1, 2 * n});
  std::vector<json> rs = d.is_string() ? rows(conn, std::nullopt, std::nullopt, std::nullopt, d.get<std::string>())
                                       : rows(conn);
  add_groups(conn, rs);
  sort_rows(rs);
  std::vector<json> pagerows;
  for (int64_t i = off; i < n && i < static_cast<int64_t>(rs.size()); ++i) pagerows.push_back(rs[i]);
  convert(pagerows, fxrates::Rates(conn));
  page["rows"] = pagerows;
  return page;
}

}  // namespace

int64_t count(db::Conn& conn) {
  json n = conn.scalar(
      "SELECT (SELECT COUNT(*) FROM trades) + (SELECT COUNT(*) FROM dividends WHERE source='manual') + "
      "(SELECT COUNT(*) FROM fees) + (SELECT COUNT(*) FROM account_tx) + (SELECT COUNT(*) FROM corporate_actions) "
      "- (SELECT COUNT(*) FROM account_tx a JOIN account_tx b ON b.id=a.link WHERE a.kind IN "
      "('transfer','exchange') AND a.amount>0 AND b.kind IN ('transfer','exchange'))");
  return n.is_number_integer() ? n.get<int64_t>() : 0;
}

json list_ledger(db::Conn& conn, const Query& qs) {
  int64_t offset = whole(qs, "offset", i18n::N("the offset"), 0);
  int64_t limit = std::min<int64_t>(whole(qs, "limit", i18n::N("the limit"), 100), 500);
  bool summary = first(qs, "summary") != std::optional<std::string>("0");
  if (!summary && plain(qs)) return recent(conn, offset + limit, offset);
  Selection s = select(conn, qs);
  int64_t total = static_cast<int64_t>(s.rows.size());
  fxrates::Rates rates(conn);
  // The shared rows are kept in the Ledger's order already.
  if (!summary) {
    if (!s.shared) sort_rows(s.rows);
    std::vector<json> pagerows;
    for (int64_t i = offset; i < offset + limit && i < total; ++i) pagerows.push_back(*s.rows[i]);
    convert(pagerows, rates);
    return {{"rows", pagerows}, {"total", total}};
  }
  if (!s.shared) sort_rows(s.rows);
  auto xf = pair::x_of(conn);
  bool with_x = xf.has_value();
  std::vector<Figures> figs(s.rows.size());
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const json& r = *s.rows[i];
    Figures& f = figs[i];
    const json& a = get(r, "amount");
    f.amount = a.is_number() ? a.get<double>() : 0.0;
    const json& fee = get(r, "fee");
    f.fee = fee.is_number() ? fee.get<double>() : 0.0;
    if (!flag(r, "transfer") && !flag(r, "internal")) f.part = accounts::lookup(PART_OF, text(get(r, "type")));
    std::string day = text(get(r, "date"));
    auto b = rates.both(f.amount, text(get(r, "currency")), day);
    f.in[TRY] = b.lira;
    f.in[USD] = b.usd;
    if (with_x) {
      f.in[X] = (*xf)(b.usd, day);
      if (!f.in[X]) with_x = false;
    }
  }
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Figures*>> months;
  std::vector<const Figures*> flows;
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const json& r = *s.rows[i];
    std::string m = text(get(r, "date")).substr(0, 7);
    auto [it, fresh] = months.try_emplace(m);
    if (fresh) order.push_back(m);
    if (!flag(r, "transfer") && !flag(r, "internal")) {
      it->second.push_back(&figs[i]);
      flows.push_back(&figs[i]);
    }
  }
  json mj = json::object();
  for (const auto& m : order) {
    const auto& rs = months[m];
    json e = {{"try", sum(rs, TRY)}, {"usd", sum(rs, USD)}, {"parts", {{"try", parts(rs, TRY)}, {"usd", parts(rs, USD)}}}};
    if (with_x) {
      e["x"] = sum(rs, X);
      e["parts"]["x"] = parts(rs, X);
    }
    mj[m] = std::move(e);
  }
  // Only the page's own rows are copied and converted.
  std::vector<json> pagerows;
  for (int64_t i = offset; i < offset + limit && i < total; ++i) pagerows.push_back(*s.rows[i]);
  convert(pagerows, rates);
  if (xf)
    for (auto& r : pagerows) {
      auto x = (*xf)(r["amount_usd"].get<double>(), text(r["date"]));
      r["amount_x"] = x ? json(*x) : json(nullptr);
    }
  json out = {{"rows", pagerows},
              {"total", total},
              {"net_try", sum(flows, TRY)},
              {"net_usd", sum(flows, USD)},
              {"parts", {{"try", parts(flows, TRY)}, {"usd", parts(flows, USD)}}},
              {"months", std::move(mj)}};
  if (with_x) {
    out["net_x"] = sum(flows, X);
    out["parts"]["x"] = parts(flows, X);
  }
  return out;
}

std::set<std::pair<std::string, int64_t>> keys(db::Conn& conn, const Query& qs) {
  std::set<std::pair<std::string, int64_t>> out;
  for (const json* r : select(conn, qs).rows) out.emplace(text((*r)["kind"]), (*r)["id"].get<int64_t>());
  return out;
}

// ---- Search-box suggestions --------------------------------------------------------

json assets(db::Conn& conn) {
  auto e = calc::etfs(conn);
  std::set<Key> held;
  conn.each("SELECT market, ticker, SUM(qty) AS q FROM trades GROUP BY market, ticker", {}, [&](const db::Row& r) {
    if (std::abs(r.num("q")) > 1e-9) held.emplace(r.str("market"), r.str("ticker"));
  });
  std::set<Key> seen;
  conn.each(
      "SELECT market, ticker FROM trades UNION SELECT market, ticker FROM dividends WHERE source='manual'", {},
      [&](const db::Row& r) { seen.emplace(r.str("market"), r.str("ticker")); });
  json hs = json::array();
  for (const auto& [mk, tk] : seen) {  // std::set orders by character code
    if (accounts::lookup(GROUP_OF_MARKET, mk).empty() || tk.empty()) continue;
    hs.push_back({{"kind", "holding"}, {"market", mk}, {"ticker", tk},
                  {"group", group_of({{"kind", "trade"}, {"market", mk}, {"ticker", tk}}, e)},
                  {"held", held.count({mk, tk}) > 0}});
  }
  json as = json::array();
  conn.each("SELECT id, label, bucket FROM balances ORDER BY label", {}, [&](const db::Row& r) {
    as.push_back({{"kind", "account"}, {"id", r["id"]}, {"name", r["label"]},
                  {"group", group_of({{"kind", "account"}, {"account_type", r.str("bucket")}}, e)}});
  });
  return {{"holdings", hs}, {"accounts", as}};
}

}  // namespace ledger
