// Stored day closes, the hint for a chosen asset or account, and the
// warnings before an entry is saved.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "entry/entry.hpp"
#include "ledger/accounts.hpp"
#include "valuation/calc.hpp"
#include "ledger/invacct.hpp"
#include "money/fxrates.hpp"
#include "money/metals.hpp"
#include "plans/pension.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace entry {

namespace {

std::string first10(std::string_view s) { return std::string(s.substr(0, 10)); }

// `s` when it is a real calendar day written "YYYY-MM-DD".
std::optional<std::string> iso_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int y = std::stoi(std::string(s.substr(0, 4)));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))));
  unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2))));
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return std::string(s);
}

std::string text_of(const json& b, const char* key) {
  auto it = b.find(key);
  if (it == b.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string upper_trim(std::string_view s) {
  std::string out(i18n::strip(s));
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool is_ounce(std::string_view code) { return metals::ounce(code) != nullptr; }

int day_number(std::string_view iso) {
  using namespace std::chrono;
  auto d = checks::day(iso);
  return static_cast<int>(sys_days(d).time_since_epoch().count());
}

std::string_view words_of(const auto& table, std::string_view type, std::string_view dflt = {}) {
  for (const auto& [k, v] : table)
    if (k == type) return v;
  return dflt;
}

}  // namespace

namespace detail {

Close close(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day) {
  std::string today = checks::iso(checks::today());
  if (std::string(day) >= today) {
    if (auto q = conn.one("SELECT price, ts FROM quotes WHERE market=? AND symbol=?",
                          {std::string(market), std::string(ticker)})) {
      const json& p = (*q)["price"];
      if (p.is_number() && p.get<double>() != 0) {
        std::string ts = q->str("ts");
        return {p.get<double>(), ts.empty() ? today : first10(ts)};
      }
    }
  }
  auto r = conn.one(
      "SELECT date, close FROM price_history WHERE market=? AND symbol=? AND date<=? ORDER BY date DESC LIMIT 1",
      {std::string(market), std::string(ticker), std::string(day)});
  if (!r) return {};
  const json& c = (*r)["close"];
  if (!c.is_number() || c.get<double>() == 0) return {};
  std::string d = r->str("date");
  if (day_number(day) - day_number(d) > 7) return {};
  return {c.get<double>(), d};
}

Close metal_close_try(db::Conn& conn, std::string_view code, std::string_view day) {
  std::string today = checks::iso(checks::today());
  if (std::string(day) >= today) {
    double p = metals::unit_price(code, metals::metal_quotes(conn));
    if (p != 0) return {p, std::string(day)};
  }
  std::string_view moz = metals::moz_of(code);
  std::optional<db::Row> oz;
  if (!moz.empty())
    oz = conn.one(
        "SELECT date, close FROM price_history WHERE market='MOZ' AND symbol=? AND date<=? ORDER BY date DESC "
        "LIMIT 1",
        {std::string(moz), std::string(day)});
  auto fx = conn.one(
      "SELECT close FROM price_history WHERE market='FX' AND symbol='USDTRY' AND date<=? ORDER BY date DESC LIMIT 1",
      {std::string(day)});
  if (!oz || !fx) return {};
  double o = (*oz).num("close"), u = (*fx).num("close");
  if (o == 0 || u == 0) return {};
  std::string od = oz->str("date");
  if (day_number(day) - day_number(od) > 7) return {};
  return {o * u / metals::OZ * metals::history_factor(code), od};
}

Close metal_close(db::Conn& conn, std::string_view code, std::string_view day) {
  Close c = metal_close_try(conn, code, day);
  if (c.first && is_ounce(code)) {
    fxrates::Rates rates(conn);
    double usd = rates.usd(c.second ? *c.second : std::string(day)).first;
    if (usd == 0) return {};
    c.first = *c.first / usd;
  }
  return c;
}

std::pair<std::string, std::string> near(std::string_view day, int n) {
  using namespace std::chrono;
  sys_days d = sys_days(checks::day(day));
  return {checks::iso(year_month_day(d - days(n))), checks::iso(year_month_day(d + days(n)))};
}

std::string dd(std::string_view iso) { return numfmt::day(iso); }

json declared(db::Conn& conn, std::string_view mk, std::string_view tk, std::string_view day) {
  auto [lo, hi] = near(day, 20);
  std::vector<db::Row> rows = conn.all(
      "SELECT ex_date, pay_date, per_share FROM calendar WHERE market=? AND ticker=? AND per_share>0 AND "
      "COALESCE(pay_date, ex_date) BETWEEN ? AND ?",
      {std::string(mk), std::string(tk), lo, hi});
  for (auto& r : conn.all("SELECT ex_date, pay_date, amount AS per_share FROM dividend_history WHERE market=? AND "
                          "ticker=? AND amount>0 AND COALESCE(pay_date, ex_date) BETWEEN ? AND ?",
                          {std::string(mk), std::string(tk), lo, hi}))
    rows.push_back(std::move(r));
  if (rows.empty()) return nullptr;
  int target = day_number(day);
  const db::Row* best = nullptr;
  int best_gap = 0;
  for (const auto& r : rows) {
    std::string ref = first10(r.str("pay_date").empty() ? r.str("ex_date") : r.str("pay_date"));
    int gap = std::abs(day_number(ref) - target);
    if (!best || gap < best_gap) best = &r, best_gap = gap;
  }
  std::string ex = first10(best->str("ex_date").empty() ? best->str("pay_date") : best->str("ex_date"));
  double shares = 0;
  for (const auto& t : calc::effective_trades(conn, mk, std::nullopt, std::string(tk)))
    if (t["date"].get<std::string>().substr(0, 10) < ex) shares += t["qty"].get<double>();
  if (shares <= checks::DUST) return nullptr;
  double per = best->num("per_share");
  return json{{"per_share", per},
              {"ex_date", (*best)["ex_date"]},
              {"pay_date", (*best)["pay_date"]},
              {"shares", shares},
              {"gross", numfmt::round_half_even(shares * per, 2)}};
}

}  // namespace detail

// ---- Hint ------------------------------------------------------------------------

json hint(db::Conn& conn, const json& b) {
  std::string date = text_of(b, "date");
  std::string day = first10(date.empty() ? checks::iso(checks::today()) : date);
  if (!iso_day(day)) throw checks::Refusal(i18n::t("Enter {what} as year-month-day", {{"what", i18n::t("the date")}}));
  std::string mk = text_of(b, "market"), tk = upper_trim(text_of(b, "ticker")), typ = text_of(b, "account_type");
  std::string type = text_of(b, "type");
  json out = json::object();

  std::string from = text_of(b, "fx_from"), to = text_of(b, "fx_to");
  if (!from.empty() && !to.empty()) {
    fxrates::Rates rates(conn);
    auto a = rates.rate(from, day), z = rates.rate(to, day);
    out["rate"] = (a.first == 0 || z.first == 0) ? json(nullptr) : json(a.first / z.first);
    bool approx = false;
    for (const auto* c : {&from, &to})
      if (*c != "TRY" && rates.rate(*c, day).second) approx = true;
    out["rate_approx"] = approx;
    if (typ.empty()) return out;
  }

  if (!typ.empty()) {
    const accounts::Kind* kind = accounts::TYPES.find(typ);
    std::optional<db::Row> acc;
    if (kind) acc = accounts::account(conn, typ, json(text_of(b, "name")), false);
    out["currency"] = kind ? json(kind->unit) : json(nullptr);
    out["balance"] = acc ? (*acc)["amount"] : json(nullptr);
    out["account"] = acc ? (*acc)["label"] : json(nullptr);
    if (metals::is_metal(typ)) {
      auto [p, d] = detail::metal_close(conn, typ, day);
      out["close"] = p ? json(*p) : json(nullptr);
      out["close_date"] = d ? json(*d) : json(nullptr);
      out["currency"] = is_ounce(typ) ? "USD" : "TRY";
      out["unit"] = metals::coin(typ) ? "coin" : is_ounce(typ) ? "ounce" : "gram";
    }
    if (acc) {
      static const std::array<std::string_view, 6> SIX = {"Deposit", "Withdrawal", "Buy", "Sell", "Interest", "Fee"};
      bool want = std::find(SIX.begin(), SIX.end(), type) != SIX.end();
      std::vector<json> rows;
      for (auto& r : accounts::ledger_rows(conn, acc->integer("id"))) {
        if (r.value("auto", json(false)).is_boolean() ? r.value("auto", false) : db::given(r.value("auto", json(0))))
          continue;
        if (db::given(r.value("move", json(nullptr)))) continue;
        std::string rt = r.value("type", "");
        if (want ? rt != type : std::find(SIX.begin(), SIX.end(), rt) == SIX.end()) continue;
        rows.push_back(std::move(r));
      }
      std::stable_sort(rows.begin(), rows.end(), [](const json& x, const json& y) {
        auto kx = std::make_pair(x.value("date", ""), x.value("id", json(0)).dump());
        auto ky = std::make_pair(y.value("date", ""), y.value("id", json(0)).dump());
        if (kx.first != ky.first) return kx.first > ky.first;
        return x.value("id", json(0)) > y.value("id", json(0));
      });
      json recent = json::array();
      for (size_t i = 0; i < rows.size() && i < 3; ++i) {
        const json& r = rows[i];
        json units = r.value("units", json(nullptr));
        recent.push_back({{"date", r.value("date", json(nullptr))},
                          {"type", r.value("type", json(nullptr))},
                          {"qty", r.value("qty", json(nullptr))},
                          {"price", r.value("price", json(nullptr))},
                          {"amount", units.is_number() ? json(std::fabs(units.get<double>())) : json(nullptr)},
                          {"gross", r.value("gross", json(nullptr))},
                          {"withholding", r.value("withholding", json(nullptr))}});
      }
      out["recent"] = recent;
      if (typ == "BES") {
        json s = pension::status(conn, acc->integer("id"));
        if (s.value("set_up", false)) {
          out["value"] = s.value("value", json(nullptr));
          out["bes_stmt"] = first10(s.value("stmt_date", ""));
          out["bes_id"] = acc->integer("id");
        }
      }
      if (auto w = accounts::stopaj(conn, *acc)) out["stopaj"] = *w;
    }
    return out;
  }

  bool sec = std::find(SEC_MARKETS.begin(), SEC_MARKETS.end(), mk) != SEC_MARKETS.end() || mk == "EB";
  if (!sec || tk.empty()) return out;
  double held = 0;
  for (const auto& t : calc::effective_trades(conn, mk, std::nullopt, tk)) held += t["qty"].get<double>();
  out["held"] = std::fabs(held) <= checks::DUST ? 0.0 : held;
  json by = json::object();
  for (const auto& [id, q] : invacct::held_in(conn, mk, tk))
    if (id) by[std::to_string(*id)] = q;
  out["held_by"] = by;
  out["currency"] = calc::cur_of(conn, mk, tk);
  auto [p, d] = detail::close(conn, mk, tk, day);
  out["close"] = p ? json(mk == "EB" ? *p * 100 : *p) : json(nullptr);
  out["close_date"] = d ? json(*d) : json(nullptr);
  if (mk == "FN") out["tax_profile"] = nullptr;
  if (type == "Dividend" && (mk == "TR" || mk == "US")) out["calendar"] = detail::declared(conn, mk, tk, day);

  std::vector<json> items;
  conn.each(
      "SELECT date, income, qty, price, fee FROM trades WHERE market=? AND ticker=? AND COALESCE(moved,0)=0 "
      "ORDER BY date DESC, id DESC LIMIT 3",
      {mk, tk}, [&](const db::Row& r) {
        double q = r.num("qty");
        std::string ty = db::given(r["income"]) ? "Reward" : q > 0 ? "Buy" : "Sell";
        double price = r.num("price");
        items.push_back({{"date", r["date"]},
                         {"type", ty},
                         {"qty", std::fabs(q)},
                         {"price", mk == "EB" ? price * 100 : price},
                         {"fee", r.num("fee", 0.0)}});
      });
  conn.each(
      "SELECT pay_date, gross, withholding FROM dividends WHERE market=? AND ticker=? AND source='manual' "
      "ORDER BY pay_date DESC, id DESC LIMIT 3",
      {mk, tk}, [&](const db::Row& r) {
        items.push_back({{"date", r["pay_date"]},
                         {"type", "Dividend"},
                         {"gross", r["gross"]},
                         {"withholding", r["withholding"]}});
      });
  if (type == "Buy" || type == "Sell" || type == "Reward" || type == "Dividend")
    std::erase_if(items, [&](const json& x) { return x["type"] != type; });
  std::stable_sort(items.begin(), items.end(), [](const json& x, const json& y) {
    return x["date"].is_string() && y["date"].is_string() && x["date"].get<std::string>() > y["date"].get<std::string>();
  });
  if (items.size() > 3) items.resize(3);
  out["recent"] = items;
  return out;
}

// ---- Warnings before saving ----------------------------------------------------------

namespace {

using Typed = std::map<std::string, std::optional<double>>;

// What every check of one entry reads.
struct Checked {
  db::Conn& conn;
  const json& b;
  Typed& n;
  std::string day, lo, hi, type, market, tk;
  bool acct_market;
  std::string ex_kind;
  int64_t ex_id;
  json& warnings;
  bool present(const char* k) const { return n[k] && *n[k] != 0; }
  int64_t ex_of(std::string_view kind) const { return ex_kind == kind ? ex_id : 0; }
};

// The typed figures the checks compare: absent when not given, nothing at
// all when one cannot be read (then no warning is worked out).
std::optional<Typed> typed_figures(const json& b) {
  Typed n;
  for (const char* k : {"qty", "price", "amount", "gross"}) {
    auto it = b.find(k);
    if (it == b.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) {
      n[k] = std::nullopt;
    } else if (it->is_number() && !it->is_boolean()) {
      n[k] = it->get<double>();
    } else if (it->is_string()) {
      auto v = checks::decimal(it->get<std::string>());
      if (!v) return std::nullopt;
      n[k] = *v;
    } else {
      return std::nullopt;
    }
  }
  return n;
}

// A saved entry of the same kind and size within a few days.
void duplicate_warning(Checked& c) {
  db::Conn& conn = c.conn;
  const json& b = c.b;
  Typed& n = c.n;
  const std::string &lo = c.lo, &hi = c.hi, &type = c.type, &tk = c.tk;
  // A reward is a coin's: the price check after this one reads it so too.
  std::string& market = c.market;
  const bool acct_market = c.acct_market;
  auto present = [&](const char* k) { return c.present(k); };
  auto ex_of = [&](std::string_view kind) { return c.ex_of(kind); };
  auto dup = [&](const std::string& words, const std::string& found, const char* field) {
    c.warnings.push_back({{"kind", "duplicate"},
                          {"field", field},
                          {"text", i18n::t("This looks like your {v1} on {v2}. Save anyway if this is a second one.",
                                           {{"v1", words}, {"v2", detail::dd(found)}})}});
  };
  if ((type == "Buy" || type == "Sell" || type == "Reward") && !tk.empty() && !acct_market && present("qty")) {
    if (type == "Reward") market = "CR";
    double q = *n["qty"] * (type == "Sell" ? -1 : 1);
    if (auto r = conn.one("SELECT date, qty FROM trades WHERE market=? AND ticker=? AND date BETWEEN ? AND ? AND "
                          "abs(qty-?)<1e-9 AND income=? AND id!=? ORDER BY date LIMIT 1",
                          {market, tk, lo, hi, q, type == "Reward" ? 1 : 0, ex_of("trade")}))
      dup(i18n::t(words_of(DUP_TRADE, type), {{"qty", numfmt::g(std::fabs(r->num("qty")))}, {"tk", tk}}),
          r->str("date"), "qty");
  } else if (type == "Dividend" && !tk.empty() && present("gross")) {
    if (auto r = conn.one("SELECT pay_date FROM dividends WHERE market=? AND ticker=? AND pay_date BETWEEN ? AND ? "
                          "AND abs(gross-?)<0.005 AND id!=? LIMIT 1",
                          {market, tk, lo, hi, *n["gross"], ex_of("dividend")}))
      dup(i18n::t("dividend of {gross} from {tk}", {{"gross", numfmt::n(*n["gross"], 2)}, {"tk", tk}}),
          r->str("pay_date"), "gross");
  } else if (type == "Fee" && present("amount")) {
    std::string cur = text_of(b, "currency");
    if (cur.empty()) cur = "TRY";
    if (auto r = conn.one("SELECT date FROM fees WHERE currency=? AND date BETWEEN ? AND ? AND abs(amount-?)<0.005 "
                          "AND id!=? LIMIT 1",
                          {cur, lo, hi, *n["amount"], ex_of("fee")}))
      dup(i18n::t("fee of {amount} {v1}", {{"amount", numfmt::n(*n["amount"], 2)}, {"v1", cur}}), r->str("date"),
          "amount");
  } else if (acct_market && accounts::TYPES.contains(text_of(b, "account_type"))) {
    std::string typ = text_of(b, "account_type");
    auto acc = accounts::account(conn, typ, json(text_of(b, "name")), false);
    std::optional<double> v = market == "METAL" ? n["qty"] : type == "Interest" ? n["gross"] : n["amount"];
    if (acc && v && *v != 0) {
      bool interest = type == "Interest";
      // One of two fixed column texts, never a value from the request.
      std::string col = interest ? "COALESCE(gross, amount)" : "amount";
      double cmp = interest ? *v : *v * ((type == "Sell" || type == "Withdrawal") ? -1 : 1);
      if (auto r = conn.one("SELECT date FROM account_tx WHERE account_id=? AND date BETWEEN ? AND ? AND abs(" + col +
                                "-?)<0.005 AND auto=0 AND id!=? LIMIT 1",
                            {acc->integer("id"), lo, hi, cmp, ex_of("account")}))
        dup(i18n::t(words_of(DUP_ACCT, type, DUP_ACCT[0].second),
                    {{"v", numfmt::n(*v, 2)}, {"label", accounts::shown_label(typ, acc->str("label"))}}),
            r->str("date"), market == "METAL" ? "qty" : "amount");
    }
  }
}

// A price far from the day's close.
void price_warning(Checked& c) {
  db::Conn& conn = c.conn;
  const json& b = c.b;
  Typed& n = c.n;
  const std::string &day = c.day, &type = c.type, &market = c.market, &tk = c.tk;
  auto present = [&](const char* k) { return c.present(k); };
  json& warnings = c.warnings;
  if ((type == "Buy" || type == "Sell" || type == "Reward") && present("price")) {
    detail::Close c;
    std::string cur;
    std::string typ = text_of(b, "account_type");
    if (market == "METAL" && metals::is_metal(typ)) {
      c = detail::metal_close(conn, typ, day);
      cur = is_ounce(typ) ? "USD" : "TRY";
    } else if (!tk.empty() && (std::find(SEC_MARKETS.begin(), SEC_MARKETS.end(), market) != SEC_MARKETS.end() ||
                               market == "EB")) {
      c = detail::close(conn, market, tk, day);
      cur = calc::cur_of(conn, market, tk);
      if (c.first && market == "EB") c.first = *c.first * 100;
    }
    if (c.first && *c.first != 0) {
      double price = *n["price"], ref = *c.first;
      double dist = price / ref - 1;
      double limit = market == "CR" ? 0.3 : 0.15;
      if (std::fabs(dist) > limit) {
        static const std::array<Pair, 3> SIGNS = {{{"TRY", "₺"}, {"USD", "$"}, {"EUR", "€"}}};
        std::string sign = market == "EB" ? "" : std::string(words_of(SIGNS, cur));
        std::string v1 = (market == "EB" || !sign.empty()) ? "" : " " + cur;
        std::string shown = sign + numfmt::n(ref, ref >= 1 ? 2 : 6);
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.0f", std::fabs(dist) * 100);
        json p = {{"cd", detail::dd(*c.second)}, {"close", shown}, {"v1", v1}, {"v2", pct}};
        warnings.push_back(
            {{"kind", "price"},
             {"field", "price"},
             {"text", dist > 0 ? i18n::t("The close on {cd} was {close}{v1}; your price is {v2}% above it. Check "
                                         "the price.",
                                         p)
                               : i18n::t("The close on {cd} was {close}{v1}; your price is {v2}% below it. Check "
                                         "the price.",
                                         p)}});
      }
    }
  }
}

// An exchange whose own rate is far from the day's.
void rate_warning(Checked& c) {
  db::Conn& conn = c.conn;
  const json& b = c.b;
  Typed& n = c.n;
  const std::string &day = c.day, &type = c.type;
  auto present = [&](const char* k) { return c.present(k); };
  json& warnings = c.warnings;
  if (type == "Exchange" && present("amount") && b.contains("received") && !b["received"].is_null() &&
      !(b["received"].is_string() && b["received"].get<std::string>().empty())) {
    try {
      const json& rv = b["received"];
      std::optional<double> received =
          rv.is_number() ? std::optional<double>(rv.get<double>()) : rv.is_string() ? checks::decimal(rv.get<std::string>()) : std::nullopt;
      const json& f = b.value("from", json(nullptr));
      const json& t = b.value("to", json(nullptr));
      const accounts::Kind* kf = f.is_object() ? accounts::TYPES.find(text_of(f, "account_type")) : nullptr;
      const accounts::Kind* kt = t.is_object() ? accounts::TYPES.find(text_of(t, "account_type")) : nullptr;
      if (received && kf && kt) {
        fxrates::Rates rates(conn);
        double a = rates.rate(kf->unit, day).first, z = rates.rate(kt->unit, day).first;
        if (a != 0 && z != 0 && *received > 0) {
          double dayrate = a / z, own = *received / *n["amount"];
          double dist = own / dayrate - 1;
          if (std::fabs(dist) > 0.05) {
            double sa = dayrate >= 1 ? own : 1 / own, sd = dayrate >= 1 ? dayrate : 1 / dayrate;
            json p = {{"a", numfmt::n(sa, 2)}, {"d_", numfmt::n(sd, 2)}, {"v1", numfmt::p(std::fabs(dist), 0)}};
            warnings.push_back(
                {{"kind", "rate"},
                 {"field", "received"},
                 {"text", dist > 0 ? i18n::t("Your rate: {a} · the day's: {d_} ({v1} higher). Check the amount "
                                             "received.",
                                             p)
                                   : i18n::t("Your rate: {a} · the day's: {d_} ({v1} lower). Check the amount "
                                             "received.",
                                             p)}});
          }
        }
      }
    } catch (const std::exception&) {
      // The rate could not be worked out: only this warning is dropped.
    }
  }
}

}  // namespace

json check(db::Conn& conn, const json& b) {
  json none = {{"warnings", json::array()}};
  std::string day = first10(text_of(b, "date"));
  if (!iso_day(day)) return none;
  std::optional<Typed> typed = typed_figures(b);
  if (!typed) return none;
  Typed& n = *typed;
  json ex = b.contains("exclude") && b["exclude"].is_object() ? b["exclude"] : json::object();
  std::string ex_kind = text_of(ex, "kind");
  int64_t ex_id = 0;
  if (ex.contains("id") && !ex["id"].is_null() && !(ex["id"].is_string() && ex["id"].get<std::string>().empty()))
    ex_id = ex["id"].is_number() ? ex["id"].get<int64_t>() : std::stoll(ex["id"].get<std::string>());
  auto [lo, hi] = detail::near(day);
  std::string type = text_of(b, "type"), market = text_of(b, "market"), tk = upper_trim(text_of(b, "ticker"));
  bool acct_market = market == "CASH" || market == "METAL" || market == "BROKER";
  json warnings = json::array();
  Checked c{conn, b, n, day, lo, hi, type, market, tk, acct_market, ex_kind, ex_id, warnings};
  duplicate_warning(c);
  price_warning(c);
  rate_warning(c);
  return {{"warnings", warnings}};
}

}  // namespace entry
