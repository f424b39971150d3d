// The payments the holdings are expected to make: declared ones from the
// dividend history, the coupon schedule, the payment calendar and deposit
// terms; estimated ones from a stock's pattern, savings rates, rent and
// staking yields.
#include <algorithm>
#include <cstdio>
#include <set>

#include "analysis/income.hpp"
#include "bonds/bonds.hpp"
#include "markets/history.hpp"
#include "money/deposits.hpp"
#include "money/staking.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace income {

namespace {

std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }
double number(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// A rate written for a person: 45, 4.5, 37.25.
std::string pct(double fraction) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", fraction * 100);
  return buf;
}

json monthly() {
  return json{{"frequency", "monthly"}, {"interval", 30}, {"last", nullptr}, {"change", nullptr},
              {"suspended", false},     {"next", json::array()}, {"lag", 0}};
}

struct Builder {
  Ctx& ctx;
  Expected out;
  std::string today, since, hz;

  // The event's amounts at today's rates; a currency without a rate today
  // adds nothing to a total and is marked.
  void value(json& e) {
    const std::string cur = text(e["currency"]);
    std::optional<double> r = cur == "USD" ? std::optional<double>(ctx.u) : ctx.rate_now(cur);
    if (!r) {
      e["v"] = zero();
      e["unrated"] = true;
      return;
    }
    e["v"] = money(number(e["net"]), number(e["gross"]), cur, ctx.u, *r);
  }

  void push(const std::string& mk, const std::string& tk, const std::string& ex, const std::string& pay, bool guessed,
            double per, double qty, const char* status, const std::string& source, bool typed, json extra = json::object()) {
    if (!typed && (mk == "TR" || mk == "US")) per = ctx.gross_per_share(mk, per, pay);
    const double gross = qty * per;
    if (!(gross > 0)) return;
    const double net = gross * (1 - ctx.wh(mk, pay));
    json e{{"status", status},   {"type", TYPE.at(mk)},     {"market", mk},           {"ticker", tk},
           {"src", SRC.at(mk)},  {"date", pay},             {"ex_date", ex},         {"pay_date", pay},
           {"pay_estimated", guessed}, {"per_share", per},  {"shares", qty},         {"gross", gross},
           {"withholding", gross - net}, {"net", net},      {"currency", ctx.cur(mk, tk)}, {"source", source},
           {"due", pay <= today}};
    value(e);
    for (auto& [k, v] : extra.items()) e[k] = v;
    out.events.push_back(std::move(e));
  }

  // Held now for a payment ahead, else held going into the ex-date.
  double qty_for(const std::string& mk, const std::string& tk, const std::string& ex) {
    if (ex >= today) return ctx.held(mk, tk);
    return ctx.qty_at(mk, tk, checks::iso(history::add_days(checks::day(ex), -1)));
  }

  void flat(const char* status, const std::string& mk, const std::string& tk, const std::string& day, double gross,
            double withholding, const json& cur, const std::string& source, bool due, const json& account_id,
            bool guessed) {
    json e{{"status", status}, {"type", TYPE.at(mk)}, {"market", mk}, {"ticker", tk}, {"src", SRC.at(mk)},
           {"date", day}, {"ex_date", day}, {"pay_date", day}, {"pay_estimated", guessed}, {"per_share", nullptr},
           {"shares", nullptr}, {"gross", gross}, {"withholding", withholding}, {"net", gross - withholding},
           {"currency", cur.is_string() && !cur.get<std::string>().empty() ? cur : json("TRY")}, {"source", source},
           {"due", due}, {"account_id", account_id}};
    value(e);
    out.events.push_back(std::move(e));
  }
};

}  // namespace

Expected expected(Ctx& ctx, std::vector<json>& paid, Day horizon, const History* hist_in, const Decisions* seen_in) {
  db::Conn& conn = ctx.conn();
  History own_hist;
  Decisions own_seen;
  const History& hist = hist_in ? *hist_in : (own_hist = load_history(conn));
  const Decisions& seen = seen_in ? *seen_in : (own_seen = reviewed(conn));
  Builder b{ctx, {}, checks::iso(ctx.today), checks::iso(history::add_days(ctx.today, -KEEP_OVERDUE)),
            checks::iso(horizon)};
  ByAsset got = by_asset(paid);
  static const std::vector<json> NO_ROWS;
  static const std::vector<json*> NO_GOT;

  // Stocks: declared rows of the history, then the pattern's estimates.
  for (const char* mk : {"TR", "US"}) {
    for (const auto& [tk, row] : ctx.pos(mk)) {
      auto h = hist.find({mk, tk});
      const std::vector<json>& rows = h == hist.end() ? NO_ROWS : h->second;
      auto g = got.find({mk, tk});
      json pat = pattern(mk, rows, ctx.today);
      const int lg = lag(mk, rows, g == got.end() ? NO_GOT : g->second, pat["lag"].get<int>());
      pat["lag"] = lg;
      for (const auto& r : rows) {
        const std::string ex = text(r["ex_date"]);
        std::string pay = text(r["pay_date"]);
        if (ex < b.since && (pay.empty() || pay < b.since)) continue;
        const bool guessed = pay.empty();
        if (guessed) pay = checks::iso(pay_guess(mk, checks::day(ex), lg));
        if (pay < b.since || pay > b.hz || seen.count({mk, tk, ex})) continue;
        if (settle(got, mk, tk, ex, pay)) continue;
        b.push(mk, tk, ex, pay, guessed, number(r["amount"]), b.qty_for(mk, tk, ex), "declared", text(r["source"]), false);
      }
      for (const auto& n : pat["next"]) {
        const std::string ex = n[0].get<std::string>();
        const std::string pay = checks::iso(pay_guess(mk, checks::day(ex), lg));
        if (pay > b.hz) continue;
        b.push(mk, tk, ex, pay, true, n[1].get<double>(), ctx.held(mk, tk), "estimated", "estimate", false);
      }
      b.out.patterns[{mk, tk}] = std::move(pat);
    }
  }

  // Eurobond coupons from the schedule.
  for (const auto& [tk, row] : ctx.pos("EB")) {
    const json bond = bonds::get_bond(conn, tk);
    if (!bond.is_object() || !bond["maturity"].is_string() || !bond["frequency"].is_number()) continue;
    const int freq = bond["frequency"].get<int>();
    const double per = number(bond["coupon_rate"]) / freq;
    b.out.patterns[{"EB", tk}] = json{{"frequency", freq == 1   ? "annual"
                                                    : freq == 2 ? "semi-annual"
                                                    : freq == 4 ? "quarterly"
                                                    : freq == 12 ? "monthly"
                                                                 : "irregular"},
                                      {"interval", 365 / freq}, {"last", per}, {"change", nullptr},
                                      {"suspended", false}, {"next", json::array()}, {"lag", 0}};
    const Day after = history::add_days(checks::day(b.since), -1);
    for (const Day& d : bonds::coupon_dates(checks::day(bond["maturity"]), freq, after, horizon)) {
      const std::string day = checks::iso(d);
      if (settle(got, "EB", tk, day, day)) continue;
      const double qty = day >= b.today ? number(row["qty"]) : ctx.qty_at("EB", tk, day);
      b.push("EB", tk, day, day, false, per, qty, "declared", i18n::t("coupon schedule"), true);
    }
  }

  // The payment calendar the person keeps.
  conn.each("SELECT id, market, ticker, ex_date, pay_date, per_share FROM calendar ORDER BY id", {},
            [&](const db::Row& r) {
              const std::string mk = r.str("market"), tk = r.str("ticker");
              std::string ex = r.str("ex_date").empty() ? r.str("pay_date") : r.str("ex_date");
              const bool guessed = r.str("pay_date").empty();
              const std::string pay = guessed ? ex : r.str("pay_date");
              if (!CUR.count(mk) || ex.empty() || pay < b.since || pay > b.hz) return;
              const Day exd = checks::day(ex);
              auto near = [&](const json& e, const char* status, int days) {
                return e["market"] == mk && e["ticker"] == tk && e["status"] == status &&
                       std::abs(history::days_between(checks::day(e["ex_date"]), exd)) <= days;
              };
              if (std::any_of(b.out.events.begin(), b.out.events.end(), [&](const json& e) { return near(e, "declared", 10); }))
                return;
              if (settle(got, mk, tk, ex, pay)) return;
              std::erase_if(b.out.events, [&](const json& e) { return near(e, "estimated", 45); });
              b.push(mk, tk, ex, pay, guessed, r.num("per_share"), b.qty_for(mk, tk, ex), "declared",
                     i18n::t("added by you"), true, json{{"cal_id", r["id"]}});
            });

  if (!ctx.pos("DEP").empty()) {
    // Deposit interest by the terms.
    for (const auto& d : deposits::status(conn, ctx.today)) {
      const std::string mat = text(d["maturity"]);
      if (mat.empty() || mat > b.hz || !(number(d["gross"]) > 0)) continue;
      const bool daily = d.value("daily", false) == true;
      b.out.patterns[{"DEP", text(d["label"])}] =
          json{{"frequency", daily ? json("monthly") : json(i18n::t("at maturity"))},
               {"interval", daily ? json(30) : d["days"]}, {"last", nullptr}, {"change", nullptr},
               {"suspended", false}, {"next", json::array()}, {"lag", 0}};
      b.flat("declared", "DEP", text(d["label"]), mat, number(d["gross"]), number(d["withholding"]), d["currency"],
             i18n::t("your deposit terms ({v1}% a year)", {{"v1", pct(number(d["rate"]))}}), mat <= b.today,
             d["account_id"], false);
    }
    // Savings interest, a month's on the first of the next.
    for (const auto& [id, apy] : savings_apy(conn)) {
      const json* p = nullptr;
      for (const auto& [label, row] : ctx.pos("DEP"))
        if (row["account_id"] == id) {
          p = &row;
          break;
        }
      if (!p || !(number((*p)["qty"]) > 0)) continue;
      const std::string label = text((*p)["ticker"]);
      b.out.patterns[{"DEP", label}] = monthly();
      std::set<std::string> months;
      conn.each("SELECT substr(date,1,7) AS m FROM account_tx WHERE account_id=? AND kind='interest'", {id},
                [&](const db::Row& r) { months.insert(r.str("m")); });
      Day d = checks::add_months(Day{ctx.today.year(), ctx.today.month(), std::chrono::day(1)}, 1);
      for (; d <= horizon; d = checks::add_months(d, 1)) {
        if (months.count(checks::iso(checks::add_months(d, -1)).substr(0, 7))) continue;
        b.flat("estimated", "DEP", label, checks::iso(d), number((*p)["qty"]) * apy / 12, 0.0, (*p)["currency"],
               i18n::t("your savings rate ({v1}% APY)", {{"v1", pct(apy)}}), false, id, true);
      }
    }
  }

  if (!ctx.pos("PROP").empty()) {
    conn.each(
        "SELECT b.id, b.label, b.currency, p.rent, p.rent_day FROM properties p JOIN balances b ON b.id=p.account_id "
        "WHERE p.rent > 0",
        {}, [&](const db::Row& r) {
          const std::string label = r.str("label");
          b.out.patterns[{"PROP", label}] = monthly();
          std::set<std::string> months;
          conn.each("SELECT substr(date,1,7) AS m FROM rents WHERE property_id=?", {r["id"]},
                    [&](const db::Row& x) { months.insert(x.str("m")); });
          const int rd = r["rent_day"].is_number() && r.integer("rent_day") >= 1 ? static_cast<int>(r.integer("rent_day")) : 1;
          Day d{ctx.today.year(), ctx.today.month(), std::chrono::day(rd)};
          if (static_cast<unsigned>(ctx.today.day()) > static_cast<unsigned>(rd)) d = checks::add_months(d, 1);
          for (; d <= horizon; d = checks::add_months(d, 1)) {
            if (months.count(checks::iso(d).substr(0, 7))) continue;
            b.flat("estimated", "PROP", label, checks::iso(d), r.num("rent"), 0.0, r["currency"],
                   i18n::t("the monthly rent you entered"), false, r["id"], false);
          }
        });
  }

  // Staking rewards at the coin's yield, at each month's end.
  const auto prices = calc::quotes(conn, "CR");
  for (const auto& s : staking::listing(conn)) {
    const std::string tk = text(s["ticker"]);
    const double apy = number(s["apy"]);
    const double qty = ctx.held("CR", tk);
    auto pr = prices.find(tk);
    const double price = pr == prices.end() ? 0.0 : number(pr->second);
    if (!(apy > 0) || !(qty > 0) || !(price > 0)) continue;
    b.out.patterns[{"CR", tk}] = monthly();
    auto month_end = [](Day d) {
      return history::add_days(checks::add_months(Day{d.year(), d.month(), std::chrono::day(1)}, 1), -1);
    };
    for (Day d = month_end(ctx.today); d <= horizon; d = month_end(history::add_days(d, 1))) {
      if (d < ctx.today) continue;
      const std::string day = checks::iso(d);
      b.push("CR", tk, day, day, true, price * apy / 12, qty, "estimated", i18n::t("staking yield"), true,
             json{{"coins", qty * apy / 12}});
    }
  }

  std::stable_sort(b.out.events.begin(), b.out.events.end(), [](const json& x, const json& y) {
    const std::string px = text(x["pay_date"]), py = text(y["pay_date"]);
    if (px != py) return px < py;
    return text(x["ticker"]) < text(y["ticker"]);
  });
  return std::move(b.out);
}

json for_asset(db::Conn& conn, std::string_view market, std::string_view ticker, std::optional<checks::Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  // The one market is all the window needs of the context.
  Ctx ctx(conn, today, {std::string(market)});
  std::vector<json> paid = received(ctx);
  const History hist = load_history(conn);
  const Decisions seen = reviewed(conn);
  Expected x = expected(ctx, paid, history::add_days(today, 365), &hist, &seen);
  json out = json::array();
  const std::string from = checks::iso(today);
  for (const auto& e : x.events)
    if (e["market"] == market && e["ticker"] == ticker && text(e["pay_date"]) >= from) out.push_back(public_(e));
  return out;
}

}  // namespace income
