// The entry panel's one asset box.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "entry/entry.hpp"
#include "entry/symbols.hpp"
#include "ledger/accounts.hpp"
#include "valuation/calc.hpp"
#include "money/currency.hpp"
#include "money/metals.hpp"
#include "money/taxhome.hpp"
#include "prices/prices.hpp"
#include "text/i18n.hpp"

namespace entry {

namespace {

using symbols::upper;

std::vector<std::string> split_blank(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

std::string chip(std::string_view market) {
  for (const auto& [m, c] : CHIP)
    if (m == market) return i18n::t(c);
  return {};
}

struct Hit {
  double score;
  int tier;
  json item;
};

std::string sort_text(const json& item) {
  for (const char* k : {"ticker", "name", "label"})
    if (item.contains(k) && item[k].is_string()) return item[k].get<std::string>();
  return {};
}

// What makes two items the same: shape, market, code, id, kind, typed name.
std::string identity(const json& item) {
  auto part = [&](const char* k) { return item.contains(k) ? item[k].dump() : std::string("-"); };
  std::string k = item.value("k", "");
  return k + "|" + part("market") + "|" + part("ticker") + "|" + part("id") + "|" +
         (k == "kind" ? part("type") : std::string("-")) + "|" + part("aname");
}

std::string kind_label(std::string_view typ) {
  if (typ == "BES") return i18n::t("Retirement (BES)");
  if (typ == "US_RET") return i18n::t("Retirement (US plan)");
  return accounts::shown(typ);
}

}  // namespace

namespace detail {

std::optional<int> rank_code(std::string_view q_in, std::string_view code, std::string_view name,
                             std::string_view extra) {
  std::string q(i18n::strip(q_in));
  if (q.empty()) return std::nullopt;
  std::string uq = upper(q), fq = fold(q), c = upper(code);
  std::string n = fold(name) + " " + std::string(extra);
  if (c == uq) return 0;
  if (c.rfind(uq, 0) == 0) return 1;
  if (!fq.empty())
    for (const auto& w : split_blank(n))
      if (w.rfind(fq, 0) == 0) return 2;
  if (c.find(uq) != std::string::npos || (!fq.empty() && n.find(fq) != std::string::npos)) return 3;
  return std::nullopt;
}

bool gold_q(std::string_view fq) {
  auto ws = split_blank(fq);
  if (ws.empty() || i18n::strip(fq).size() < 3) return false;
  for (const auto& w : ws) {
    bool begins = false;
    for (auto g : GOLD_WORDS) begins = begins || (g.size() >= w.size() && g.substr(0, w.size()) == w);
    if (!begins) return false;
  }
  return true;
}

bool gold(std::string_view typ) { return typ == "GOLD" || metals::coin(typ) != nullptr; }

std::string words(std::string_view typ) {
  std::string out;
  for (const auto& [k, w] : METAL_WORDS)
    if (k == typ) out = std::string(w);
  if (const metals::Coin* c = metals::coin(typ)) out += " altin altın gold coin " + std::string(c->name);
  return out;
}

std::map<std::pair<std::string, std::string>, double> held(db::Conn& conn) {
  std::map<std::pair<std::string, std::string>, double> out;
  for (const char* mk : {"TR", "US", "CR", "FN", "EB"}) {
    auto codes = prices::held(conn, mk);
    if (codes.empty()) continue;
    std::set<std::string> want(codes.begin(), codes.end());
    std::map<std::string, double> sums;
    for (const auto& t : calc::effective_trades(conn, mk)) {
      std::string tk = t["ticker"].get<std::string>();
      if (want.count(tk)) sums[tk] += t["qty"].get<double>();
    }
    for (const auto& [tk, q] : sums)
      if (std::fabs(q) > checks::DUST) out[{mk, tk}] = q;
  }
  return out;
}

std::set<std::pair<std::string, std::string>> recent(db::Conn& conn, int n) {
  using namespace std::chrono;
  std::string start = checks::iso(year_month_day(sys_days(checks::today()) - days(n)));
  std::set<std::pair<std::string, std::string>> out;
  conn.each(
      "SELECT market, ticker FROM trades WHERE date>=? UNION SELECT market, ticker FROM dividends WHERE "
      "source='manual' AND pay_date>=?",
      {start, start}, [&](const db::Row& r) { out.emplace(r.str("market"), r.str("ticker")); });
  return out;
}

}  // namespace detail

namespace {

// What one search asks, read once and handed to each kind of hit.
struct Query {
  std::string q, fq;
  const std::vector<std::string>& only;
  const std::vector<std::string>& markets;
  bool goldq;
  std::map<std::pair<std::string, std::string>, double> held;
  std::set<std::pair<std::string, std::string>> recent;
  bool wanted(std::string_view shape) const { return only.empty() || has(only, shape); }
};

// Listed securities of each market, held and recent ones first.
void security_hits(db::Conn& conn, const Query& qr, size_t limit, std::vector<Hit>& hits) {
  const std::string& q = qr.q;
  const bool goldq = qr.goldq;
  const auto& held = qr.held;
  const auto& recent = qr.recent;
  const auto& markets = qr.markets;
  for (auto mk : SEC_MARKETS) {
    if (!markets.empty() && !has(markets, mk)) continue;
    std::vector<std::pair<std::string, json>> cands;
    if (!q.empty()) {
      for (const auto& s : symbols::search(conn, mk, q, limit)) cands.emplace_back(s["symbol"], s["name"]);
    } else {
      for (const auto& [key, qty] : held)
        if (key.first == mk) cands.emplace_back(key.second, nullptr);
    }
    for (const auto& [code, name] : cands) {
      double r = 0;
      if (!q.empty()) r = detail::rank_code(q, code, name.is_string() ? name.get<std::string>() : "").value_or(3);
      if (goldq && r == 0) r = -1.95;
      auto key = std::make_pair(std::string(mk), code);
      auto h = held.find(key);
      if (h != held.end()) r -= 0.5;
      if (recent.count(key)) r -= 0.2;
      hits.push_back({r, 0,
                      {{"k", "sec"},
                       {"market", mk},
                       {"ticker", code},
                       {"name", q.empty() ? json(nullptr) : name},
                       {"chip", chip(mk)},
                       {"held", h != held.end() ? json(h->second) : json(nullptr)}}});
    }
  }
}

// Eurobonds from the bond table: by code or name, or the held ones when
// nothing is typed.
void bond_hits(db::Conn& conn, const Query& qr, std::vector<Hit>& hits) {
  const std::string& q = qr.q;
  const auto& held = qr.held;
  conn.each("SELECT ticker, name, currency FROM bonds", {}, [&](const db::Row& b) {
    std::string tk = b.str("ticker");
    auto h = held.find({"EB", tk});
    std::optional<double> r;
    if (!q.empty()) {
      if (auto rc = detail::rank_code(q, tk, b.str("name"))) r = *rc;
    } else if (h != held.end()) {
      r = 0;
    }
    if (!r) return;
    if (h != held.end()) *r -= 0.5;
    std::string cur = b.str("currency").empty() ? "USD" : b.str("currency");
    hits.push_back({*r, 0,
                    {{"k", "sec"},
                     {"market", "EB"},
                     {"ticker", tk},
                     {"name", b["name"]},
                     {"chip", i18n::t("Eurobond · {v1}", {{"v1", cur}})},
                     {"held", h != held.end() ? json(h->second) : json(nullptr)}}});
  });
}

// The person's own accounts.
void account_hits(const Query& qr, const std::vector<db::Row>& accts, std::vector<Hit>& hits) {
  const std::string& q = qr.q;
  const bool goldq = qr.goldq;
  for (const auto& a : accts) {
    std::string typ = a.str("bucket");
    if (accounts::FUND_OLD.contains(typ) || accounts::LEGACY.contains(typ)) continue;
    std::string_view grp = accounts::kind_group(typ);
    std::string shown = accounts::shown(typ);
    std::optional<double> r;
    if (q.empty()) {
      r = 1;
    } else {
      const accounts::Kind* k = accounts::TYPES.find(typ);
      std::string name = a.str("label") + " " + shown + " " + (k ? k->label : std::string());
      if (auto rc = detail::rank_code(q, a.str("label"), name, detail::words(typ))) r = *rc;
    }
    if (!r) continue;
    if (goldq && detail::gold(typ)) r = typ == "GOLD" ? -3.0 : -2.9;
    json item = {{"k", "acct"},
                 {"id", a["id"]},
                 {"type", typ},
                 {"name", a["label"]},
                 {"label", shown},
                 {"group", grp.empty() ? "CASH" : std::string(grp)},
                 {"currency", a["currency"]},
                 {"balance", a["amount"]}};
    if (typ == "US_RET") item["plan"] = nullptr;
    hits.push_back({*r + 0.1, 1, item});
  }
}

// Kinds of account a person could open, those already held after the rest.
void kind_hits(db::Conn& conn, const Query& qr, const std::set<std::string>& have_kinds, std::vector<Hit>& hits) {
  const std::string& q = qr.q;
  const bool goldq = qr.goldq;
  std::set<std::string> on_offer;
  for (auto m : metals::for_home(taxhome::get(conn))) on_offer.insert(std::string(m));
  for (const auto& k : have_kinds) on_offer.insert(k);
  auto deposits = currency::deposit_types();
  for (const auto& kind : accounts::TYPES) {
    const std::string& typ = kind.code;
    if ((typ.size() > 5 && typ.ends_with("_TIME")) || typ == "RET") continue;
    if (metals::is_metal(typ) && !on_offer.count(typ)) continue;
    std::string label = kind_label(typ);
    std::string w = detail::words(typ);
    for (const auto& d : deposits)
      if (d.code == typ) {
        std::string_view cw = currency::words(d.currency);
        if (!cw.empty()) w += " " + std::string(cw);
      }
    if (typ.ends_with("_DEMAND")) w += " deposit time demand mevduat vadeli vadesiz hesap banka bank";
    if (typ == "BES") w += " retirement pension emeklilik bireysel";
    if (typ == "US_RET") w += " retirement pension 401k 403b 457b tsp ira roth sep simple hsa";
    std::string code = typ;
    std::replace(code.begin(), code.end(), '_', ' ');
    auto rc = detail::rank_code(q, code, label, w);
    if (!rc) continue;
    bool have = have_kinds.count(typ) > 0;
    double score = *rc + (have ? 2.4 : 0.4);
    if (goldq && detail::gold(typ)) {
      if (typ == "GOLD") {
        score = -2.0;
      } else {
        for (size_t i = 0; i < metals::COINS.size(); ++i)
          if (metals::COINS[i].code == typ) score = -1.9 + static_cast<double>(i) / 1000;
      }
    }
    std::string_view grp = accounts::kind_group(typ);
    hits.push_back({score, 2,
                    {{"k", "kind"},
                     {"type", typ},
                     {"label", label},
                     {"group", grp.empty() ? "CASH" : std::string(grp)},
                     {"currency", kind.unit}}});
  }
}

// "Open a new account…" when only accounts are asked for, and "Open a new
// account named …" when a typed name matched no account or kind.
void open_hits(const Query& qr, bool accts_empty, bool named, size_t& limit, std::vector<Hit>& hits) {
  const std::string& q = qr.q;
  const auto& only = qr.only;
  if (q.empty() && !only.empty() && !has(only, "sec") && (has(only, "kind") || accts_empty)) {
    hits.push_back({5, 2, {{"k", "open"}, {"label", i18n::t("Open a new account…")}}});
    limit = std::max(limit, hits.size());
  }

  if (named && q.size() >= 2 && qr.wanted("kind") &&
      std::none_of(hits.begin(), hits.end(), [](const Hit& h) {
        std::string k = h.item.value("k", "");
        return k == "acct" || k == "kind";
      })) {
    std::string nm;
    for (const auto& w : split_blank(q)) nm += (nm.empty() ? "" : " ") + w;
    nm = i18n::head(nm, 60);
    hits.push_back({-1, 3, {{"k", "open"}, {"label", i18n::t("Open a new account named {nm}…", {{"nm", nm}})}, {"aname", nm}}});
  }
}

// Best first, each item once, at most `limit`.
std::vector<json> best(std::vector<Hit>& hits, size_t limit) {
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.tier != b.tier) return a.tier < b.tier;
    return sort_text(a.item) < sort_text(b.item);
  });
  std::vector<json> out;
  std::set<std::string> seen;
  for (auto& h : hits) {
    if (out.size() >= limit) break;
    if (!seen.insert(identity(h.item)).second) continue;
    out.push_back(std::move(h.item));
  }
  return out;
}

}  // namespace

std::vector<json> search(db::Conn& conn, std::string_view q_in, size_t limit, const std::vector<std::string>& only,
                         const std::vector<std::string>& markets, bool named) {
  Query qr{std::string(i18n::strip(q_in)), {}, only, markets, false, detail::held(conn), detail::recent(conn)};
  qr.fq = detail::fold(qr.q);
  qr.goldq = !qr.q.empty() && detail::gold_q(qr.fq);
  std::vector<Hit> hits;
  if (qr.wanted("sec")) {
    security_hits(conn, qr, limit, hits);
    if (markets.empty() || has(markets, "EB")) bond_hits(conn, qr, hits);
  }
  std::vector<db::Row> accts = conn.all("SELECT id, bucket, label, currency, amount FROM balances ORDER BY amount DESC");
  std::set<std::string> have_kinds;
  for (const auto& a : accts) have_kinds.insert(a.str("bucket"));
  if (qr.wanted("acct")) account_hits(qr, accts, hits);
  if (!qr.q.empty() && qr.wanted("kind")) kind_hits(conn, qr, have_kinds, hits);
  open_hits(qr, accts.empty(), named, limit, hits);
  return best(hits, limit);
}

}  // namespace entry
