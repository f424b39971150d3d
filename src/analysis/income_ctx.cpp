// The income context, the amounts and the received payments.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "analysis/fields.hpp"
#include "analysis/income.hpp"
#include "core/cache.hpp"
#include "markets/history.hpp"
#include "money/fxrates.hpp"
#include "money/taxhome.hpp"
#include "valuation/calc.hpp"

namespace income {

namespace {

using fields::day10;

Ctx build(db::Conn& conn, std::string day) { return Ctx(conn, checks::day(day)); }

const auto SHARED = cache::memo("income.ctx", &build);

json num_or_null(const json& v) { return v.is_number() ? v : json(nullptr); }

}  // namespace

// ---- Amounts and days ---------------------------------------------------------

double tr_withholding(std::string_view day, std::optional<double> now) {
  const std::string d(day.substr(0, std::min<size_t>(day.size(), 10)));
  for (size_t i = 0; i + 1 < TR_WH.size(); ++i)
    if (d < TR_WH[i].first) return TR_WH[i].second;
  return now ? *now : TR_WH.back().second;
}

json money(double net, double gross, std::string_view cur, double rate, std::optional<double> eur) {
  double t = rate, u = 1.0;
  if (cur == "TRY") {
    t = 1.0;
    u = 1.0 / rate;
  } else if (cur != "USD" && eur && *eur != 0) {
    t = *eur;
    u = *eur / rate;
  }
  return json{{"net_try", net * t}, {"net_usd", net * u}, {"gross_try", gross * t}, {"gross_usd", gross * u}};
}

json zero() { return json{{"net_try", 0.0}, {"net_usd", 0.0}, {"gross_try", 0.0}, {"gross_usd", 0.0}}; }

json& add(json& a, const json& b) {
  for (const auto& k : KEYS) a[k] = a[k].get<double>() + b[k].get<double>();
  for (const auto& k : XKEYS) {
    if (!b.contains(k)) continue;
    if (b[k].is_null() || (a.contains(k) && a[k].is_null())) a[k] = nullptr;
    else a[k] = a.value(k, 0.0) + b[k].get<double>();
  }
  return a;
}

Day business_days_after(Day d, int n) {
  while (n > 0) {
    d = history::add_days(d, 1);
    const std::chrono::weekday w{std::chrono::sys_days(d)};
    if (w != std::chrono::Saturday && w != std::chrono::Sunday) --n;
  }
  return d;
}

Day next12_end(Day today) {
  const Day first{today.year() + std::chrono::years(1), today.month(), std::chrono::day(1)};
  return history::add_days(first, -1);
}

json public_(const json& e) {
  json out = json::object();
  for (const auto& [k, v] : e.items())
    if (k.empty() || k[0] != '_') out[k] = v;
  return out;
}

// ---- The context ---------------------------------------------------------------

Ctx::Ctx(db::Conn& conn, Day day, const std::vector<std::string>& markets) : today(day), conn_(&conn) {
  const calc::FxSnapshot fx = calc::fx(conn);
  u = fx.usdtry;
  e = fx.eurtry;
  fx_ok = fx.ok;
  for (const auto& [c, r] : fx.rates) now[c] = r;
  us_wh = taxhome::us_withholding(conn);
  tr_now = db::getf(conn, "tr_withholding_now", 0.15);
  auto data = std::make_shared<Holdings>();
  for (const auto& m : MARKETS) data->pos[m];
  auto wants = [&](const char* m) { return std::find(markets.begin(), markets.end(), m) != markets.end(); };
  if (wants("DEP")) {
    std::string sql =
        "SELECT a.* FROM balances a WHERE a.id IN (SELECT account_id FROM deposit_terms WHERE enabled=1) "
        "OR a.id IN (SELECT account_id FROM account_tx WHERE kind='interest')";
    if (!savings_apy(conn).empty()) sql += " OR a.id IN (SELECT account_id FROM bank_kind WHERE apy > 0)";
    conn.each(sql, {}, [&](const db::Row& r) {
      const json amount = num_or_null(r["amount"]);
      data->pos["DEP"][r.str("label")] = json{{"ticker", r["label"]}, {"qty", amount},     {"value", amount},
                                              {"cost_basis", amount},  {"currency", r["currency"]},
                                              {"account_id", r["id"]}};
    });
  }
  if (wants("PROP")) {
    conn.each("SELECT b.*, p.cost FROM balances b LEFT JOIN properties p ON p.account_id=b.id WHERE b.bucket='PROPERTY'",
              {}, [&](const db::Row& r) {
                const json amount = num_or_null(r["amount"]);
                const json cost = r["cost"].is_number() && r.num("cost") != 0 ? r["cost"] : amount;
                data->pos["PROP"][r.str("label")] = json{{"ticker", r["label"]}, {"qty", amount},
                                                         {"value", amount},      {"cost_basis", cost},
                                                         {"currency", r["currency"]}, {"account_id", r["id"]}};
              });
  }
  for (const auto& m : markets) {
    if (m == "DEP" || m == "PROP") continue;
    const auto trades = calc::effective_trades_shared(conn, m);
    const auto positions = calc::positions_shared(conn, m);
    for (const auto& row : (*positions)["open"])
      data->pos[m][row["ticker"].get<std::string>()] = row;
    std::map<std::string, double> running;
    for (const auto& t : *trades) {
      const std::string tk = t["ticker"].is_string() ? t["ticker"].get<std::string>() : "";
      double& q = running[tk];
      q += t["qty"].is_number() ? t["qty"].get<double>() : 0.0;
      auto& lists = data->qty[{m, tk}];
      lists.first.push_back(day10(t["date"]));
      lists.second.push_back(q);
    }
  }
  data->rates = std::make_shared<const fxrates::Rates>(conn);
  data_ = std::move(data);
}

Ctx Ctx::on(db::Conn& conn) const {
  Ctx c = *this;
  c.conn_ = &conn;
  return c;
}

double Ctx::wh(std::string_view mk, std::string_view day) const {
  if (mk == "TR") return tr_withholding(day, tr_now);
  if (mk == "US") return us_wh;
  return 0.0;
}

double Ctx::gross_per_share(std::string_view mk, double amount, std::string_view day) {
  if (mk != "TR") return amount;
  if (basis.empty()) basis = bist_basis(*conn_, *this)["basis"].get<std::string>();
  return basis == "net" ? amount / (1.0 - tr_withholding(day, tr_now)) : amount;
}

double Ctx::rate(std::string_view day) const { return data_->rates->usd(day.substr(0, std::min<size_t>(day.size(), 10))).first; }

double Ctx::qty_at(std::string_view mk, std::string_view tk, std::string_view day) const {
  auto it = data_->qty.find(Key{std::string(mk), std::string(tk)});
  if (it == data_->qty.end()) return 0.0;
  const auto& days = it->second.first;
  const size_t i = std::upper_bound(days.begin(), days.end(), std::string(day)) - days.begin();
  return i == 0 ? 0.0 : it->second.second[i - 1];
}

std::string Ctx::first_trade(std::string_view mk, std::string_view tk) const {
  auto it = data_->qty.find(Key{std::string(mk), std::string(tk)});
  return it == data_->qty.end() || it->second.first.empty() ? "" : it->second.first.front();
}

const std::map<std::string, json>& Ctx::pos(std::string_view mk) const {
  static const std::map<std::string, json> NONE;
  auto it = data_->pos.find(mk);
  return it == data_->pos.end() ? NONE : it->second;
}

std::string Ctx::cur(std::string_view mk, std::string_view tk) const {
  if (mk == "EB") return calc::cur_of(*conn_, "EB", tk);
  if (mk == "DEP" || mk == "PROP") {
    const auto& p = pos(mk);
    auto it = p.find(std::string(tk));
    if (it == p.end() || !it->second["currency"].is_string() || it->second["currency"].get<std::string>().empty())
      return "TRY";
    return it->second["currency"].get<std::string>();
  }
  auto it = CUR.find(mk);
  return it == CUR.end() ? "TRY" : it->second;
}

std::optional<double> Ctx::rate_now(std::string_view c) const {
  if (c == "TRY") return 1.0;
  auto it = now.find(c);
  if (it == now.end() || !(it->second > 0)) return std::nullopt;
  return it->second;
}

double Ctx::to_try(std::string_view mk, std::string_view tk) const { return rate_now(cur(mk, tk)).value_or(1.0); }

double Ctx::held(std::string_view mk, std::string_view tk) const {
  const auto& p = pos(mk);
  auto it = p.find(std::string(tk));
  if (it == p.end() || !it->second["qty"].is_number()) return 0.0;
  return it->second["qty"].get<double>();
}

Ctx shared_ctx(db::Conn& conn, std::optional<Day> today) {
  const Day d = today ? *today : checks::today();
  return SHARED(conn, checks::iso(d))->on(conn);
}

// ---- Readers ---------------------------------------------------------------------

History load_history(db::Conn& conn) {
  History out;
  conn.each("SELECT market, ticker, ex_date, pay_date, amount, source FROM dividend_history ORDER BY ex_date", {},
            [&](const db::Row& r) { out[{r.str("market"), r.str("ticker")}].push_back(r.object()); });
  return out;
}

Decisions reviewed(db::Conn& conn) {
  Decisions out;
  conn.each(
      "SELECT v.* FROM dividend_review v WHERE v.status IN ('rejected','auto') OR EXISTS (SELECT 1 FROM dividends d "
      "WHERE d.id=v.dividend_id)",
      {}, [&](const db::Row& r) { out[{r.str("market"), r.str("ticker"), r.str("ex_date")}] = r.str("status"); });
  return out;
}

std::map<int64_t, double> savings_apy(db::Conn& conn) {
  std::map<int64_t, double> out;
  try {
    conn.each("SELECT account_id, apy FROM bank_kind WHERE apy > 0", {},
              [&](const db::Row& r) { out[r.integer("account_id")] = r.num("apy"); });
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

json bist_basis(db::Conn& conn, const Ctx& ctx, const History* hist) {
  History own;
  if (!hist) {
    own = load_history(conn);
    hist = &own;
  }
  std::set<int64_t> added;
  conn.each("SELECT dividend_id FROM dividend_review WHERE dividend_id IS NOT NULL", {},
            [&](const db::Row& r) { added.insert(r.integer("dividend_id")); });
  int gross_votes = 0, net_votes = 0;
  conn.each(
      "SELECT id, ticker, gross, pay_date FROM dividends WHERE market='TR' AND source='manual' AND gross > 0 "
      "AND pay_date IS NOT NULL AND pay_date<>''",
      {}, [&](const db::Row& d) {
        if (added.count(d.integer("id"))) return;
        auto it = hist->find({"TR", d.str("ticker")});
        if (it == hist->end()) return;
        const std::string pay = d.str("pay_date").substr(0, 10);
        const Day pd = checks::day(pay);
        for (const auto& r : it->second) {
          const Day ex = checks::day(r["ex_date"]);
          const int gap = history::days_between(ex, pd);
          if (gap < 0 || gap > 60 || !r["amount"].is_number() || r["amount"].get<double>() == 0) continue;
          const double shares = ctx.qty_at("TR", d.str("ticker"), checks::iso(history::add_days(ex, -1)));
          if (!(shares > 1e-09)) continue;
          const double k = d.num("gross") / (shares * r["amount"].get<double>());
          const double w = tr_withholding(pay, ctx.tr_now);
          if (std::fabs(k - 1) < 0.03) ++gross_votes;
          else if (std::fabs(k - 1 / (1 - w)) < 0.03) ++net_votes;
          return;
        }
      });
  return json{{"basis", net_votes > gross_votes ? "net" : "gross"},
              {"checked", gross_votes + net_votes},
              {"gross_votes", gross_votes},
              {"net_votes", net_votes}};
}

// ---- Received payments ------------------------------------------------------------

std::vector<json> received(const Ctx& ctx) {
  db::Conn& conn = ctx.conn();
  std::vector<json> out;
  conn.each("SELECT * FROM dividends WHERE source IN ('manual','import-month')", {}, [&](const db::Row& r) {
    const std::string mk = r.str("market");
    if (!CUR.count(mk)) return;
    std::string day;
    json ticker = nullptr;
    if (r.str("source") == "manual") {
      day = r.str("pay_date").substr(0, 10);
      ticker = r["ticker"];
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02d-15", static_cast<int>(r.integer("year")),
                    static_cast<int>(r.integer("month")));
      day = buf;
    }
    const double net = r.num("amount");
    const double w = ctx.wh(mk, r.str("source") == "manual" ? r.str("pay_date") : day);
    const double gross = r["gross"].is_number() ? r.num("gross") : (w < 1 ? net / (1 - w) : net);
    const bool has_ticker = ticker.is_string() && !ticker.get<std::string>().empty();
    const double shares = has_ticker && (mk == "TR" || mk == "US") ? ctx.qty_at(mk, ticker.get<std::string>(), day) : 0.0;
    json e{{"status", "paid"}, {"type", TYPE.at(mk)}, {"market", mk}, {"ticker", ticker}, {"src", SRC.at(mk)},
           {"date", day}, {"ex_date", day}, {"pay_date", day}, {"gross", gross}, {"withholding", gross - net},
           {"net", net}, {"currency", has_ticker ? ctx.cur(mk, ticker.get<std::string>()) : CUR.at(mk)},
           {"kind", "dividend"}, {"id", r["id"]}, {"note", r["note"].is_string() ? r["note"] : json("")}};
    if (shares > 0) {
      e["shares"] = shares;
      e["per_share"] = gross / shares;
    }
    out.push_back(std::move(e));
  });
  conn.each("SELECT id, date, ticker, qty, price, note FROM trades WHERE market='CR' AND income=1", {},
            [&](const db::Row& r) {
              const std::string day = day10(r["date"]);
              // A reward booked without a price is worth nothing here, and says so.
              const bool priced = r["price"].is_number();
              const double value = r.num("qty") * r.num("price");
              json e{{"status", "paid"}, {"type", "reward"}, {"market", "CR"}, {"ticker", r["ticker"]},
                     {"src", "crypto"}, {"date", day}, {"ex_date", day}, {"pay_date", day}, {"gross", value},
                     {"withholding", 0.0}, {"net", value}, {"currency", "USD"}, {"kind", "trade"}, {"id", r["id"]},
                     {"note", r["note"].is_string() ? r["note"] : json("")}, {"coins", r["qty"]}};
              if (!priced) e["unpriced"] = true;
              out.push_back(std::move(e));
            });
  conn.each(
      "SELECT t.*, a.label, a.currency FROM account_tx t JOIN balances a ON a.id=t.account_id WHERE t.kind='interest'",
      {}, [&](const db::Row& r) {
        const double amount = r.num("amount");
        const double g = r["gross"].is_number() ? r.num("gross") : amount;
        out.push_back(json{{"status", "paid"}, {"type", "interest"}, {"market", "DEP"}, {"ticker", r["label"]},
                           {"src", "cash"}, {"date", r["date"]}, {"ex_date", r["date"]}, {"pay_date", r["date"]},
                           {"gross", g}, {"withholding", g - amount}, {"net", amount}, {"currency", r["currency"]},
                           {"kind", "account"}, {"id", r["id"]},
                           {"note", r["note"].is_string() ? r["note"] : json("")}, {"account_id", r["account_id"]}});
      });
  conn.each("SELECT r.*, p.label, p.currency FROM rents r JOIN balances p ON p.id=r.property_id", {},
            [&](const db::Row& r) {
              const double amount = r.num("amount");
              out.push_back(json{{"status", "paid"}, {"type", "rent"}, {"market", "PROP"}, {"ticker", r["label"]},
                                 {"src", "property"}, {"date", r["date"]}, {"ex_date", r["date"]},
                                 {"pay_date", r["date"]}, {"gross", amount}, {"withholding", 0.0}, {"net", amount},
                                 {"currency", r["currency"]}, {"kind", "rent"}, {"id", r["id"]},
                                 {"note", r["note"].is_string() ? r["note"] : json("")},
                                 {"account_id", r["property_id"]}});
            });
  for (auto& e : out) {
    const std::string day = day10(e["date"]);
    const double rate = ctx.rate(day);
    const std::string cur = e["currency"].is_string() ? e["currency"].get<std::string>() : "TRY";
    e["rate"] = rate;
    if (cur == "TRY" || cur == "USD") {
      e["v"] = money(e["net"].get<double>(), e["gross"].get<double>(), cur, rate);
      continue;
    }
    const double r = ctx.rates().rate(cur, day).first;
    if (r > 0) {
      e["v"] = money(e["net"].get<double>(), e["gross"].get<double>(), cur, rate, r);
    } else {
      // A currency without any rate is not counted as dollars: it adds
      // nothing to a total, and the event says why.
      e["v"] = zero();
      e["unrated"] = true;
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const json& a, const json& b) { return day10(a["date"]) < day10(b["date"]); });
  return out;
}

}  // namespace income
