#include "analysis/review.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <tuple>

#include "analysis/fields.hpp"
#include "core/cache.hpp"
#include "history/rebuild.hpp"
#include "history/returns.hpp"
#include "ledger/ledger.hpp"
#include "markets/benchmarks.hpp"
#include "markets/history.hpp"
#include "money/pair.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace review {

namespace {

using namespace std::chrono;

int whole(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) throw std::invalid_argument("not a number");
  return v;
}

Day last_of_month(int y, unsigned m) { return Day{year{y} / month{m} / last}; }

std::string ym(year_month_day d) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
  return b;
}


// The newest point dated on or before `d`, searching from the newest back.
const json* point_of(const std::vector<json>& pts, const std::string& d) {
  for (auto it = pts.rbegin(); it != pts.rend(); ++it)
    if ((*it)["date"].get<std::string>() <= d) return &*it;
  return nullptr;
}

using ToTry = std::function<double(std::string_view, std::string_view)>;
using Bought = std::map<std::pair<std::string, std::string>, std::string>;

// The net-worth line after debts, the same for every period of a version.
std::vector<json> worth_line(db::Conn& conn, Day today) {
  const json hist = rebuild::history(conn, today);
  return calc::less_debts(conn, std::vector<json>(hist.begin(), hist.end()));
}
const auto WORTH_LINE = cache::memo("review.worth_line", &worth_line);

// The day each holding was first bought, read once per version rather than
// once per period.
Bought first_buys(db::Conn& conn) {
  Bought out;
  for (const auto& r : conn.all("SELECT market, ticker, MIN(date) AS d FROM trades WHERE qty>0 GROUP BY market, ticker"))
    out[{r.str("market"), r.str("ticker")}] = r.str("d").substr(0, 10);
  return out;
}
const auto FIRST_BUYS = cache::memo("review.first_buys", &first_buys);

json rent_with(db::Conn& conn, const ToTry& to_try, std::string_view s0, std::string_view s1) {
  json out = {{"all", {{"try", 0.0}, {"usd", 0.0}}}, {"paid_in", {{"try", 0.0}, {"usd", 0.0}}},
              {"all_days", json::array()}, {"paid_in_days", json::array()}, {"count", 0}};
  for (const auto& r : conn.all("SELECT r.date, r.amount, b.currency, t.id AS tx FROM rents r JOIN balances b ON "
                                "b.id=r.property_id LEFT JOIN account_tx t ON t.id=r.tx_id WHERE r.date>? AND r.date<=?",
                                {std::string(s0), std::string(s1) + "T99"})) {
    const std::string day = r.str("date").substr(0, 10);
    std::string cur = r.str("currency");
    if (cur.empty()) cur = "TRY";
    const double lira = r.num("amount") * to_try(cur, day);
    const double usd = lira / to_try("USD", day);
    out["count"] = out["count"].get<int>() + 1;
    out["all"]["try"] = out["all"]["try"].get<double>() + lira;
    out["all"]["usd"] = out["all"]["usd"].get<double>() + usd;
    out["all_days"].push_back({day, usd});
    if (!r["tx"].is_null()) {
      out["paid_in"]["try"] = out["paid_in"]["try"].get<double>() + lira;
      out["paid_in"]["usd"] = out["paid_in"]["usd"].get<double>() + usd;
      out["paid_in_days"].push_back({day, usd});
    }
  }
  return out;
}

json salary_with(db::Conn& conn, const ToTry& to_try, std::string_view s0, std::string_view s1) {
  double t = 0.0, u = 0.0;
  int n = 0;
  for (const auto& r : conn.all("SELECT t.date, t.amount, b.currency FROM account_tx t JOIN balances b ON "
                                "b.id=t.account_id WHERE t.kind='salary' AND t.date>? AND t.date<=?",
                                {std::string(s0), std::string(s1) + "T99"})) {
    const std::string day = r.str("date").substr(0, 10);
    std::string cur = r.str("currency");
    if (cur.empty()) cur = "TRY";
    const double lira = r.num("amount") * to_try(cur, day);
    t += lira;
    u += lira / to_try("USD", day);
    ++n;
  }
  return json{{"try", t}, {"usd", u}, {"count", n}};
}

}  // namespace

std::string last_month(std::optional<Day> today) {
  Day t = today ? *today : checks::today();
  return ym(sys_days{t.year() / t.month() / 1} - days{1});
}

namespace detail {

std::pair<Day, Day> range(std::string_view kind, std::string_view key, Day today) {
  Day d0, d1;
  if (kind == "month") {
    if (key.size() < 6) throw std::invalid_argument("short key");
    int y = whole(key.substr(0, 4));
    int m = whole(key.substr(5, 2));
    if (m < 1 || m > 12 || y < 1 || y > 9999) throw std::invalid_argument("no month");
    Day first = year{y} / month{static_cast<unsigned>(m)} / 1;
    d0 = sys_days{first} - days{1};
    d1 = last_of_month(y, static_cast<unsigned>(m));
  } else {
    if (key.size() > 6) throw std::invalid_argument("long key");
    int y = whole(key);
    if (y < 1 || y > 9999) throw std::invalid_argument("no year");
    d0 = Day{year{y - 1} / December / 31};
    d1 = Day{year{y} / December / 31};
  }
  if (!d0.ok() || static_cast<int>(d0.year()) < 1) throw std::invalid_argument("no day");
  return {d0, std::min(d1, today)};
}

std::string first(db::Conn& conn, Day today) {
  std::vector<std::string> c;
  for (const char* q : {"SELECT MIN(date) FROM snapshots", "SELECT MIN(date) FROM trades"}) {
    json v = conn.scalar(q);
    if (v.is_string() && !v.get<std::string>().empty()) c.push_back(v.get<std::string>());
  }
  if (c.empty()) return checks::iso(today);
  return *std::min_element(c.begin(), c.end());
}

std::vector<std::string> months(db::Conn& conn, Day today) {
  const std::string f = first(conn, today).substr(0, 7);
  std::vector<std::string> out;
  year_month cur = today.year() / today.month();
  while (out.size() < 60) {
    std::string k = ym(cur / 1);
    if (k < f) break;
    out.push_back(k);
    cur -= std::chrono::months{1};
  }
  return out;
}

std::vector<int> years(db::Conn& conn, Day today) {
  const int ty = static_cast<int>(today.year());
  int fy = ty;
  try {
    fy = whole(first(conn, today).substr(0, 4));
  } catch (const std::invalid_argument&) {
    // A first day that does not start with a year offers today's year alone.
  }
  std::vector<int> out;
  for (int y = ty; y >= std::max(fy, ty - 50); --y) out.push_back(y);
  return out;
}

std::optional<double> close(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day) {
  const std::string to(day.substr(0, 10));
  const std::string from = checks::iso(history::add_days(checks::day(to), -CLOSE_DAYS));
  json v = conn.scalar("SELECT close FROM price_history WHERE market=? AND symbol=? AND date<=? AND date>=? AND close>0 "
                       "ORDER BY date DESC LIMIT 1",
                       {std::string(market), std::string(ticker), to, from});
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

json debt_paid(const json& a, const json& b) {
  if (!a.is_object() || a.empty() || !b.is_object() || b.empty()) return nullptr;
  const double at = fields::num(a, "debts_try"), au = fields::num(a, "debts_usd"), bt = fields::num(b, "debts_try"),
               bu = fields::num(b, "debts_usd");
  if (at == 0 && au == 0 && bt == 0 && bu == 0) return nullptr;
  return json{{"try", at - bt}, {"usd", au - bu}};
}

json rent(db::Conn& conn, std::string_view s0, std::string_view s1) {
  return rent_with(conn, returns::rates(conn), s0, s1);
}

json salary(db::Conn& conn, std::string_view s0, std::string_view s1) {
  return salary_with(conn, returns::rates(conn), s0, s1);
}

}  // namespace detail

json period(db::Conn& conn, std::string_view kind, std::optional<std::string> key_in, std::optional<Day> today_in) {
  const Day today = today_in ? *today_in : checks::today();
  std::string key = key_in.value_or("");
  if (key.empty())
    key = kind == "month" ? last_month(today)
                          : std::to_string(static_cast<int>(today.year()) - (today.month() == January ? 1 : 0));
  if (kind != "month" && kind != "year") throw checks::Refusal(i18n::t("A review is of a month or a year"));
  Day d0, d1;
  try {
    std::tie(d0, d1) = detail::range(kind, key, today);
  } catch (const std::exception&) {
    throw checks::Refusal(i18n::t("Give the month as YYYY-MM or the year as YYYY"));
  }
  if (d1 <= d0) throw checks::Refusal(i18n::t("That period has not started yet"));
  const std::string s0 = checks::iso(d0), s1 = checks::iso(d1), t_iso = checks::iso(today);
  const std::string d_from = checks::iso(sys_days{d0} + days{1});

  // Net worth at both ends, after debts.
  const auto line = WORTH_LINE(conn, today);
  const std::vector<json>& pts = *line;
  const json* a = point_of(pts, s0);
  const json* b = point_of(pts, s1);
  auto end_of = [](const json* p) {
    if (!p) return json{{"try", nullptr}, {"usd", nullptr}, {"date", nullptr}};
    return json{{"try", (*p)["total_try"]}, {"usd", (*p)["total_usd"]}, {"date", (*p)["date"]}};
  };

  // The return and inflation.
  const json ret = returns::between(conn, s0, s1, today);
  const json home_refs = taxhome::refs(conn);
  const bool lira_home = home_refs["ccy"] == "TRY";
  std::optional<double> inflation;
  {
    benchmarks::Series cpi(conn, home_refs["cpi"].get<std::string>());
    if (!cpi.d().empty()) {
      auto c0 = cpi.value(s0), c1 = cpi.value(s1);
      const bool published = cpi.d().back().substr(0, 7) >= s1.substr(0, 7) || s1.substr(0, 7) == t_iso.substr(0, 7);
      if (c0 && c1 && *c0 != 0 && *c1 != 0 && *cpi.first() <= s0 && published) inflation = *c1 / *c0 - 1;
    }
  }
  json real = nullptr;
  if (ret.is_object() && inflation) {
    const json side = ret.value(lira_home ? "try" : "usd", json::object());
    if (side.is_object() && side.value("pct", json(nullptr)).is_number())
      real = (1 + side["pct"].get<double>()) / (1 + *inflation) - 1;
  }

  // Money added and income kept outside.
  const std::string per = kind == "month" ? s1.substr(0, 7) : s1.substr(0, 4);
  const json flows = returns::monthly_flows(conn, s0, s1);
  json added = {{"try", 0.0}, {"usd", 0.0}}, kept = {{"try", 0.0}, {"usd", 0.0}};
  std::vector<std::pair<std::optional<double>, std::string>> items;
  for (const auto& r : flows) {
    const std::string m = r["month"].get<std::string>();
    if (kind == "month" ? m != per : m.rfind(per, 0) != 0) continue;
    added["try"] = added["try"].get<double>() + fields::num(r, "in_try") + fields::num(r, "out_try");
    added["usd"] = added["usd"].get<double>() + fields::num(r, "in_usd") + fields::num(r, "out_usd");
    kept["try"] = kept["try"].get<double>() + fields::num(r, "kept_try");
    kept["usd"] = kept["usd"].get<double>() + fields::num(r, "kept_usd");
    items.emplace_back(fields::num(r, "in_usd") + fields::num(r, "out_usd"), m + "-15");
  }
  const auto X = pair::x_of(conn);
  if (X)
    if (auto x = pair::xsum(*X, items)) added["x"] = *x;
  const ToTry to_try = returns::rates(conn);
  const json rent = rent_with(conn, to_try, s0, s1);
  for (const char* s : {"try", "usd"}) {
    added[s] = added[s].get<double>() - rent["paid_in"][s].get<double>();
    kept[s] = kept[s].get<double>() - (rent["all"][s].get<double>() - rent["paid_in"][s].get<double>());
  }
  auto day_items = [](const json& days) {
    std::vector<std::pair<std::optional<double>, std::string>> out;
    for (const auto& d : days) out.emplace_back(d[1].get<double>(), d[0].get<std::string>());
    return out;
  };
  if (X && added.contains("x"))
    if (auto rx = pair::xsum(*X, day_items(rent["paid_in_days"]))) added["x"] = added["x"].get<double>() - *rx;

  // Income, pay and trades.
  const json inc = ledger::list_ledger(
      conn, {{"type", {"Dividend,Interest,Reward"}}, {"from", {d_from}}, {"to", {s1}}, {"limit", {"1"}}});
  json income = {{"try", fields::num(inc, "net_try") + rent["all"]["try"].get<double>()},
                 {"usd", fields::num(inc, "net_usd") + rent["all"]["usd"].get<double>()},
                 {"count", (inc.contains("total") && inc["total"].is_number() ? inc["total"].get<int64_t>() : 0) +
                               rent["count"].get<int64_t>()}};
  if (X && inc.contains("net_x") && inc["net_x"].is_number()) {
    auto rx = pair::xsum(*X, day_items(rent["all_days"]));
    income["x"] = inc["net_x"].get<double>() + (rx ? *rx : 0.0);
  }
  auto tc = conn.one("SELECT SUM(qty>0) AS b, SUM(qty<0) AS s FROM trades WHERE date>=? AND date<=? AND "
                     "COALESCE(moved,0)=0 AND COALESCE(income,0)=0",
                     {d_from, s1});
  json counts = {{"buys", tc ? tc->integer("b") : 0}, {"sells", tc ? tc->integer("s") : 0},
                 {"income", income["count"]}, {"from", d_from}, {"to", s1}};

  // Best and worst of what is held now.
  const auto buys = FIRST_BUYS(conn);
  const Bought& bought = *buys;
  std::vector<json> moves;
  const auto h = calc::holdings(conn);
  for (const auto& row : h->rows) {
    if (fields::text(row, "kind") != "stock") continue;
    const std::string market = fields::text(row, "market"), ticker = fields::text(row, "ticker");
    if (market != "TR" && market != "US" && market != "CR" && market != "FN") continue;
    auto bt = bought.find({market, ticker});
    if ((bt == bought.end() ? std::string("9999") : bt->second) > s1) continue;
    auto p0 = detail::close(conn, market, ticker, s0);
    std::optional<double> p1;
    const json price = row.value("price", json(nullptr));
    if (s1 < t_iso) p1 = detail::close(conn, market, ticker, s1);
    else if (price.is_number()) p1 = price.get<double>();
    if (!p0 || !p1 || *p0 == 0 || *p1 == 0) continue;
    if (std::abs(*p1 / *p0 - 1) < 0.00005) continue;
    const double pn = price.is_number() && price.get<double>() != 0 ? price.get<double>() : *p1;
    const double f = (*p1 - *p0) / pn;
    std::string label = fields::text(row, "label");
    moves.push_back({{"market", market},
                     {"ticker", ticker},
                     {"label", label.empty() ? ticker : label},
                     {"pct", *p1 / *p0 - 1},
                     {"try", fields::num(row, "value_try") * f},
                     {"usd", fields::num(row, "value_usd") * f}});
  }
  std::stable_sort(moves.begin(), moves.end(),
                   [](const json& x, const json& y) { return x["pct"].get<double>() < y["pct"].get<double>(); });

  std::string title = key;
  if (kind == "month") title = i18n::month_long(whole(key.substr(5, 2))) + " " + key.substr(0, 4);
  json rt = nullptr;
  if (ret.is_object()) rt = {{"try", ret.value("try", json(nullptr))}, {"usd", ret.value("usd", json(nullptr))}};
  json out = {{"kind", kind},
              {"key", key},
              {"title", title},
              {"from", s0},
              {"to", s1},
              {"partial", s1 >= t_iso},
              {"start", end_of(a)},
              {"end", end_of(b)},
              {"added", added},
              {"kept", kept},
              {"debts", detail::debt_paid(a ? *a : json(), b ? *b : json())},
              {"income", income},
              {"salary", salary_with(conn, to_try, s0, s1)},
              {"counts", counts},
              {"return", rt},
              {"inflation", inflation ? json(*inflation) : json(nullptr)},
              {"real", real},
              {"evds_on", benchmarks::evds_on(conn) || !lira_home},
              {"home", {{"ccy", home_refs["ccy"]}, {"cpi_label", home_refs["cpi_label"]}, {"cpi_source", home_refs["cpi_source"]}}},
              {"best", moves.empty() ? json(nullptr) : moves.back()},
              {"worst", moves.size() < 2 ? json(nullptr) : moves.front()},
              {"months", detail::months(conn, today)},
              {"years", detail::years(conn, today)},
              {"first_month", detail::first(conn, today).substr(0, 7)},
              {"this_month", t_iso.substr(0, 7)}};
  return out;
}

}  // namespace review
