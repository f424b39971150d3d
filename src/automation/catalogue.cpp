#include "automation/catalogue.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "automation/automation.hpp"
#include "explore/explore.hpp"
#include "history/rebuild.hpp"
#include "ledger/accounts.hpp"
#include "markets/divs.hpp"
#include "markets/history.hpp"
#include "markets/sectors.hpp"
#include "prices/prices.hpp"
#include "text/i18n.hpp"

namespace jobs {

namespace {

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string counts_text(int ok, int failed) {
  return i18n::t("{ok} updated, {failed} failed", {{"ok", ok}, {"failed", failed}});
}

std::string backfill_text(const history::BackfillResult& r) {
  return counts_text(r.ok, r.failed) + detail::errors_tail(r.errors);
}

std::string refresh_all(db::Conn& conn) {
  db::json r = prices::refresh(conn);
  refreshed();
  return i18n::t("{v1} updated, {failed} failed",
                 {{"v1", r["counts"].value("ok", 0)}, {"failed", r["counts"].value("failed", 0)}});
}

std::string prices_missing(db::Conn& conn) {
  db::json m = prices::missing(conn);
  if (m.is_object() && m.value("all", false) == true) {
    // Rates themselves are missing: a full refresh, which is not the timed one.
    db::json r = prices::refresh(conn);
    return std::to_string(r["counts"].value("ok", 0)) + " updated";
  }
  const double now = wall_now();
  db::json only = detail::retry_only(m, tried(), now);
  if (only.empty()) return i18n::t("nothing to update");
  db::json r = prices::refresh(conn, only);
  return detail::priced_text(r["results"], only, now);
}

std::string history_job(db::Conn& conn, bool all) {
  // Followed instruments are topped up with the holdings' history.
  if (explore::queue_followed(conn) > 0) request({"explore"});
  if (!all && !history::due(conn)) return i18n::t("nothing to update");
  return backfill_text(history::backfill(conn, all, std::nullopt, progress));
}

// The dividend jobs: the daily one only when due, the new stocks only when
// there are some. A job in which every stock failed has failed.
std::string dividends_job(db::Conn& conn, const std::string& name) {
  std::optional<std::vector<divs::Pair>> only;
  if (name == "dividends" && !divs::refresh_due(conn)) return i18n::t("not due");
  if (name == "dividends_new") {
    only = divs::new_tickers(conn);
    if (only->empty()) return i18n::t("nothing to update");
  }
  divs::RefreshResult r = divs::refresh_history(conn, only, progress);
  if (r.failed > 0 && r.ok == 0 && r.none == 0)
    throw Failed(i18n::t("No dividend source answered for {n} stocks", {{"n", r.failed}}));
  return i18n::t("{n} stocks looked at", {{"n", r.ok + r.none}});
}

// The result map as "label value, label value"; a run where every list
// failed is a failed job.
std::string catalog_job(db::Conn& conn) {
  db::json r = explore::refresh_catalog(conn, progress);
  std::string text;
  bool all_failed = !r.empty();
  for (const auto& [k, v] : r.items()) {
    std::string val = v.is_string() ? v.get<std::string>() : db::json_text(v);
    if (val.rfind("failed", 0) != 0) all_failed = false;
    text += (text.empty() ? "" : ", ") + k + " " + val;
  }
  if (all_failed) throw Failed(text);
  return text;
}

std::string dispatch(const std::string& name, db::Conn& conn) {
  if (name == "rates_history") {
    history::BackfillResult r =
        history::backfill(conn, false, std::nullopt, progress, std::vector<std::string>{"FX", "MOZ"});
    accounts::reprice_ounces(conn);
    return backfill_text(r);
  }
  if (name == "prices" || name == "prices_due") {
    if (name == "prices_due" && !automation::refresh_due(conn)) return i18n::t("not due");
    return refresh_all(conn);
  }
  if (name == "prices_missing") return prices_missing(conn);
  if (name == "history" || name == "history_all") return history_job(conn, name == "history_all");
  if (name == "rebuild" || name == "rebuild_first")
    return rebuild::ensure(conn) ? "rebuilt" : i18n::t("up to date");
  if (name == "dividends" || name == "dividends_all" || name == "dividends_new") return dividends_job(conn, name);
  if (name == "sectors" || name == "us_sectors") return sectors::run_sectors(conn, name, progress);
  if (name == "catalog") return catalog_job(conn);
  if (name == "explore") {
    db::json r = explore::run_queue(conn, progress);
    int ok = r.value("ok", 0), failed = r.value("failed", 0);
    if (ok == 0 && failed == 0) return i18n::t("nothing to update");
    return counts_text(ok, failed) + detail::errors_tail(r["errors"]);
  }
  // Coins, server tables, investors,
  // insiders, splits, the cloud backup and sync have
  // no module in this build, so there is nothing for them to fetch.
  if (known(name)) return i18n::t("nothing to update");
  throw std::runtime_error(i18n::t("unknown job") + " " + name);
}

}  // namespace

std::string run(const std::string& name, db::Conn* conn) {
  std::optional<db::Conn> own;
  db::Conn& c = conn ? *conn : own.emplace(db::connect());
  prices::apply_server(c);
  return dispatch(name, c);
}

namespace detail {

db::json retry_only(const db::json& missing, const Tried& tried, double now) {
  db::json only = db::json::object();
  if (!missing.is_object()) return only;
  for (const auto& [market, symbols] : missing.items()) {
    if (!symbols.is_array()) continue;
    db::json keep = db::json::array();
    for (const auto& s : symbols) {
      if (!s.is_string()) continue;
      auto it = tried.find({market, s.get<std::string>()});
      double at = it == tried.end() ? 0 : it->second;
      if (now - at > RETRY_MISSING) keep.push_back(s);
    }
    if (!keep.empty()) only[market] = keep;
  }
  return only;
}

std::string priced_text(const db::json& results, const db::json& only, double now) {
  int n = 0;
  for (const auto& r : results) {
    if (r.value("status", "") == "failed")
      note_tried(r.value("group", ""), r.value("symbol", ""), now);
    else
      ++n;
  }
  int tot = 0;
  for (const auto& [market, symbols] : only.items()) tot += static_cast<int>(symbols.size());
  std::string text = i18n::t("{v1} of {tot} holdings priced", {{"v1", n}, {"tot", tot}});
  if (n != tot) text += i18n::t("; the source did not answer, the last price is kept");
  return text;
}

std::string errors_tail(const db::json& errors) {
  if (!errors.is_array() || errors.empty()) return "";
  std::string names;
  for (size_t i = 0; i < errors.size() && i < 5; ++i) {
    if (i) names += ", ";
    names += errors[i].value("ticker", "");
  }
  return " " + i18n::t("({v1}{v2}; see Settings → Prices and sources)",
                       {{"v1", names}, {"v2", errors.size() > 5 ? "…" : ""}});
}

}  // namespace detail

}  // namespace jobs
