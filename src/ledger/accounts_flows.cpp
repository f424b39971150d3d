// Broker cash and the cash that trades, manual dividends and fees move: the
// cash-for-trades choices, the movements worked out from the ledger (never
// stored), which accounts follow trades, and the settle pass.
#include <algorithm>
#include <cmath>
#include <functional>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "core/checks.hpp"
#include "ledger/invacct.hpp"
#include "core/unvalued.hpp"

namespace accounts {

using namespace util;

namespace util {

// Whether a stored value counts as set (not null, false, zero or empty).
bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  // json::empty() is false for every string, so a string is tested by its text.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

bool digits_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An account id from a stored value: whole numbers written with digits only.
std::optional<int64_t> stored_id(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_string()) {
    std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    if (digits_only(s)) {
      try {
        return std::stoll(s);
      } catch (const std::out_of_range&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// The currency of a payer: its own, else that of the market's broker cash kind.
std::string payer_currency(std::string_view key, const std::optional<db::Row>& a) {
  if (a) return a->str("currency");
  const Kind* k = TYPES.find(link_kind(key));
  return k ? k->unit : std::string();
}

FlowKey flow_key(std::string_view key, const std::optional<db::Row>& a) {
  if (a) return a->integer("id");
  return std::string(link_kind(key));
}

}  // namespace util

namespace {

json decode_object(const std::optional<std::string>& text) {
  std::string s = text.value_or("");
  if (s.empty()) s = "{}";
  json v = json::parse(s, nullptr, false);
  return v.is_object() ? v : json::object();
}

std::string as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

bool choice_key(const std::string& k) {
  if (!link_kind(k).empty()) return true;
  return k.size() > 1 && k[0] == 'a' && digits_only(k.substr(1));
}

const Choice* find_choice(const Pays& p, std::string_view k) {
  for (const auto& [key, c] : p)
    if (key == k) return &c;
  return nullptr;
}



}  // namespace

// ---- The choices -----------------------------------------------------------------

std::string_view link_kind(std::string_view market) {
  for (const auto& l : LINK)
    if (l.market == market) return l.kind;
  return {};
}

std::map<std::string, int64_t> settle_choice(db::Conn& conn) {
  std::map<std::string, int64_t> out;
  json v = decode_object(db::get_setting(conn, "settle_accounts", "{}"));
  for (const auto& [k, x] : v.items()) {
    if (!among(BROKER, k)) continue;
    if (auto id = stored_id(x)) out[k] = *id;
  }
  return out;
}

std::optional<db::Row> linked_account(db::Conn& conn, std::string_view typ, bool create) {
  auto choice = settle_choice(conn);
  if (auto it = choice.find(std::string(typ)); it != choice.end())
    if (auto r = conn.one("SELECT * FROM balances WHERE id=? AND bucket=?", {it->second, std::string(typ)}))
      return r;
  auto r = conn.one("SELECT * FROM balances WHERE bucket=? ORDER BY id LIMIT 1", {std::string(typ)});
  if (r || !create) return r;
  const Kind* k = TYPES.find(typ);
  conn.execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,0,?)",
               {std::string(typ), default_name(typ), k ? json(k->unit) : json(nullptr), now()});
  return conn.one("SELECT * FROM balances WHERE id=?", {conn.last_insert_rowid()});
}

json old_follows(db::Conn& conn) {
  json out = json::object();
  json v = decode_object(db::get_setting(conn, "cash_follows", "{}"));
  for (const auto& [k, x] : v.items())
    if (!link_kind(k).empty() && truthy(x)) out[k] = first_chars(as_text(x), 10);
  return out;
}

json pay_setting(db::Conn& conn) {
  json out = json::object();
  auto row = conn.one("SELECT value FROM settings WHERE key='cash_pay'");
  if (!row) {
    json old = old_follows(conn);
    for (const auto& [k, day] : old.items()) out[k] = {{"account", nullptr}, {"since", day}};
    return out;
  }
  // An existing row never falls back to the older setting, even when damaged.
  json v = decode_object((*row)[0].is_null() ? std::nullopt : std::optional(row->str("value")));
  for (const auto& [k, x] : v.items()) {
    if (!choice_key(k) || !x.is_object() || !x.contains("since") || !truthy(x["since"])) continue;
    auto id = x.contains("account") ? stored_id(x["account"]) : std::nullopt;
    out[k] = {{"account", id ? json(*id) : json(nullptr)}, {"since", first_chars(as_text(x["since"]), 10)}};
  }
  return out;
}

json materialized(db::Conn& conn) {
  json p = pay_setting(conn);
  for (auto& [k, c] : p.items()) {
    if (!c["account"].is_null()) continue;
    std::string_view typ = link_kind(k);
    if (typ.empty()) continue;
    if (auto a = linked_account(conn, typ)) c["account"] = (*a)["id"];
  }
  return p;
}

void save_pay(db::Conn& conn, const json& p) {
  db::set_setting(conn, "cash_pay", db::json_text(p));
  conn.execute("DELETE FROM settings WHERE key='cash_follows'");
}

Pays pays(db::Conn& conn) {
  Pays out;
  json saved = pay_setting(conn);
  for (const auto& [k, c] : saved.items()) {
    std::string since = c["since"].get<std::string>();
    if (c["account"].is_null()) {
      std::string_view typ = link_kind(k);
      if (typ.empty()) continue;
      out.emplace_back(k, Choice{since, linked_account(conn, typ)});
    } else if (auto a = conn.one("SELECT * FROM balances WHERE id=?", {c["account"]})) {
      out.emplace_back(k, Choice{since, a});
    }
  }
  return out;
}

Pays resolve(db::Conn& conn, const WhatIf* f) {
  if (!f) return pays(conn);
  Pays saved = pays(conn);
  Pays out;
  for (const auto& [m, v] : *f) {
    if (const auto* c = std::get_if<Choice>(&v)) {
      out.emplace_back(m, *c);
      continue;
    }
    const std::string& day = std::get<std::string>(v);
    if (const Choice* c = find_choice(saved, m)) {
      out.emplace_back(m, Choice{day, c->payer});
    } else {
      std::string_view typ = link_kind(m);
      out.emplace_back(m, Choice{day, typ.empty() ? std::nullopt : linked_account(conn, typ)});
    }
  }
  for (const auto& [k, c] : saved)
    if (link_kind(k).empty() && !find_choice(out, k)) out.emplace_back(k, c);
  return out;
}

Payers payer_ids(db::Conn& conn, const Pays* p) {
  Pays own;
  if (!p) {
    own = pays(conn);
    p = &own;
  }
  Payers out;
  for (const auto& [k, c] : *p)
    if (c.payer) out.insert(c.payer->integer("id"));
  for (const auto& k : kept_keys(conn))
    if (const auto* id = std::get_if<int64_t>(&k)) out.insert(*id);
  return out;
}

bool is_linked(db::Conn& conn, const db::Row& acc) { return payer_ids(conn).count(acc.integer("id")) > 0; }

// ---- The movements -------------------------------------------------------------------

namespace {

// The choice whose payer moves the cash of a trade of market `m` held in
// investment account `acct`, over resolved choices `P`; the market defaults
// are read once.
class Keyer {
 public:
  Keyer(db::Conn& conn, const Pays& P) : P_(P), D_(invacct::defaults(conn)) {}
  const std::map<std::string, int64_t>& defaults() const { return D_; }

  std::optional<std::string> operator()(const std::string& m, std::optional<int64_t> acct) const {
    if (acct) {
      std::string k = "a" + std::to_string(*acct);
      if (const Choice* c = find_choice(P_, k)) {
        if (pays_market(m, payer_currency(k, c->payer))) return k;
        return std::nullopt;
      }
    }
    if (find_choice(P_, m)) {
      auto d = D_.find(m);
      if (!acct || d == D_.end() || d->second == *acct) return m;
    }
    return std::nullopt;
  }

  static bool pays_market(std::string_view m, const std::string& cur) {
    for (const auto& pc : PAY_CUR)
      if (pc.market == m && !cur.empty() && among(pc.curs, cur)) return true;
    return false;
  }

 private:
  const Pays& P_;
  std::map<std::string, int64_t> D_;
};

// Whether a payer may pay for an asset: a euro Eurobond only from a euro
// account, any other Eurobond only from a non-euro one.
struct Fits {
  std::set<std::string> eur;
  explicit Fits(db::Conn& conn) {
    for (const auto& r : conn.all("SELECT ticker FROM bonds WHERE currency='EUR'")) eur.insert(r.str("ticker"));
  }
  bool operator()(const std::string& m, const std::string& tk, std::string_view key,
                  const std::optional<db::Row>& a) const {
    if (m != "EB") return true;
    return (eur.count(tk) > 0) == (payer_currency(key, a) == "EUR");
  }
};

std::optional<int64_t> id_of(const json& v) {
  return v.is_number() ? std::optional<int64_t>(v.get<int64_t>()) : std::nullopt;
}
double num0(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The movements of manual dividends, one share at a time.
void div_flows(db::Conn& conn, const Pays& P, const Keyer& kf, const Fits& fits,
               const std::function<void(Flow)>& yield) {
  std::optional<invacct::Payouts> payouts;
  conn.each(
      "SELECT market, ticker, pay_date, amount, split FROM dividends WHERE source='manual' AND pay_date IS NOT NULL "
      "AND pay_date<>'' AND " +
          unvalued::fits_sql("amount") + " ORDER BY rowid",
      {}, [&](const db::Row& d) {
        std::string m = d.str("market"), tk = d.str("ticker");
        std::string day = first_chars(d.str("pay_date"), 10);
        if (!payouts) payouts.emplace(conn);
        for (const auto& [acct, share] : payouts->shares(m, tk, d.str("pay_date"), d["split"])) {
          auto k = kf(m, acct);
          if (!k) continue;
          const Choice& c = *find_choice(P, *k);
          if (fits(m, tk, *k, c.payer) && day >= c.since) yield({flow_key(*k, c.payer), day, num0(d["amount"]) * share});
        }
      });
}

// Fees in TRY belong to the TR choice, every other currency but EUR (or none)
// to the US choice.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> FEE_LINES = {{
    {"TR", "COALESCE(currency,'')='TRY'"},
    {"US", "COALESCE(currency,'') NOT IN ('TRY','EUR')"},
}};

}  // namespace

std::vector<Flow> flows(db::Conn& conn, std::optional<int64_t> skip_trade, const WhatIf* f) {
  const Pays P = resolve(conn, f);
  std::vector<Flow> out = kept_flows(conn, f ? &P : nullptr, skip_trade);
  if (P.empty()) return out;
  const Fits fits(conn);
  const Keyer key(conn, P);

  conn.each(
      "SELECT id, market, ticker, date, qty, price, fee, tax, income, moved, account_id FROM trades "
      "WHERE moved IS NULL OR moved=0 ORDER BY rowid",
      {}, [&](const db::Row& t) {
        std::string m = t.str("market");
        auto k = key(m, id_of(t["account_id"]));
        if (!k) return;
        const Choice& c = *find_choice(P, *k);
        std::string day = first_chars(t.str("date"), 10);
        if (!fits(m, t.str("ticker"), *k, c.payer) || day < c.since || truthy(t["income"])) return;
        if (skip_trade && t.integer("id") == *skip_trade) return;
        out.push_back({flow_key(*k, c.payer), day,
                       -num0(t["qty"]) * num0(t["price"]) - num0(t["fee"]) - num0(t["tax"])});
      });

  div_flows(conn, P, key, fits, [&](Flow fl) { out.push_back(std::move(fl)); });

  conn.each("SELECT date, amount, currency FROM fees WHERE " + unvalued::fits_sql("amount") + " ORDER BY rowid", {}, [&](const db::Row& fe) {
    std::string cur = fe.str("currency");
    if (cur == "EUR") return;
    std::string m = cur == "TRY" ? "TR" : "US";
    const Choice* c = find_choice(P, m);
    std::string day = first_chars(fe.str("date"), 10);
    if (c && day >= c->since) out.push_back({flow_key(m, c->payer), day, -num0(fe["amount"])});
  });
  return out;
}

Totals flow_totals(db::Conn& conn, std::optional<int64_t> skip_trade, const WhatIf* f) {
  const Pays P = resolve(conn, f);
  Totals out;
  auto add = [&](const FlowKey& k, const json& amount, int64_t count) {
    if (count == 0) return;
    auto& t = out[k];
    t.first += num0(amount);
    t.second += count;
  };
  for (const auto& fl : kept_flows(conn, f ? &P : nullptr, skip_trade)) add(fl.key, fl.amount, 1);
  if (P.empty()) return out;

  const Keyer key(conn, P);
  json own = json::array();
  for (const auto& [k, c] : P)
    if (link_kind(k).empty()) own.push_back(std::stoll(k.substr(1)));
  const json skip = skip_trade ? json(*skip_trade) : json(nullptr);
  const std::string common =
      "SELECT TOTAL(-COALESCE(t.qty,0)*COALESCE(t.price,0)-COALESCE(t.fee,0)-COALESCE(t.tax,0)) AS s, "
      "COUNT(*) AS n FROM trades t WHERE substr(t.date,1,10)>=? AND COALESCE(t.income,0)=0 "
      "AND COALESCE(t.moved,0)=0 AND (? IS NULL OR t.id<>?) AND ";
  for (const auto& [mk, c] : P) {
    FlowKey k = flow_key(mk, c.payer);
    std::string sql = common + (payer_currency(mk, c.payer) == "EUR" ? ONLY_EUR : NOT_EUR);
    std::optional<db::Row> r;
    if (!link_kind(mk).empty()) {
      auto d = key.defaults().find(mk);
      json dflt = d == key.defaults().end() ? json(nullptr) : json(d->second);
      r = conn.one(sql + " AND t.market=? AND (t.account_id IS NULL OR ? IS NULL OR t.account_id=?) "
                         "AND (t.account_id IS NULL OR t.account_id NOT IN (SELECT value FROM json_each(?)))",
                   {c.since, skip, skip, mk, dflt, dflt, db::json_text(own)});
    } else {
      json ms = json::array();
      for (const auto& pc : PAY_CUR)
        if (Keyer::pays_market(pc.market, payer_currency(mk, c.payer))) ms.push_back(pc.market);
      if (ms.empty()) continue;
      r = conn.one(sql + " AND t.account_id=? AND t.market IN (SELECT value FROM json_each(?))",
                   {c.since, skip, skip, std::stoll(mk.substr(1)), db::json_text(ms)});
    }
    if (r) add(k, (*r)["s"], r->integer("n"));
  }

  const Fits fits(conn);
  div_flows(conn, P, key, fits, [&](Flow fl) { add(fl.key, fl.amount, 1); });

  for (const auto& [m, cond] : FEE_LINES) {
    const Choice* c = find_choice(P, m);
    if (!c) continue;
    auto r = conn.one("SELECT TOTAL(-COALESCE(amount,0)) AS s, COUNT(*) AS n FROM fees WHERE " + std::string(cond) +
                          " AND substr(date,1,10)>=? AND " + unvalued::fits_sql("amount"),
                      {c->since});
    if (r) add(flow_key(m, c->payer), (*r)["s"], r->integer("n"));
  }
  return out;
}

std::map<FlowKey, std::string> flow_currency(db::Conn& conn) {
  std::map<FlowKey, std::string> out;
  for (const auto& k : kept_keys(conn)) {
    if (const auto* kind = std::get_if<std::string>(&k)) {
      const Kind* kk = TYPES.find(*kind);
      out[k] = kk ? kk->unit : std::string();
    } else if (auto r = conn.one("SELECT currency FROM balances WHERE id=?", {std::get<int64_t>(k)})) {
      out[k] = r->str("currency");
    }
  }
  for (const auto& [m, c] : pays(conn)) out[flow_key(m, c.payer)] = payer_currency(m, c.payer);
  return out;
}

double flow_sum(db::Conn& conn, const db::Row& acc, std::optional<int64_t> skip_trade) {
  if (!is_linked(conn, acc)) return 0.0;
  Totals t = flow_totals(conn, skip_trade);
  auto it = t.find(FlowKey{acc.integer("id")});
  return it == t.end() ? 0.0 : it->second.first;
}

// ---- Settling ---------------------------------------------------------------------------

void settle(db::Conn& conn) {
  // Every reader of the sale-cash walk on this connection shares one walk
  // while the settle runs.
  detail::Settling walk(conn);
  Totals tot = flow_totals(conn);
  bool made = false;
  for (const auto& [k, v] : tot)
    if (const auto* kind = std::get_if<std::string>(&k)) {
      linked_account(conn, *kind, true);
      made = true;
    }
  if (made) {
    walk.refresh();
    tot = flow_totals(conn);
  }
  const Payers ids = payer_ids(conn);
  for (const auto& r : conn.all("SELECT * FROM balances")) {
    std::string bucket = r.str("bucket");
    if (among(BROKER, bucket)) {
      sync(conn, r.integer("id"), &tot, &ids);
    } else if (linkable(bucket)) {
      double total = expected_balance(conn, r, &tot, &ids).first;
      if (!r["amount"].is_number() || std::fabs(total - r["amount"].get<double>()) > 1e-9)
        conn.execute("UPDATE balances SET amount=?, updated=? WHERE id=?", {total, now(), r["id"]});
    }
  }
}

json choose_settle(db::Conn& conn, const json& account_id) {
  auto refuse_choice = [] { refuse(i18n::t("Choose a broker cash account")); };
  std::optional<int64_t> id;
  if (account_id.is_number_integer() || account_id.is_number_unsigned()) {
    id = account_id.get<int64_t>();
  } else if (account_id.is_string()) {
    id = stored_id(json(strip(account_id.get<std::string>())));
  }
  if (!id) refuse_choice();
  auto acc = conn.one("SELECT * FROM balances WHERE id=?", {*id});
  if (!acc || !among(BROKER, acc->str("bucket"))) refuse_choice();
  const std::string kind = acc->str("bucket");
  return in_tx(conn, [&] {
    json f = json::object();
    for (const auto& [k, v] : settle_choice(conn)) f[k] = v;
    f[kind] = *id;
    db::set_setting(conn, "settle_accounts", db::json_text(f));
    if (conn.one("SELECT 1 FROM settings WHERE key='cash_pay'")) {
      json p = pay_setting(conn);
      for (auto& [k, c] : p.items()) {
        if (!c["account"].is_null()) {
          auto paid = conn.one("SELECT bucket FROM balances WHERE id=?", {c["account"]});
          if (paid && paid->str("bucket") == kind) c["account"] = *id;
        } else if (link_kind(k) == kind) {
          c["account"] = *id;
        }
      }
      save_pay(conn, p);
    }
    settle(conn);
    return json{{"account", acc->str("label")}, {"type", kind}};
  });
}

void resettle(db::Conn& conn) {
  if (!conn.one("SELECT 1 FROM settings WHERE key='sale_cash_seen'")) {
    first_open(conn);
    settle(conn);
    return;
  }
  detail::Settling walk(conn);
  if (kept_on(conn) && !kept_flows(conn).empty()) {
    settle(conn);
    return;
  }
  // A quick pass over the paying accounts only, in case the program stopped
  // between saving a change and settling.
  const Pays P = pays(conn);
  const Payers ids = payer_ids(conn, &P);
  for (const auto& [k, c] : P) {
    if (!c.payer) continue;
    auto row = conn.one("SELECT * FROM balances WHERE id=?", {(*c.payer)["id"]});
    if (!row) continue;
    double total = expected_balance(conn, *row, nullptr, &ids).first;
    double stored = (*row)["amount"].is_number() ? (*row)["amount"].get<double>() : 0.0;
    if (std::fabs(total - stored) > 1e-9)
      conn.execute("UPDATE balances SET amount=?, updated=? WHERE id=?", {total, now(), (*row)["id"]});
  }
}

std::optional<std::string> pay_key(db::Conn& conn, const Pays& P, const std::string& market,
                                   std::optional<int64_t> inv_account) {
  return Keyer(conn, P)(market, inv_account);
}

}  // namespace accounts
