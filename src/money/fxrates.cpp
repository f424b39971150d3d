#include "money/fxrates.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include <sqlite3.h>

#include "money/currency.hpp"

namespace fxrates {

namespace detail {

std::optional<int32_t> day_number(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](size_t at, size_t n, int& out) {
    auto r = std::from_chars(s.data() + at, s.data() + at + n, out);
    return r.ec == std::errc() && r.ptr == s.data() + at + n;
  };
  int y, m, d;
  if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return std::nullopt;
  using namespace std::chrono;
  // An impossible day such as 02-30 still gets a number in order between its
  // neighbours, as the text would sort.
  auto ymd = year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)};
  return static_cast<int32_t>(sys_days{ymd}.time_since_epoch().count());
}

std::optional<double> near(const std::vector<int32_t>& days, const std::vector<double>& vals,
                           std::string_view day) {
  auto n = day_number(day);
  if (!n) return std::nullopt;
  size_t i = static_cast<size_t>(std::upper_bound(days.begin(), days.end(), *n) - days.begin());
  if (i == 0) return std::nullopt;
  if (*n - days[i - 1] > LOOKBACK) return std::nullopt;
  return vals[i - 1];
}

}  // namespace detail

Rates::Rates(db::Conn& conn) {
  now_ = calc::fx(conn);
  u_ = now_.usdtry;
  e_ = now_.eurtry;
  // Every foreign currency's series now, in one read, so that no later
  // question needs a connection. Twenty years of closes are some fifty
  // thousand rows, so they are stepped through SQLite directly rather than
  // collected as rows.
  std::string sql =
      "SELECT symbol, date, close FROM price_history WHERE market='FX' AND close>0 AND symbol IN (";
  std::vector<std::string> symbols;
  for (std::string_view c : currency::FOREIGN) {
    sql += symbols.empty() ? "?" : ",?";
    symbols.push_back(currency::symbol(c));
    series_.emplace_back(std::string(c), Series{});
  }
  sql += ") ORDER BY symbol, date";
  sqlite3* db = conn.raw();
  sqlite3_stmt* raw_st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw_st, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw_st, sqlite3_finalize);
  if (rc != SQLITE_OK) throw db::Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  for (size_t i = 0; i < symbols.size(); ++i)
    sqlite3_bind_text(st.get(), static_cast<int>(i + 1), symbols[i].c_str(),
                      static_cast<int>(symbols[i].size()), SQLITE_STATIC);
  Series* cur = nullptr;
  std::string cur_sym;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    auto text = [&](int col) {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), col));
      return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.get(), col)))
               : std::string_view();
    };
    std::string_view sym = text(0);
    if (!cur || sym != cur_sym) {
      cur_sym = sym;
      cur = nullptr;
      for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i] == cur_sym) cur = &series_[i].second;
    }
    int type = sqlite3_column_type(st.get(), 2);
    if (!cur || (type != SQLITE_INTEGER && type != SQLITE_FLOAT)) continue;
    auto n = detail::day_number(text(1));
    if (!n) continue;
    // ORDER BY date sorts as text, which is day order for stored ISO days.
    cur->days.push_back(*n);
    cur->vals.push_back(sqlite3_column_double(st.get(), 2));
  }
  if (rc != SQLITE_DONE) throw db::Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  conn.each(calc::MONTH_RATE_SQL, {}, [&](const db::Row& r) {
    if (r[0].is_string() && r[1].is_number()) month_[r[0].get<std::string>()] = r[1].get<double>();
  });
}

const Rates::Series* Rates::series(std::string_view cur) const {
  for (const auto& [code, s] : series_)
    if (code == cur) return &s;
  return nullptr;
}

Answer Rates::memo(std::string_view cur, std::string_view day, bool dollar) const {
  std::string_view d = day.substr(0, 10);
  std::string key;
  key.reserve(cur.size() + 1 + d.size());
  key.append(dollar ? "$" : cur).append("|").append(d);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;
  }
  Answer a = dollar ? usd_uncached(d) : rate_uncached(cur, d);
  std::lock_guard<std::mutex> lock(mu_);
  memo_.emplace(std::move(key), a);
  return a;
}

Answer Rates::usd(std::string_view day) const { return memo("USD", day, true); }

Answer Rates::usd_uncached(std::string_view day) const {
  const Series* s = series("USD");
  auto r = detail::near(s->days, s->vals, day);
  if (r && *r != 0.0) return {*r, false};
  auto m = month_.find(std::string(day.substr(0, 7)));
  if (m != month_.end() && m->second != 0.0) return {m->second, false};
  return {u_, true};
}

Answer Rates::usd_guess(std::string_view day) const {
  Answer a = usd(day);
  if (!a.second) return a;
  int year = 0;
  std::string_view y = day.substr(0, 4);
  auto r = std::from_chars(y.data(), y.data() + y.size(), year);
  if (r.ec != std::errc() || r.ptr != y.data() + y.size()) return a;
  for (const auto& [yr, avg] : USD_YEARLY)
    if (yr == year) return {avg, true};
  return a;
}

Answer Rates::rate(std::string_view cur, std::string_view day) const {
  if (cur == "TRY") return {1.0, false};
  if (cur == "USD") return usd(day);
  return memo(cur, day, false);
}

Answer Rates::rate_uncached(std::string_view cur, std::string_view day) const {
  if (const Series* s = series(cur)) {
    auto r = detail::near(s->days, s->vals, day);
    if (r && *r != 0.0) return {*r, false};
  }
  double x = usd(day).first;
  double now = now_.find(cur).value_or(0.0);
  return {u_ != 0.0 ? x * now / u_ : now, true};
}

Both Rates::both(double amount, std::string_view cur, std::string_view day) const {
  auto [x, a1] = usd(day);
  if (cur == "TRY") return {amount, amount / x, a1};
  if (cur == "USD") return {amount * x, amount, a1};
  auto [k, a2] = rate(cur, day);
  double t = amount * k;
  return {t, t / x, a1 || a2};
}

}  // namespace fxrates
