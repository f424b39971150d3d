#include "bonds/bonds.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "valuation/calc.hpp"
#include "ledger/ledger.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "core/unvalued.hpp"

namespace bonds {

namespace {

constexpr double YEAR_DAYS = 365.25;

[[noreturn]] void refuse(const char* msg) { throw checks::Refusal(i18n::t(msg)); }

// Text as typed; numbers as their JSON text; null as "".
std::string text_of(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string clean_ticker(const json& v) { return detail::upper(i18n::strip(text_of(v))); }

// A number or a text that reads as one; nullopt otherwise (true/false too).
std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return checks::decimal(v.get<std::string>());
  return std::nullopt;
}

double years(Day a, Day b) {
  return (std::chrono::sys_days(b) - std::chrono::sys_days(a)).count() / YEAR_DAYS;
}

std::string first10(const json& v) { return text_of(v).substr(0, 10); }

}  // namespace

namespace detail {

std::string upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string cut(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += i18n::utf8_at(s, i).second;
  return std::string(s.substr(0, i));
}

json quote(db::Conn& conn, std::string_view tk) {
  auto r = conn.one("SELECT price, ts FROM quotes WHERE market='EB' AND symbol=?", {std::string(tk)});
  if (!r) return nullptr;
  return {{"price", (*r)[0]}, {"ts", (*r)[1]}};
}

json requote(db::Conn& conn, std::string_view tk, std::optional<std::string> gone) {
  const std::string t(tk);
  auto point = conn.one("SELECT date, close FROM price_history WHERE market='EB' AND symbol=? ORDER BY date DESC LIMIT 1",
                        {t});
  json q = quote(conn, tk);
  if (q.is_object() && q["ts"].is_string() && !q["ts"].get<std::string>().empty()) {
    std::string qd = first10(q["ts"]);
    // A quote typed for a day without a point (a weekend) stays ahead of the points.
    if ((!gone || qd != *gone) && (!point || qd > point->str("date"))) return q["price"];
  }
  if (!point) {
    conn.execute("DELETE FROM quotes WHERE market='EB' AND symbol=?", {t});
    return nullptr;
  }
  std::string pd = point->str("date");
  std::string now = checks::stamp();
  // The stamp carries the day the price is for, so its age counts from then.
  std::string ts = now.substr(0, 10) == pd ? now : pd + "T00:00:00";
  conn.execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) VALUES('EB',?,?,?,'manual',1)",
               {t, (*point)["close"], ts});
  return (*point)["close"];
}

}  // namespace detail

Day parse_day(const json& s) {
  if (!s.is_string()) throw std::invalid_argument("not a date");
  const std::string& t = s.get_ref<const std::string&>();
  bool shaped = t.size() == 10 && t[4] == '-' && t[7] == '-';
  for (size_t i = 0; shaped && i < 10; ++i)
    if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(t[i]))) shaped = false;
  if (!shaped) throw std::invalid_argument("not a date");
  Day d{std::chrono::year(std::stoi(t.substr(0, 4))), std::chrono::month(std::stoul(t.substr(5, 2))),
        std::chrono::day(std::stoul(t.substr(8, 2)))};
  if (!d.ok()) throw std::invalid_argument("not a date");
  return d;
}

json get_bond(db::Conn& conn, std::string_view ticker) {
  auto r = conn.one("SELECT ticker, name, currency, coupon_rate, frequency, maturity FROM bonds WHERE ticker=?",
                    {std::string(ticker)});
  return r ? r->object() : json(nullptr);
}

json validate_bond(const json& b) {
  auto field = [&](const char* k) { return b.is_object() ? b.value(k, json(nullptr)) : json(nullptr); };
  std::string tk = clean_ticker(field("ticker"));
  if (tk.empty() || detail::cut(tk, 20).size() < tk.size()) refuse(i18n::N("Enter the bond's ISIN or a short code"));

  auto rate = number_of(field("coupon_rate"));
  if (!rate) refuse(i18n::N("Coupon rate must be a number"));
  if (!(*rate >= 0.0 && *rate <= 0.5)) refuse(i18n::N("Coupon rate must be between 0% and 50%"));

  json fv = field("frequency");
  int64_t freq = 2;
  if (!(fv.is_null() || (fv.is_string() && fv.get<std::string>().empty()) || (fv.is_number() && fv.get<double>() == 0))) {
    std::optional<double> n;
    if (fv.is_number()) n = fv.get<double>();
    else if (fv.is_string()) {
      // A text must be a whole number; a decimal written as text is no count.
      auto d = checks::decimal(fv.get<std::string>());
      if (d && std::isfinite(*d) && *d == std::trunc(*d)) n = d;
    }
    if (!n || !std::isfinite(*n)) refuse(i18n::N("Coupons per year must be 1, 2 or 4"));
    freq = static_cast<int64_t>(std::trunc(*n));
    if (freq != 1 && freq != 2 && freq != 4) refuse(i18n::N("Coupons per year must be 1, 2 or 4"));
  }

  Day maturity;
  try {
    maturity = parse_day(field("maturity"));
  } catch (const std::invalid_argument&) {
    refuse(i18n::N("Enter the maturity date"));
  }

  std::string cur = detail::upper(text_of(field("currency")));
  if (cur.empty()) cur = "USD";
  if (cur != "USD" && cur != "EUR") refuse(i18n::N("A bond is in USD or EUR"));

  std::string name = detail::cut(i18n::strip(text_of(field("name"))), 60);
  if (name.empty()) name = tk;
  return {{"ticker", tk},        {"name", name},      {"currency", cur},
          {"coupon_rate", *rate}, {"frequency", freq}, {"maturity", checks::iso(maturity)}};
}

json prices(db::Conn& conn, std::string_view ticker) {
  std::string tk = detail::upper(std::string(ticker));
  json out = json::array();
  for (const auto& r : conn.all("SELECT date, close FROM price_history WHERE market='EB' AND symbol=? ORDER BY date DESC",
                                {tk}))
    out.push_back({{"date", r["date"]}, {"price", r["close"]}});
  json q = detail::quote(conn, tk);
  if (q.is_object() && !q["price"].is_null() && q["ts"].is_string() && !q["ts"].get<std::string>().empty()) {
    std::string qd = first10(q["ts"]);
    if (out.empty() || qd > out[0]["date"].get<std::string>())
      out.insert(out.begin(), json{{"date", qd}, {"price", q["price"]}});
  }
  return out;
}

void check_price(double price) {
  if (!(price > 0.0 && price <= 3.0)) refuse(i18n::N("Enter the price as a % of par, between 0 and 300"));
}

json set_price(db::Conn& conn, const json& ticker, const json& day, const json& price, const json& old_day,
               std::optional<Day> today) {
  std::string tk = clean_ticker(ticker);
  if (tk.empty()) refuse(i18n::N("Choose the bond"));
  bool own = !conn.scalar("SELECT 1 FROM bonds WHERE ticker=?", {tk}).is_null() ||
             !conn.scalar("SELECT 1 FROM trades WHERE market='EB' AND ticker=? LIMIT 1", {tk}).is_null();
  if (!own) refuse(i18n::N("Choose one of your bonds"));
  Day d;
  try {
    if (day.is_null()) throw std::invalid_argument("no date");
    d = parse_day(first10(day));
  } catch (const std::invalid_argument&) {
    refuse(i18n::N("Enter the date"));
  }
  if (d > today.value_or(checks::today())) refuse(i18n::N("The date is in the future"));
  auto p = number_of(price);
  if (!p) refuse(i18n::N("Enter the price as a % of par"));
  check_price(*p);
  const double stored = numfmt::round_half_even(*p, 10);
  const std::string ds = checks::iso(d);

  json current;
  ledger::detail::write_block(conn, [&] {
    std::optional<std::string> gone;
    if (!old_day.is_null()) {
      std::string od = first10(old_day);
      if (od != ds) {
        conn.execute("DELETE FROM price_history WHERE market='EB' AND symbol=? AND date=?", {tk, od});
        gone = od;
      }
    }
    conn.execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close, source) VALUES('EB',?,?,?,'manual')",
                 {tk, ds, stored});
    if (!gone) {
      json q = detail::quote(conn, tk);
      if (q.is_object() && first10(q["ts"]) == ds) gone = ds;
    }
    current = detail::requote(conn, tk, gone);
  });
  return {{"ok", true}, {"ticker", tk}, {"date", ds}, {"price", stored}, {"current", current}};
}

json delete_price(db::Conn& conn, const json& ticker, const json& day) {
  std::string tk = clean_ticker(ticker);
  std::string ds = first10(day);
  json current;
  ledger::detail::write_block(conn, [&] {
    // Checked inside the write lock and before any write: a day with neither
    // a point nor the quote changes nothing.
    bool point = !conn.scalar("SELECT 1 FROM price_history WHERE market='EB' AND symbol=? AND date=?", {tk, ds}).is_null();
    json q = detail::quote(conn, tk);
    bool quoted = q.is_object() && q["ts"].is_string() && first10(q["ts"]) == ds;
    if (!point && !quoted) refuse(i18n::N("No price on that date"));
    conn.execute("DELETE FROM price_history WHERE market='EB' AND symbol=? AND date=?", {tk, ds});
    current = detail::requote(conn, tk, ds);
  });
  return {{"ok", true}, {"ticker", tk}, {"current", current}};
}

std::optional<double> ytm(std::optional<double> price, double coupon, int freq, Day maturity, Day today,
                          std::string_view currency) {
  if (!price || *price <= 0 || maturity <= today) return std::nullopt;
  auto dates = coupons::coupon_dates(maturity, freq, today);
  if (dates.empty()) return std::nullopt;
  const double c = coupon / freq;
  const double dirty = *price + c * coupons::period_fraction(maturity, freq, today, currency);
  std::vector<std::pair<double, double>> flows;  // (years from today, amount)
  for (size_t i = 0; i < dates.size(); ++i)
    flows.emplace_back(years(today, dates[i]), c + (i + 1 == dates.size() ? 1.0 : 0.0));
  auto pv = [&](double y) {
    double s = 0.0;
    for (const auto& [t, a] : flows) s += a / std::pow(1.0 + y / freq, freq * t);
    return s;
  };
  double lo = -0.9, hi = 10.0;
  if (pv(lo) < dirty || pv(hi) > dirty) return std::nullopt;
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    if (pv(mid) > dirty) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

std::optional<double> xirr(const std::vector<std::pair<Day, double>>& flows) {
  std::vector<std::pair<Day, double>> kept;
  for (const auto& f : flows)
    if (f.second != 0.0) kept.push_back(f);
  bool neg = std::any_of(kept.begin(), kept.end(), [](const auto& f) { return f.second < 0; });
  bool pos = std::any_of(kept.begin(), kept.end(), [](const auto& f) { return f.second > 0; });
  if (kept.size() < 2 || !neg || !pos) return std::nullopt;
  Day t0 = std::min_element(kept.begin(), kept.end())->first;
  auto npv = [&](double r) {
    double s = 0.0;
    for (const auto& [d, a] : kept) s += a / std::pow(1.0 + r, years(t0, d));
    return s;
  };
  double lo = -0.99, hi = 100.0;
  if (npv(lo) * npv(hi) > 0) return std::nullopt;
  for (int i = 0; i < 300; ++i) {
    double mid = (lo + hi) / 2;
    if (npv(lo) * npv(mid) <= 0) hi = mid;
    else lo = mid;
  }
  return (lo + hi) / 2;
}

json analytics(db::Conn& conn, std::string_view ticker, std::optional<Day> today_in) {
  const Day today = today_in.value_or(checks::today());
  const std::string tk(ticker);
  json pos;
  const json held = calc::positions(conn, "EB");
  for (const auto& p : held["open"])
    if (p.value("ticker", "") == tk) {
      pos = p;
      break;
    }
  json bond = get_bond(conn, tk);
  json q = detail::quote(conn, tk);
  json price = q.is_object() ? q["price"] : json(nullptr);
  std::string cur = bond.is_object() && bond["currency"].is_string() && !bond["currency"].get<std::string>().empty()
                        ? bond["currency"].get<std::string>()
                        : "USD";

  // The position's value and accrued interest as the valuation gives them;
  // where the valuation does not accrue yet, the accrual is added here.
  double nominal = pos.is_object() ? pos.value("qty", 0.0) : 0.0;
  bool priced = pos.is_object() && pos["price"].is_number();
  double accrued = 0.0;
  std::optional<double> value;
  if (priced) {
    double v = pos["value"].is_number() ? pos["value"].get<double>() : 0.0;
    if (pos.contains("accrued") && pos["accrued"].is_number()) {
      accrued = pos["accrued"].get<double>();
    } else {
      accrued = nominal * coupons::accrued_fraction(bond, checks::today());
      v += accrued;
    }
    value = v;
  }

  std::vector<std::pair<Day, double>> flows;
  for (const auto& r : conn.all("SELECT date, qty, price, fee FROM trades WHERE market='EB' AND ticker=? ORDER BY date, id",
                                {tk})) {
    double qty = r.num("qty"), px = r.num("price"), fee = r.num("fee");
    flows.emplace_back(checks::day(r.str("date")), qty > 0 ? -(qty * px + fee) : (-qty) * px - fee);
  }
  double received = 0.0;
  for (const auto& r : conn.all(
           "SELECT pay_date, amount FROM dividends WHERE market='EB' AND ticker=? AND source='manual' AND " +
               unvalued::fits_sql("amount") + " ORDER BY pay_date, id",
           {tk})) {
    received += r.num("amount");
    if (!r.str("pay_date").empty()) flows.emplace_back(checks::day(r.str("pay_date")), r.num("amount"));
  }
  if (value) flows.emplace_back(today, *value);
  auto x = xirr(flows);

  json out = {{"bond", bond},
              {"price", price},
              {"price_ts", q.is_object() ? q["ts"] : json(nullptr)},
              {"coupons_received", received},
              {"currency", cur},
              {"accrued", accrued},
              {"accrued_pct", bond.is_object() ? coupons::accrued_fraction(bond, today) : 0.0},
              {"xirr", x ? json(*x) : json(nullptr)}};
  if (!bond.is_object()) return out;

  const Day maturity = parse_day(bond["maturity"]);
  const double rate = bond["coupon_rate"].is_number() ? bond["coupon_rate"].get<double>() : 0.0;
  const int freq = bond["frequency"].is_number() && bond["frequency"].get<int>() ? bond["frequency"].get<int>() : 2;
  out["years_to_maturity"] = std::max(years(today, maturity), 0.0);
  out["matured"] = maturity <= today;
  out["current_yield"] = price.is_number() ? json(rate / price.get<double>()) : json(nullptr);
  auto y = ytm(price.is_number() ? std::optional<double>(price.get<double>()) : std::nullopt, rate, freq, maturity,
               today, cur);
  out["ytm"] = y ? json(*y) : json(nullptr);
  auto next = coupons::coupon_dates(maturity, freq, today);
  if (!next.empty() && nominal != 0.0)
    out["next_coupon"] = {{"date", checks::iso(next.front())}, {"amount", nominal * rate / freq}};
  else
    out["next_coupon"] = nullptr;
  return out;
}

}  // namespace bonds
