// Fetching the planned series: the source chain of one series, and the
// backfill that runs the plan in batches on the fetch pool.
#include <algorithm>
#include <mutex>

#include "core/sample.hpp"
#include "markets/benchmarks.hpp"
#include "ledger/accounts_util.hpp"
#include "markets/history.hpp"
#include "prices/prices.hpp"
#include "text/i18n.hpp"

namespace history {

namespace {

std::mutex chain_mu;
detail::ChainFn chain_hook;  // guarded by chain_mu

providers::Chain<Points> chain_of(const std::string& market, const std::string& ticker, const std::string& start) {
  detail::ChainFn fn;
  {
    std::lock_guard<std::mutex> g(chain_mu);
    fn = chain_hook;
  }
  return fn ? fn(market, ticker, start) : providers::history_chain(market, ticker, start);
}

constexpr const char* LOG_SQL =
    "INSERT INTO fetch_log(ts,grp,symbol,provider,status,message) VALUES(?,?,?,?,?,?)";

std::string first_day(const Points& pts) {
  std::string f = pts.front().first;
  for (const auto& p : pts) f = std::min(f, p.first);
  return f;
}

std::string text(const json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

// The record of one answered fetch. A top-up that does not reach back keeps
// a fresh late-start finding of the record before it, so the plan goes on
// taking the series as complete instead of asking its whole history again.
json answered(const json* prev, const std::string& stamp, Day start, const Points& pts, Day today) {
  json rec = {{"ts", stamp}, {"ok", true}, {"from", checks::iso(start)}};
  std::string first = first_day(pts);
  if (first > checks::iso(add_days(start, 2 * SLACK_DAYS))) {
    rec["starts"] = first;
    return rec;
  }
  if (!prev || !prev->is_object() || prev->value("ok", false) != true) return rec;
  std::string starts = text(*prev, "starts"), from = text(*prev, "from");
  std::string found = text(*prev, "found");
  if (found.empty()) found = text(*prev, "ts").substr(0, std::min<size_t>(10, text(*prev, "ts").size()));
  if (starts.empty() || from.empty() || found.size() < 10 || from > checks::iso(start)) return rec;
  try {
    if (days_between(checks::day(found), today) >= STARTS_DAYS) return rec;
  } catch (const std::exception&) {
    return rec;
  }
  rec["from"] = from;
  rec["starts"] = starts;
  rec["found"] = found.substr(0, 10);
  return rec;
}

BackfillResult one_pass(db::Conn& conn, bool force, Now now, const Progress& progress,
                        const std::optional<std::vector<std::string>>& markets) {
  BackfillResult res;
  std::vector<PlanEntry> entries = plan(conn, now, force);
  if (markets)
    std::erase_if(entries, [&](const PlanEntry& e) {
      return std::find(markets->begin(), markets->end(), e.market) == markets->end();
    });
  auto rank = [](const PlanEntry& e) {
    return std::make_tuple(e.market != "FX" && e.market != "MOZ", e.market, e.ticker);
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const PlanEntry& a, const PlanEntry& b) { return rank(a) < rank(b); });
  if (entries.empty()) return res;

  const std::string stamp = stamp_text(now);
  const Day today = day_of(now);
  std::set<std::string> keys;
  for (const auto& [k, d] : wanted(conn)) keys.insert(k.first + ":" + k.second);
  const int total = static_cast<int>(entries.size());
  if (progress) progress(0, total);

  for (size_t at = 0; at < entries.size(); at += CHUNK) {
    std::vector<PlanEntry> batch(entries.begin() + at, entries.begin() + std::min(entries.size(), at + CHUNK));
    std::vector<FetchOutcome> outs;
    {
      auto pool = providers::pool(4);
      outs = pool.map([](const PlanEntry& e) { return _fetch(e); }, batch);
    }
    auto names = providers::TEFAS_NAMES.get();
    try {
      json tried = _tried(conn);
      std::map<std::string, std::string> funds;
      for (size_t i = 0; i < outs.size(); ++i) {
        const FetchOutcome& o = outs[i];
        const std::string key = o.market + ":" + o.ticker;
        auto prev_it = tried.find(key);
        json prev = prev_it == tried.end() ? json() : *prev_it;
        if (o.error) {
          ++res.failed;
          res.errors.push_back({{"market", o.market}, {"ticker", o.ticker}, {"error", *o.error}});
          conn.execute(LOG_SQL, {stamp, "HIST", o.ticker, "price-history", "fail", accounts::util::first_chars(*o.error, 300)});
          tried[key] = {{"ts", stamp}, {"ok", false}, {"from", checks::iso(batch[i].start)}};
        } else {
          const Points& pts = *o.points;
          // One statement for the whole series.
          std::string sql = "INSERT OR REPLACE INTO price_history(market, symbol, date, close, source) VALUES ";
          db::Params params;
          size_t done = 0;
          while (done < pts.size()) {
            // SQLite binds at most 32766 values per statement.
            size_t n = std::min<size_t>(pts.size() - done, 6000);
            std::string q = sql;
            params.clear();
            for (size_t j = 0; j < n; ++j) {
              q += j ? ",(?,?,?,?,?)" : "(?,?,?,?,?)";
              const auto& p = pts[done + j];
              params.insert(params.end(), {o.market, o.ticker, p.first, p.second, *o.source});
            }
            conn.execute(q, params);
            done += n;
          }
          ++res.ok;
          res.points += static_cast<int64_t>(pts.size());
          conn.execute(LOG_SQL, {stamp, "HIST", o.ticker, *o.source, "ok", std::to_string(pts.size()) + " days"});
          tried[key] = answered(prev.is_null() ? nullptr : &prev, stamp, batch[i].start, pts, today);
        }
        if (o.market == "FN" || o.market == "PF")
          if (auto n = names.find(o.ticker); n != names.end()) funds[o.ticker] = n->second;
      }
      json kept = json::object();
      for (const auto& [k, v] : tried.items())
        if (keys.count(k)) kept[k] = v;
      db::set_setting(conn, "ph_tried", kept.dump());
      if (!funds.empty()) prices::keep_fund_names(conn, funds);
      conn.commit();
    } catch (...) {
      conn.rollback();
      throw;
    }
    if (progress) progress(static_cast<int>(std::min<size_t>(at + CHUNK, entries.size())), total);
  }

  if (!rebase(conn, today).empty()) {
    BackfillResult more = one_pass(conn, force, now, nullptr, markets);
    res.ok += more.ok;
    res.failed += more.failed;
    res.points += more.points;
    for (auto& e : more.errors) res.errors.push_back(e);
  }
  return res;
}

}  // namespace

FetchOutcome _fetch(const PlanEntry& job) {
  const std::string limit = checks::iso(add_days(job.start, 2 * SLACK_DAYS));
  std::vector<std::string> errors;
  std::optional<std::pair<std::string, Points>> best;
  std::string best_first;
  for (auto& [name, fetch] : chain_of(job.market, job.ticker, checks::iso(job.start))) {
    Points pts;
    try {
      pts = fetch();
    } catch (const std::exception& e) {
      // Only ordinary failures; the job queue's signals pass on.
      errors.push_back(name + ": " + e.what());
      continue;
    }
    if (pts.empty()) continue;
    std::string first = first_day(pts);
    if (!best || first < best_first) {
      best.emplace(name, std::move(pts));
      best_first = first;
    }
    if (best_first <= limit) break;
  }
  if (best) return {job.market, job.ticker, best->first, std::move(best->second), std::nullopt};
  std::string err;
  for (const auto& e : errors) err += (err.empty() ? "" : "; ") + e;
  if (errors.empty()) err = i18n::t("no source");
  return {job.market, job.ticker, std::nullopt, std::nullopt, err};
}

json BackfillResult::to_json() const {
  return {{"ok", ok}, {"failed", failed}, {"points", points}, {"errors", errors}};
}

BackfillResult backfill(db::Conn& conn, bool force, std::optional<Now> now, const Progress& progress,
                        const std::optional<std::vector<std::string>>& markets) {
  if (sample::on()) return {};
  const Now at = now ? *now : _now();
  // A source that cannot be reached is asked once, not once per series.
  providers::Pass pass;
  sync_trade_prices(conn);
  benchmarks::prepare(conn);
  return one_pass(conn, force, at, progress, markets);
}

namespace detail {
void set_chain(ChainFn fn) {
  std::lock_guard<std::mutex> g(chain_mu);
  chain_hook = std::move(fn);
}
}  // namespace detail

}  // namespace history
