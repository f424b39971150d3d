#include "markets/divs.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/checks.hpp"
#include "core/db_batch.hpp"
#include "markets/history.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "prices/sources.hpp"

namespace divs {

namespace {

const std::vector<std::string> MARKETS = {"US", "TR"};

// A "YYYY-MM-DD" text that is a real day, else nullopt.
std::optional<std::string> real_day(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  try {
    checks::Day d = checks::day(s);
    if (!d.ok() || checks::iso(d) != s) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return s;
}

std::string text_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : ""; }

struct Work {
  std::string market, ticker;
  providers::Chain<json> chain;
};

struct Got {
  std::string market, ticker;
  std::optional<std::string> name;  // the answering source
  json events = json::array();
  std::string error;  // "nodata", or the joined reasons
};

Got one(const Work& w) {
  std::vector<std::string> errors;
  size_t nodata = 0;
  for (const auto& [name, fetch] : w.chain) {
    try {
      json events = clean(fill_pay(w.market, w.ticker, name, fetch()));
      return Got{w.market, w.ticker, name, std::move(events), ""};
    } catch (const providers::NoData& e) {
      ++nodata;
      errors.push_back(name + ": " + e.what());
    } catch (const std::exception& e) {
      errors.push_back(name + ": " + e.what());
    }
  }
  std::string error;
  if (nodata == w.chain.size()) {
    error = "nodata";
  } else {
    for (size_t i = 0; i < errors.size(); ++i) error += (i ? "; " : "") + errors[i];
  }
  return Got{w.market, w.ticker, std::nullopt, json::array(), error};
}

void log_row(db::Conn& conn, const std::string& now, const std::string& symbol, const std::string& provider,
             const std::string& status, const std::string& message) {
  conn.execute("INSERT INTO fetch_log(ts,grp,symbol,provider,status,message) VALUES(?,?,?,?,?,?)",
               {now, "DIV", symbol, provider, status, message});
}

void event(db::Conn& conn, const std::string& now, const std::string& kind, const std::string& market,
           const std::string& ticker, const std::string& ex, const json& data) {
  conn.execute("INSERT INTO alert_events(ts,kind,market,ticker,ex_date,data) VALUES(?,?,?,?,?,?)",
               {now, kind, market, ticker, ex, data.dump()});
}

json pay_of(const json& e) {
  auto it = e.find("pay_date");
  return it == e.end() || !it->is_string() || it->get_ref<const std::string&>().empty() ? json(nullptr) : *it;
}

// One write of the whole refresh: log rows, change events and history rows.
void write(db::Conn& conn, const std::vector<Got>& got, bool full, RefreshResult& r) {
  db::Batch batch(conn);
  const std::string now = checks::stamp();
  for (const Got& g : got) {
    if (!g.name) {
      if (g.error == "nodata") {
        ++r.none;
        log_row(conn, now, g.ticker, "all", "ok", "no dividends");
      } else {
        ++r.failed;
        log_row(conn, now, g.ticker, "all", "fail", g.error.substr(0, 300));
      }
      continue;
    }
    ++r.ok;
    log_row(conn, now, g.ticker, *g.name, "ok", std::to_string(g.events.size()) + " events");
    note_changes(conn, g.market, g.ticker, g.events, now);
    for (const auto& e : g.events) {
      conn.execute(
          "INSERT INTO dividend_history(market,ticker,ex_date,pay_date,amount,source,fetched_at) "
          "VALUES(?,?,?,?,?,?,?) ON CONFLICT(market,ticker,ex_date) DO UPDATE SET amount=excluded.amount, "
          "source=excluded.source, fetched_at=excluded.fetched_at, "
          "pay_date=COALESCE(excluded.pay_date, dividend_history.pay_date)",
          {g.market, g.ticker, e["ex_date"], pay_of(e), e["amount"], *g.name, now});
      ++r.events;
    }
  }
  if (r.failed > 0 && r.ok == 0 && r.none == 0) {
    db::set_setting(conn, "last_div_fail", now);
  } else if (full) {
    db::set_setting(conn, "last_div_refresh", now);
    db::set_setting(conn, "last_div_fail", "");
  } else {
    auto last = db::get_setting(conn, "last_div_refresh");
    if (!last || last->empty()) db::set_setting(conn, "last_div_refresh", now);
  }
  batch.commit();
}

}  // namespace

json RefreshResult::to_json() const {
  return json{{"ok", ok}, {"none", none}, {"failed", failed}, {"events", events}};
}

json clean(const json& events) {
  json out = json::array();
  if (!events.is_array()) return out;
  for (const auto& e : events) {
    if (!e.is_object()) continue;
    auto ex = real_day(e.contains("ex_date") ? e["ex_date"] : json());
    const json amount = e.contains("amount") ? e["amount"] : json();
    if (!ex || !amount.is_number() || amount.is_boolean()) continue;
    const double a = amount.get<double>();
    if (!std::isfinite(a) || a < 0) continue;
    auto pay = real_day(e.contains("pay_date") ? e["pay_date"] : json());
    out.push_back(json{{"ex_date", *ex}, {"pay_date", pay ? json(*pay) : json(nullptr)}, {"amount", a}});
  }
  return out;
}

json fill_pay(const std::string& market, const std::string& ticker, const std::string& name, const json& events) {
  if (market != "US" || name == "nasdaq" || !events.is_array() || events.empty()) return events;
  const std::string since = checks::iso(history::add_days(checks::today(), -PAY_FILL_DAYS));
  bool wanted = false;
  for (const auto& e : events)
    if (e.is_object() && pay_of(e).is_null() && text_or_empty(e.value("ex_date", json())) >= since) wanted = true;
  if (!wanted) return events;
  std::map<std::string, json> pays;
  try {
    for (const auto& row : providers::nasdaq_dividends(ticker)) {
      json p = pay_of(row);
      if (!p.is_null()) pays[text_or_empty(row.value("ex_date", json()))] = p;
    }
  } catch (const std::exception&) {
    return events;
  }
  json out = json::array();
  for (const auto& e : events) {
    if (e.is_object() && pay_of(e).is_null()) {
      auto it = pays.find(text_or_empty(e.value("ex_date", json())));
      if (it != pays.end()) {
        json c = e;
        c["pay_date"] = it->second;
        out.push_back(std::move(c));
        continue;
      }
    }
    out.push_back(e);
  }
  return out;
}

void note_changes(db::Conn& conn, const std::string& market, const std::string& ticker, const json& events,
                  const std::string& now) {
  // A source that lists nothing tells nothing: withdrawing every payment
  // ahead on an empty answer would lose real ones to a source's bad day.
  if (!events.is_array() || events.empty()) return;
  const std::string today = now.substr(0, 10);
  std::map<std::string, db::Row> stored;
  for (auto& r : conn.all("SELECT * FROM dividend_history WHERE market=? AND ticker=? AND ex_date>=?",
                          {market, ticker, today}))
    stored.emplace(r.str("ex_date"), r);
  std::map<std::string, json> ahead;
  for (const auto& e : events) {
    const std::string ex = text_or_empty(e.value("ex_date", json()));
    if (ex >= today) ahead[ex] = e;
  }
  std::vector<std::string> gone;
  for (const auto& [ex, row] : stored)
    if (!ahead.count(ex)) gone.push_back(ex);
  auto drop = [&](const std::string& ex) {
    conn.execute("DELETE FROM dividend_history WHERE market=? AND ticker=? AND ex_date=?", {market, ticker, ex});
  };
  for (const auto& [ex, e] : ahead) {
    const double amount = e["amount"].get<double>();
    if (auto it = stored.find(ex); it != stored.end()) {
      const json& was = it->second["amount"];
      if (!was.is_number()) continue;
      const double w = was.get<double>();
      if (w != 0 && std::fabs(amount - w) > std::fabs(w) * AMOUNT_TOLERANCE)
        event(conn, now, "amount_changed", market, ticker, ex,
              json{{"was", w}, {"now", amount}, {"pay_date", pay_of(e)}});
      continue;
    }
    const checks::Day d = checks::day(ex);
    auto moved = std::find_if(gone.begin(), gone.end(), [&](const std::string& g) {
      return std::abs(history::days_between(checks::day(g), d)) <= MOVE_WINDOW;
    });
    if (moved != gone.end()) {
      const std::string old = *moved;
      gone.erase(moved);
      drop(old);
      event(conn, now, "date_changed", market, ticker, ex, json{{"was", old}, {"amount", amount}, {"pay_date", pay_of(e)}});
    } else {
      event(conn, now, "announced", market, ticker, ex, json{{"amount", amount}, {"pay_date", pay_of(e)}});
    }
  }
  for (const auto& ex : gone) {
    drop(ex);
    event(conn, now, "withdrawn", market, ticker, ex, json{{"amount", stored.at(ex)["amount"]}});
  }
}

RefreshResult refresh_history(db::Conn& conn, const std::optional<std::vector<Pair>>& only,
                              const std::function<void(int, int)>& progress) {
  // The instrument index that orders a US stock's web sources comes with the
  // catalog, which this build does not keep; the chains use what is known.
  std::set<Pair> wanted;
  if (only) wanted.insert(only->begin(), only->end());
  std::vector<Work> work;
  for (const auto& market : MARKETS)
    for (const auto& ticker : prices::held(conn, market))
      if (!only || wanted.count({market, ticker}))
        work.push_back(Work{market, ticker, providers::dividends_chain(market, ticker)});

  std::vector<Got> got;
  got.reserve(work.size());
  const int total = static_cast<int>(work.size());
  // Batches of four keep the progress report (which may stop the refresh)
  // between fetches, never inside the write.
  for (size_t start = 0; start < work.size(); start += 4) {
    std::vector<Work> part(work.begin() + start, work.begin() + std::min(work.size(), start + 4));
    for (auto& g : providers::pool(4).map(one, part)) got.push_back(std::move(g));
    if (progress) progress(static_cast<int>(got.size()), total);
  }
  RefreshResult r;
  write(conn, got, !only.has_value(), r);
  return r;
}

bool refresh_due(db::Conn& conn, std::optional<db::LocalTime> now) {
  const db::LocalTime at = now ? *now : history::_now();
  auto last = db::get_setting(conn, "last_div_refresh");
  if (!last || last->empty()) return true;
  auto was = history::read_stamp(*last);
  // A stamp that does not read would otherwise stop the daily refresh for good.
  if (!was) return true;
  return at - *was >= std::chrono::seconds(86400);
}

std::vector<Pair> new_tickers(db::Conn& conn) {
  std::map<std::string, std::vector<std::string>> held;
  for (const auto& m : MARKETS) held[m] = prices::held(conn, m);
  const std::set<std::string> us(held["US"].begin(), held["US"].end());
  std::set<Pair> asked;
  conn.each("SELECT DISTINCT market, ticker FROM dividend_history", {},
            [&](const db::Row& r) { asked.insert({r.str("market"), r.str("ticker")}); });
  conn.each("SELECT DISTINCT symbol FROM fetch_log WHERE grp='DIV'", {}, [&](const db::Row& r) {
    const std::string s = r.str("symbol");
    asked.insert({us.count(s) ? "US" : "TR", s});
  });
  std::vector<Pair> out;
  for (const auto& m : MARKETS)
    for (const auto& t : held[m])
      if (!asked.count({m, t})) out.push_back({m, t});
  return out;
}

}  // namespace divs
