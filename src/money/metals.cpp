#include "money/metals.hpp"

#include <chrono>

#include "core/checks.hpp"

namespace metals {

namespace {

// A stored price as a number; null, text and zero all count as no price.
double price_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  return 0.0;
}

double quote(const Quotes& q, std::string_view sym) {
  auto it = q.find(sym);
  return it == q.end() ? 0.0 : it->second;
}

std::optional<double> usdtry_quote(db::Conn& conn) {
  auto r = conn.one("SELECT price FROM quotes WHERE market='FX' AND symbol='USDTRY'");
  if (!r) return std::nullopt;
  double p = price_of((*r)[0]);
  if (p == 0.0) return std::nullopt;
  return p;
}

}  // namespace

const Coin* coin(std::string_view code) {
  for (const auto& c : COINS)
    if (c.code == code) return &c;
  return nullptr;
}

const Ounce* ounce(std::string_view code) {
  for (const auto& o : OUNCES)
    if (o.code == code) return &o;
  return nullptr;
}

bool is_metal(std::string_view code) { return !moz_of(code).empty(); }

std::optional<double> fine(std::string_view code) {
  if (const Coin* c = coin(code)) return c->fine;
  return std::nullopt;
}

std::string_view moz_of(std::string_view code) {
  for (auto g : GRAMS)
    if (g == code) return g;
  if (coin(code)) return "GOLD";
  if (const Ounce* o = ounce(code)) return o->metal;
  return {};
}

std::string_view base(std::string_view code) { return moz_of(code); }

std::vector<std::string_view> for_home(std::string_view home) {
  std::vector<std::string_view> out;
  if (home == "TR") {
    out.assign(GRAMS.begin(), GRAMS.end());
    for (const auto& c : COINS) out.push_back(c.code);
  } else {
    for (const auto& o : OUNCES) out.push_back(o.code);
  }
  return out;
}

Quotes metal_quotes(db::Conn& conn) {
  Quotes q;
  for (const auto& r : conn.all("SELECT symbol, price FROM quotes WHERE market='METAL'"))
    q[r.str("symbol")] = price_of(r["price"]);
  return q;
}

double unit_price(std::string_view code, const Quotes& quotes) {
  if (const Coin* c = coin(code)) return c->fine * quote(quotes, "GOLD");
  if (const Ounce* o = ounce(code)) return OZ * quote(quotes, o->metal);
  return quote(quotes, code);
}

double history_factor(std::string_view code) {
  if (ounce(code)) return OZ;
  if (const Coin* c = coin(code)) return c->fine;
  return 1.0;
}

std::vector<std::pair<std::string, double>> history(db::Conn& conn, std::string_view code) {
  std::vector<std::pair<std::string, double>> out;
  std::string_view sym = moz_of(code);
  if (sym.empty()) return out;
  const bool oz = ounce(code) != nullptr;
  const double factor = history_factor(code);

  // One forward pass over the rate days, a single pointer shared by every close.
  std::vector<std::pair<std::string, double>> rates;
  for (const auto& r : conn.all(
           "SELECT date, close FROM price_history WHERE market='FX' AND symbol='USDTRY' ORDER BY date"))
    rates.emplace_back(r.str("date"), price_of(r["close"]));
  auto closes = conn.all(
      "SELECT date, close FROM price_history WHERE market='MOZ' AND symbol=? ORDER BY date",
      {std::string(sym)});

  std::optional<double> today_price;
  double lira = unit_price(code, metal_quotes(conn));
  if (oz) {
    for (const auto& r : closes) {
      double c = price_of(r["close"]);
      if (c != 0.0) out.emplace_back(r.str("date"), c);
    }
    auto u = usdtry_quote(conn);
    if (lira != 0.0 && u) today_price = lira / *u;
  } else {
    size_t ptr = 0;
    std::optional<double> rate;
    for (const auto& r : closes) {
      std::string day = r.str("date");
      while (ptr < rates.size() && rates[ptr].first <= day) rate = rates[ptr++].second;
      double c = price_of(r["close"]);
      if (c != 0.0 && rate && *rate != 0.0) out.emplace_back(day, c * *rate / OZ * factor);
    }
    today_price = lira;
  }

  if (!out.empty() && today_price && *today_price != 0.0) {
    std::string today = checks::iso(checks::today());
    if (out.back().first == today)
      out.back().second = *today_price;
    else if (out.back().first < today)
      out.emplace_back(today, *today_price);
  }
  return out;
}

std::optional<double> day_change(db::Conn& conn, std::string_view code, const Quotes& quotes,
                                 std::string_view today, int max_gap) {
  using namespace std::chrono;
  double now = unit_price(code, quotes);
  std::string_view sym = moz_of(code);
  if (sym.empty() || now == 0.0) return std::nullopt;
  checks::Day ref = today.empty() ? checks::today() : checks::day(today);
  // The metal markets are shut at the weekend: it shows Friday's change.
  unsigned wd = weekday{sys_days{ref}}.iso_encoding();  // Monday 1 .. Sunday 7
  if (wd == 6) ref = year_month_day{sys_days{ref} - days{1}};
  if (wd == 7) ref = year_month_day{sys_days{ref} - days{2}};
  std::string ref_iso = checks::iso(ref);

  auto c = conn.one(
      "SELECT date, close FROM price_history WHERE market='MOZ' AND symbol=? AND date<? "
      "ORDER BY date DESC LIMIT 1",
      {std::string(sym), ref_iso});
  if (!c) return std::nullopt;
  double close = price_of((*c)["close"]);
  if (close == 0.0) return std::nullopt;
  std::string close_day = c->str("date");
  checks::Day cd;
  try {
    cd = checks::day(close_day);
  } catch (const checks::Refusal&) {
    return std::nullopt;
  }
  if ((sys_days{ref} - sys_days{cd}).count() > max_gap) return std::nullopt;

  auto r = conn.one(
      "SELECT close FROM price_history WHERE market='FX' AND symbol='USDTRY' AND date<=? "
      "ORDER BY date DESC LIMIT 1",
      {close_day});
  if (!r) return std::nullopt;
  double rate = price_of((*r)["close"]);
  if (rate == 0.0) return std::nullopt;
  return now / (close * rate / OZ * history_factor(code)) - 1;
}

}  // namespace metals
