// The job "catalog": the lists of every instrument, from the price server or,
// without it, from the public lists, stored in symbols and fund_names.
#include <algorithm>
#include <map>

#include "explore/explore.hpp"
#include "markets/history.hpp"
#include "prices/guest.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "prices/sources.hpp"
#include "text/i18n.hpp"

namespace explore {

namespace {

struct ListRow {
  std::string market, code;
  json name, kind, exchange;
};

std::string later(int minutes) {
  return history::stamp_text(history::_now() + std::chrono::minutes(minutes));
}

std::string cut(const std::string& s, size_t n) { return i18n::head(s, n); }

json str_or_null(const json& v) {
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v;
  return nullptr;
}

// One row upserted: a server row takes source "server", a list row keeps
// the stored source.
void upsert(db::Conn& conn, const ListRow& r, const std::string& now, bool server) {
  conn.execute(
      std::string("INSERT INTO symbols(market, symbol, name, source, updated, kind, exchange) VALUES(?,?,?,?,?,?,?) "
                  "ON CONFLICT(market, symbol) DO UPDATE SET name=COALESCE(excluded.name, name), "
                  "kind=excluded.kind, exchange=COALESCE(excluded.exchange, exchange), updated=excluded.updated") +
          (server ? ", source='server'" : ""),
      {r.market, r.code, r.name, server ? "server" : "list", now, r.kind, r.exchange});
}

void keep_fund_name(db::Conn& conn, const std::string& code, const json& name, const std::string& now) {
  if (!name.is_string() || name.get_ref<const std::string&>().empty()) return;
  conn.execute(
      "INSERT INTO fund_names(ticker, name, updated) VALUES(?,?,?) ON CONFLICT(ticker) DO UPDATE SET name=excluded.name",
      {code, name, now});
}

json from_server(db::Conn& conn) {
  prices::apply_server(conn);
  std::optional<std::string> etag = db::get_setting(conn, "catalog_etag");
  if (etag && etag->empty()) etag.reset();
  // "Not changed" is trusted only while the server's rows are still here:
  // after a restore or a clean-up the list is asked for whole.
  if (etag && !conn.one("SELECT 1 FROM symbols WHERE source='server' LIMIT 1")) etag.reset();
  auto [rows, tag] = providers::server_symbols(etag);
  const std::string now = checks::stamp();
  if (!rows) {
    db::set_setting(conn, "catalog_at", now);
    db::set_setting(conn, "catalog_retry", std::string());
    db::set_setting(conn, "catalog_errors", std::string("{}"));
    conn.commit();
    return json{{"server", "unchanged"}};
  }
  static const std::map<std::string, std::string> KIND_OF = {
      {"etf", "etf"}, {"stock", "stock"}, {"fund", "fund"}, {"bes fund", "fund"}, {"coin", "coin"}};
  std::vector<ListRow> kept;
  for (const auto& r : *rows) {
    std::string m = r.value("market", json("")).is_string() ? r.value("market", "") : "";
    std::string s = r.contains("symbol") && r["symbol"].is_string() ? r["symbol"].get<std::string>() : "";
    if (s.empty() || std::find(SERVER_MARKETS.begin(), SERVER_MARKETS.end(), m) == SERVER_MARKETS.end()) continue;
    json kind = nullptr;
    std::string k = r.contains("kind") && r["kind"].is_string() ? i18n::ascii_lower(r["kind"].get<std::string>()) : "";
    if (auto it = KIND_OF.find(k); it != KIND_OF.end()) kind = it->second;
    kept.push_back({m, s, str_or_null(r.value("name", json(nullptr))), kind, str_or_null(r.value("exchange", json(nullptr)))});
  }
  if (kept.size() < 100)
    throw providers::ProviderError(i18n::t("the catalog has only {rows} codes", {{"rows", kept.size()}}));
  std::set<Key> fresh;
  std::vector<std::string> order;
  std::map<std::string, int> got;
  for (const auto& r : kept) {
    upsert(conn, r, now, true);
    if (fresh.insert({r.market, r.code}).second) ++got[r.market];
    if (std::find(order.begin(), order.end(), r.market) == order.end()) order.push_back(r.market);
    if (r.market == "FN") keep_fund_name(conn, r.code, r.name, now);
  }
  for (const auto& [m, n] : got) {
    long long have = conn.scalar("SELECT COUNT(*) FROM symbols WHERE market=? AND source IN ('server','list')", {m})
                         .get<long long>();
    if (static_cast<long long>(n) * 2 < have) continue;
    std::vector<std::string> gone;
    conn.each("SELECT symbol FROM symbols WHERE market=? AND source IN ('server','list')", {m},
              [&, market = m](const db::Row& r) {
                if (!fresh.count({market, r.str("symbol")})) gone.push_back(r.str("symbol"));
              });
    for (const auto& s : gone) conn.execute("DELETE FROM symbols WHERE market=? AND symbol=?", {m, s});
  }
  db::set_setting(conn, "catalog_etag", tag.value_or(""));
  db::set_setting(conn, "catalog_at", now);
  db::set_setting(conn, "catalog_retry", std::string());
  db::set_setting(conn, "catalog_errors", std::string("{}"));
  conn.commit();
  forget_index();
  json out = json::object();
  std::map<std::string, int> rows_in;
  for (const auto& r : kept) ++rows_in[r.market];
  for (const auto& m : order) out["server " + m] = rows_in[m];
  return out;
}

std::vector<ListRow> bist() {
  if (providers::MYNET_INFO.get().empty()) providers::mynet_bist();
  std::vector<ListRow> out;
  const std::string exch = i18n::t("Borsa İstanbul");
  for (const auto& [code, info] : providers::MYNET_INFO.get()) {
    json name = info.is_array() && !info.empty() ? info[0] : info.is_object() ? info.value("name", json(nullptr)) : json(nullptr);
    out.push_back({"TR", code, str_or_null(name), "stock", exch});
  }
  return out;
}

std::vector<ListRow> us() {
  std::vector<ListRow> out;
  for (const auto& [code, v] : providers::us_symbols().items()) {
    json name = v.is_array() && v.size() > 0 ? v[0] : json(nullptr);
    json kind = v.is_array() && v.size() > 1 ? v[1] : json(nullptr);
    json ex = v.is_array() && v.size() > 2 ? v[2] : json(nullptr);
    out.push_back({"US", code, str_or_null(name), kind, str_or_null(ex)});
  }
  return out;
}

std::vector<ListRow> tefas() {
  std::vector<ListRow> out;
  for (const auto& [code, name] : providers::tefas_funds().items()) out.push_back({"FN", code, str_or_null(name), "fund", nullptr});
  if (out.empty()) throw providers::NoData("tefas list: empty");
  return out;
}

}  // namespace

json refresh_catalog(db::Conn& conn, const std::function<void(int, int)>& progress) {
  prices::apply_server(conn);
  json out = json::object();
  json failed = json::object();
  if (!providers::server().url.empty() || guest::on(conn)) {
    try {
      return from_server(conn);
    } catch (const std::exception& e) {
      if (conn.in_transaction()) conn.rollback();
      failed["server"] = cut(providers::kind_name(e) + ": " + e.what(), 200);
      db::set_setting(conn, "catalog_retry", later(RETRY_MINUTES));
      db::set_setting(conn, "catalog_errors", db::json_text(failed));
      conn.commit();
      return json{{"server", "failed: " + cut(failed["server"].get<std::string>(), 80)}};
    }
  }
  const std::vector<std::pair<std::string, std::function<std::vector<ListRow>()>>> steps = {
      {"BIST", bist}, {"US", us}, {"TEFAS", tefas}};
  for (size_t i = 0; i < steps.size(); ++i) {
    if (progress) progress(static_cast<int>(i), 3);
    const auto& [label, fetch] = steps[i];
    std::vector<ListRow> rows;
    try {
      rows = fetch();
    } catch (const std::exception& e) {
      std::string kind = providers::kind_name(e);
      out[label] = "failed: " + kind;
      std::string text = e.what();
      failed[label] = text.empty() ? kind : cut(text, 200);
      continue;
    }
    const std::string now = checks::stamp();
    for (const auto& r : rows) {
      upsert(conn, r, now, false);
      if (label == "TEFAS") keep_fund_name(conn, r.code, r.name, now);
    }
    conn.commit();
    out[label] = rows.size();
  }
  const std::string now = checks::stamp();
  if (failed.contains("BIST") || failed.contains("US")) {
    db::set_setting(conn, "catalog_retry", later(RETRY_MINUTES));
  } else {
    db::set_setting(conn, "catalog_at", now);
    db::set_setting(conn, "catalog_retry", std::string());
  }
  db::set_setting(conn, "catalog_errors", db::json_text(failed));
  conn.commit();
  if (progress) progress(3, 3);
  forget_index();
  return out;
}

}  // namespace explore
