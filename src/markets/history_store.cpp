// Which series the store keeps, from which day, and when each is fetched.
#include <algorithm>
#include <cstdio>

#include "markets/benchmarks.hpp"
#include "markets/history.hpp"
#include "money/currency.hpp"
#include "money/metals.hpp"
#include "money/pair.hpp"
#include "prices/prices.hpp"

namespace history {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The first ten characters of a stored date or stamp as a day; empty text
// gives nothing, anything else that is no date raises.
std::optional<Day> stored_day(const json& v) {
  if (v.is_null()) return std::nullopt;
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  if (s.empty()) return std::nullopt;
  return checks::day(s.substr(0, 10));
}

// A day text that may be anything: nullopt unless it reads as a date.
std::optional<Day> maybe_day(const json& v) {
  if (!v.is_string()) return std::nullopt;
  try {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    return checks::day(s.substr(0, 10));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void set_day(std::map<Key, Day>& m, const Key& k, Day d) { m[k] = d; }
void earliest(std::map<Key, Day>& m, const Key& k, Day d) {
  auto it = m.find(k);
  if (it == m.end() || d < it->second) m[k] = d;
}

std::string fx_symbol(std::string_view code) { return std::string(code) + "TRY"; }

bool is_extra(const std::string& code) {
  for (auto c : currency::EXTRA)
    if (c == code) return true;
  return false;
}

std::optional<Day> min_day(std::optional<Day> a, std::optional<Day> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::string text(const json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// ---- Days and the clock ----------------------------------------------------------

Day add_days(Day d, int n) { return Day{sys_days{d} + days{n}}; }
int days_between(Day a, Day b) { return static_cast<int>((sys_days{b} - sys_days{a}).count()); }
Day _today() { return checks::today(); }
Now _now() { return *read_stamp(checks::stamp()); }
Day day_of(Now n) { return Day{sys_days{std::chrono::floor<days>(n).time_since_epoch()}}; }

std::optional<Now> read_stamp(const std::string& s) {
  if (s.size() < 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto d = maybe_day(json(s.substr(0, 10)));
  if (!d) return std::nullopt;
  int h = 0, m = 0, sec = 0;
  for (int i : {11, 12, 14, 15, 17, 18})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  h = (s[11] - '0') * 10 + (s[12] - '0');
  m = (s[14] - '0') * 10 + (s[15] - '0');
  sec = (s[17] - '0') * 10 + (s[18] - '0');
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return Now{sys_days{*d}.time_since_epoch()} + std::chrono::hours{h} + std::chrono::minutes{m} +
         std::chrono::seconds{sec};
}

std::string stamp_text(Now n) {
  Day d = day_of(n);
  auto secs = (n - std::chrono::floor<days>(n)).count();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", checks::iso(d).c_str(), int(secs / 3600),
                int(secs / 60 % 60), int(secs % 60));
  return buf;
}

Day trading_day(const std::string& market, Day day) {
  if (market != "TR" && market != "US") return day;
  unsigned wd = std::chrono::weekday{sys_days{day}}.c_encoding();  // 0 = Sunday
  if (wd == 6) return add_days(day, -1);
  if (wd == 0) return add_days(day, -2);
  return day;
}

// ---- Wanted series ------------------------------------------------------------------

std::map<Key, Day> wanted(db::Conn& conn) {
  std::map<Key, Day> out;
  // 1. Holdings held now or once.
  for (const char* m : {"TR", "US", "CR", "FN"})
    conn.each("SELECT ticker, MIN(SUBSTR(date,1,10)) AS d FROM trades WHERE market=? AND date != '' "
              "GROUP BY ticker",
              {m}, [&](const db::Row& r) {
                if (auto d = stored_day(r["d"])) set_day(out, {m, r.str("ticker")}, *d);
              });
  // 2. Ledger start.
  auto t0 = stored_day(conn.scalar("SELECT MIN(SUBSTR(date,1,10)) FROM trades WHERE date != ''"));
  auto a0 = stored_day(conn.scalar("SELECT MIN(SUBSTR(date,1,10)) FROM account_tx WHERE date != ''"));
  std::optional<Day> d0 = min_day(t0, a0);
  if (d0) {
    // 3, 4. Lira legs of the dollar, the euro and the display currencies.
    set_day(out, {"FX", "USDTRY"}, *d0);
    set_day(out, {"FX", "EURTRY"}, *d0);
    pair::Pair p = pair::get(conn);
    for (const std::string& c : {p.main, p.beside})
      if (c != "TRY" && c != "USD" && c != "EUR") set_day(out, {"FX", fx_symbol(c)}, *d0);
  }
  // 5. Account currencies.
  conn.each("SELECT b.currency AS c, MIN(SUBSTR(t.date,1,10)) AS d FROM account_tx t "
            "JOIN balances b ON b.id=t.account_id WHERE t.date != '' GROUP BY b.currency",
            {}, [&](const db::Row& r) {
              std::string c = r.str("c");
              if (!is_extra(c)) return;
              if (auto d = stored_day(r["d"])) set_day(out, {"FX", fx_symbol(c)}, *d);
            });
  // 6. Debt currencies.
  {
    std::map<std::string, Day> debt;
    conn.each("SELECT currency, start, as_of FROM debts", {}, [&](const db::Row& r) {
      std::string c = r.str("currency");
      if (!is_extra(c)) return;
      std::optional<Day> d = stored_day(r["start"]);
      if (!d) d = stored_day(r["as_of"]);
      if (!d) return;
      auto it = debt.find(c);
      if (it == debt.end() || *d < it->second) debt[c] = *d;
    });
    for (auto& [c, d] : debt) earliest(out, {"FX", fx_symbol(c)}, d);
  }
  // 7. Private pension funds.
  conn.each("SELECT p.account_id AS id, p.data AS data, (SELECT MIN(SUBSTR(date,1,10)) FROM account_tx "
            "WHERE account_id=p.account_id AND date != '') AS first FROM ret_plans p WHERE p.country='TR' "
            "ORDER BY p.account_id",
            {}, [&](const db::Row& r) {
              json d = r["data"].is_string() ? json::parse(r.str("data"), nullptr, false) : json();
              if (!d.is_object()) return;
              std::optional<Day> first = min_day(stored_day(r["first"]), stored_day(d.value("stmt_date", json())));
              if (!first) return;
              auto add = [&](const json& funds) {
                if (!funds.is_array()) return;
                for (const auto& f : funds) {
                  const json& code = f.is_object() ? f.value("code", json()) : f.is_array() && !f.empty() ? f[0] : f;
                  if (code.is_string() && !code.get<std::string>().empty())
                    earliest(out, {"PF", code.get<std::string>()}, *first);
                }
              };
              add(d.value("funds", json()));
              // Earlier mixes: [[from, [[code, share], ...]], ...].
              if (auto mx = d.find("mixes"); mx != d.end() && mx->is_array())
                for (const auto& m : *mx)
                  if (m.is_array() && m.size() >= 2) add(m[1]);
            });
  // 8. Comparison series.
  if (d0)
    for (auto& [k, d] : benchmarks::wanted(conn, *d0)) earliest(out, k, d);
  // 9. Metals per ounce.
  conn.each("SELECT b.bucket AS k, MIN(SUBSTR(t.date,1,10)) AS d FROM account_tx t "
            "JOIN balances b ON b.id=t.account_id WHERE t.date != '' AND b.bucket IN "
            "('GOLD_OZ','SILVER_OZ','PLATINUM_OZ','PALLADIUM_OZ') GROUP BY b.bucket",
            {}, [&](const db::Row& r) {
              std::string_view sym = metals::moz_of(r.str("k"));
              if (sym.empty()) return;
              if (auto d = stored_day(r["d"])) earliest(out, {"MOZ", std::string(sym)}, *d);
            });
  return out;
}

std::set<Key> closed(db::Conn& conn) {
  std::set<Key> out;
  for (auto& k : prices::closed(conn)) out.insert(k);
  return out;
}

// ---- The daily plan ---------------------------------------------------------------

std::map<Key, Coverage> coverage(db::Conn& conn) {
  std::map<Key, Coverage> out;
  conn.each("SELECT market, symbol, MIN(date) AS f, MAX(date) AS l, COUNT(*) AS n FROM price_history "
            "WHERE source IS NULL OR source != 'trade' GROUP BY market, symbol",
            {}, [&](const db::Row& r) {
              out[{r.str("market"), r.str("symbol")}] = {r.str("f"), r.str("l"), r.integer("n")};
            });
  return out;
}

json _tried(db::Conn& conn) {
  json t = json::parse(db::get_setting(conn, "ph_tried", "{}").value_or("{}"), nullptr, false);
  return t.is_object() ? t : json::object();
}

std::optional<std::string> starts_late(const json* t, Day first, const Coverage* c, std::optional<Day> today) {
  if (!t || !c || !t->is_object()) return std::nullopt;
  auto ok = t->find("ok");
  if (ok == t->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  std::string starts = text(*t, "starts"), from = text(*t, "from");
  if (starts.empty() || from.empty()) return std::nullopt;
  auto f = maybe_day(json(from));
  auto s = maybe_day(json(starts));
  auto stored = maybe_day(json(c->first));
  // A finding carried forward by top-ups keeps the day it was made.
  std::string found = text(*t, "found");
  auto made = maybe_day(json(found.empty() ? text(*t, "ts") : found));
  if (!f || !s || !stored || !made) return std::nullopt;
  if (*f > first) return std::nullopt;
  if (checks::iso(*stored) > checks::iso(add_days(*s, SLACK_DAYS))) return std::nullopt;
  if (days_between(*made, today ? *today : _today()) >= STARTS_DAYS) return std::nullopt;
  return starts;
}

std::vector<PlanEntry> plan(db::Conn& conn, std::optional<Now> now_in, bool force) {
  const Now now = now_in ? *now_in : _now();
  const Day today = day_of(now);
  const auto cov = coverage(conn);
  const json tried = _tried(conn);
  const auto gone = closed(conn);
  std::vector<PlanEntry> out;
  for (auto [key, first] : wanted(conn)) {
    const auto& [market, ticker] = key;
    auto ci = cov.find(key);
    const Coverage* c = ci == cov.end() ? nullptr : &ci->second;
    if (CHART_MARKETS.count(market)) first = std::min(first, add_days(today, -CHART_DAYS));
    if (auto r = REACH_DAYS.find(market); r != REACH_DAYS.end())
      first = std::max(first, add_days(today, -(r->second - SLACK_DAYS)));
    auto ti = tried.find(market + ":" + ticker);
    const json* t = ti == tried.end() ? nullptr : &*ti;
    bool complete = false;
    if (c) {
      auto cf = maybe_day(json(c->first));
      complete = (cf && *cf <= add_days(first, SLACK_DAYS)) || starts_late(t, first, c, today).has_value();
    }
    Day start = complete ? add_days(checks::day(c->last), -7) : add_days(first, -5);
    start = std::min(start, add_days(today, -7));
    if (t && t->is_object() && !force) {
      const bool ok = t->value("ok", false) == true;
      auto from = maybe_day(t->value("from", json()));
      const bool earlier = ok && !complete && (!t->contains("from") || (from && start < *from));
      if (!earlier) {
        auto ts = read_stamp(text(*t, "ts"));
        if (ts) {
          const Day tsd = day_of(*ts);
          if (gone.count(key) && !ok && days_between(tsd, today) < CLOSED_DAYS) continue;
          if (ok && tsd == today) continue;
          if (!ok && now - *ts < std::chrono::minutes{RETRY_MINUTES}) continue;
        }
      }
    }
    out.push_back({market, ticker, start});
  }
  return out;
}

bool due(db::Conn& conn, std::optional<Now> now) { return !plan(conn, now).empty(); }

}  // namespace history
