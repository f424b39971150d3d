#include "history/rebuild.hpp"

#include <openssl/sha.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "core/jobs.hpp"

namespace rebuild {

namespace {

// Guarded by mu: database path text -> ledger revision of the last check of
// its stored history, and -> the digest of the last check that found it
// current or rebuilt it.
std::mutex mu;
std::map<std::string, int64_t> ledger_at_;
std::map<std::string, std::string> checked_;

std::optional<std::string> checked(const std::string& key) {
  std::lock_guard<std::mutex> g(mu);
  auto it = checked_.find(key);
  if (it == checked_.end()) return std::nullopt;
  return it->second;
}

void set_checked(const std::string& key, std::string sig) {
  std::lock_guard<std::mutex> g(mu);
  checked_[key] = std::move(sig);
}

json row_list(const std::optional<db::Row>& r) {
  json out = json::array();
  if (r)
    for (size_t i = 0; i < r->size(); ++i) out.push_back((*r)[i]);
  return out;
}

// Every row of an ordered query, each as a list of its columns: a grouped
// list digested in a fixed order, so rows that come back in another order
// never move the digest.
json rows_list(db::Conn& conn, std::string_view sql) {
  json out = json::array();
  conn.each(sql, {}, [&](const db::Row& r) {
    json row = json::array();
    for (size_t i = 0; i < r.size(); ++i) row.push_back(r[i]);
    out.push_back(std::move(row));
  });
  return out;
}

constexpr double SAME = 0.001;
bool same(double a, double b) { return std::fabs(a - b) <= SAME; }

}  // namespace

void note_ledger_at(const std::string& path, int64_t rev) {
  std::lock_guard<std::mutex> g(mu);
  ledger_at_.emplace(path, rev);
}

std::optional<int64_t> ledger_at(const std::string& path) {
  std::lock_guard<std::mutex> g(mu);
  auto it = ledger_at_.find(path);
  if (it == ledger_at_.end()) return std::nullopt;
  return it->second;
}

void set_ledger_at(const std::string& path, int64_t rev) {
  std::lock_guard<std::mutex> g(mu);
  ledger_at_[path] = rev;
}

void forget_checked() {
  {
    std::lock_guard<std::mutex> g(mu);
    checked_.clear();
  }
  detail::forget_series();
}

std::string signature(db::Conn& conn) {
  auto q = [&](std::string_view sql) { return row_list(conn.one(sql)); };
  auto setting = [&](std::string_view key, const char* dflt) -> json {
    std::optional<std::string> v = db::get_setting(conn, key, dflt);
    return v ? json(*v) : json();
  };
  json items = json::array();
  items.push_back(q("SELECT COUNT(*), COALESCE(SUM(qty*price),0), COALESCE(SUM(id),0), MIN(date), MAX(date) "
                    "FROM trades"));
  items.push_back(q("SELECT COUNT(*), COALESCE(SUM(amount),0), COALESCE(SUM(id),0), MIN(date), MAX(date) "
                    "FROM account_tx"));
  // The counter moves with every stored close; a sum over millions of them cost more than the rebuild.
  items.push_back(detail::prices_rev(conn));
  items.push_back(q("SELECT COUNT(*), COALESCE(SUM(ratio),0) FROM corporate_actions"));
  items.push_back(q("SELECT COUNT(*) FROM snapshots WHERE source<>'ledger'"));
  items.push_back(setting("cash_follows", ""));
  items.push_back(setting("settle_accounts", ""));
  items.push_back(setting("cash_pay", ""));
  items.push_back(setting("sale_cash", "stay"));
  items.push_back(rows_list(conn, "SELECT id, grp FROM balances WHERE grp IS NOT NULL ORDER BY id"));
  items.push_back(q("SELECT COUNT(*), COALESCE(SUM(amount),0) FROM dividends"));
  items.push_back(q("SELECT COUNT(*), COALESCE(SUM(amount),0) FROM fees"));
  items.push_back(rows_list(conn, "SELECT ticker, currency, maturity, coupon_rate, frequency FROM bonds ORDER BY ticker"));
  items.push_back(rows_list(conn, "SELECT market, ticker, kind FROM instruments ORDER BY market, ticker"));
  items.push_back(db::ledger_rev(conn));
  items.push_back(checks::iso(checks::today()));
  // Every column of the terms, whichever the file has, row by row in order.
  items.push_back(rows_list(conn, "SELECT * FROM deposit_terms ORDER BY account_id"));
  items.push_back(setting("realestate_nw", ""));
  json etfs = json::array();
  std::shared_ptr<const calc::EtfSet> etf = calc::etfs_shared(conn);
  for (const auto& [m, t] : *etf) etfs.push_back(json::array({m, t}));
  items.push_back(std::move(etfs));

  std::string text = db::json_text(items);
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  char hex[2 * SHA_DIGEST_LENGTH + 1];
  for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return std::string(hex, 2 * SHA_DIGEST_LENGTH);
}

bool ensure(db::Conn& conn) {
  const std::string sig = signature(conn);
  const std::string key = db::DB_PATH.string();
  const int64_t rev = db::ledger_rev(conn);
  if (checked(key) == sig) {
    set_ledger_at(key, rev);
    return false;
  }
  int64_t changed = rebuild(conn);
  set_checked(key, changed ? signature(conn) : sig);
  set_ledger_at(key, rev);
  return changed != 0;
}

namespace {

// Whether the stored ledger points hold these points to within SAME, bucket
// by bucket: then nothing is written.
bool stored_current(db::Conn& conn, const std::vector<BucketPoint>& pts) {
  std::map<std::string, double> stored;
  conn.each("SELECT date, total_try FROM snapshots WHERE source='ledger'", {},
            [&](const db::Row& r) { stored[r.str("date")] = r.num("total_try"); });
  bool current = stored.size() == pts.size();
  for (size_t i = 0; current && i < pts.size(); ++i) {
    auto it = stored.find(pts[i].day);
    current = it != stored.end() && same(pts[i].total(), it->second);
  }
  if (current && !pts.empty()) {
    std::map<std::string, std::map<std::string, double>> buckets;
    conn.each("SELECT s.date, b.bucket, b.value_try FROM snapshot_buckets b JOIN snapshots s ON s.date=b.date AND "
              "s.source='ledger'",
              {}, [&](const db::Row& r) { buckets[r.str("date")][r.str("bucket")] = r.num("value_try"); });
    static const std::map<std::string, double> no_buckets;
    for (size_t i = 0; current && i < pts.size(); ++i) {
      auto it = buckets.find(pts[i].day);
      const auto& old = it == buckets.end() ? no_buckets : it->second;
      size_t old_set = 0;
      for (const auto& [name, v] : old) old_set += v != 0.0;
      size_t new_set = 0;
      for (size_t b = 0; current && b < BUCKETS.size(); ++b) {
        if (pts[i].val[b] == 0.0) continue;
        ++new_set;
        auto o = old.find(std::string(BUCKETS[b]));
        current = o != old.end() && o->second != 0.0 && same(pts[i].val[b], o->second);
      }
      current = current && new_set == old_set;
    }
  }
  return current;
}

// The stored rows of one ledger point, as write_points writes them.
struct StoredRows {
  json snapshot;  // [total_try, total_usd, tr_stock_value, bist100]
  std::map<std::string, std::pair<json, json>> buckets;
};

bool rows_equal(const StoredRows& s, const BucketPoint& p) {
  const double total = p.total();
  if (s.snapshot != json::array({total, total / p.usd, p.val[0], nullptr})) return false;
  if (s.buckets.size() != BUCKETS.size()) return false;
  for (size_t b = 0; b < BUCKETS.size(); ++b) {
    auto it = s.buckets.find(std::string(BUCKETS[b]));
    if (it == s.buckets.end() || it->second.first != json(p.val[b]) || it->second.second != json(p.val[b] / p.usd))
      return false;
  }
  return true;
}

// Leaves the stored ledger points exactly as deleting them all and writing
// `pts` afresh would, but rewrites only the days whose rows differ: a change
// to a recent trade moves only the points after it.
void write_points(db::Conn& conn, const std::vector<BucketPoint>& pts) {
  std::map<std::string, StoredRows> stored;
  conn.each("SELECT date, total_try, total_usd, tr_stock_value, bist100 FROM snapshots WHERE source='ledger'", {},
            [&](const db::Row& r) {
              stored[r.str("date")].snapshot =
                  json::array({r["total_try"], r["total_usd"], r["tr_stock_value"], r["bist100"]});
            });
  conn.each("SELECT b.date, b.bucket, b.value_try, b.value_usd FROM snapshot_buckets b JOIN snapshots s ON "
            "s.date=b.date AND s.source='ledger'",
            {}, [&](const db::Row& r) {
              stored[r.str("date")].buckets[r.str("bucket")] = {r["value_try"], r["value_usd"]};
            });
  std::set<std::string> kept;
  for (const BucketPoint& p : pts) {
    auto it = stored.find(p.day);
    if (it != stored.end() && rows_equal(it->second, p)) kept.insert(p.day);
  }
  for (const auto& [day, rows] : stored) {
    if (kept.count(day)) continue;
    conn.execute("DELETE FROM snapshot_buckets WHERE date=?", {day});
    conn.execute("DELETE FROM snapshots WHERE date=? AND source='ledger'", {day});
  }
  for (const BucketPoint& p : pts) {
    if (kept.count(p.day)) continue;
    const double total = p.total();
    conn.execute("INSERT INTO snapshots VALUES(?,?,?,?,?,?)", {p.day, total, total / p.usd, p.val[0], nullptr, "ledger"});
    for (size_t b = 0; b < BUCKETS.size(); ++b)
      conn.execute("INSERT OR REPLACE INTO snapshot_buckets VALUES(?,?,?,?)",
                   {p.day, std::string(BUCKETS[b]), p.val[b], p.val[b] / p.usd});
  }
}

}  // namespace

int64_t rebuild(db::Conn& conn, std::optional<Day> today) {
  int64_t moved = db::set_aside_snapshots(conn);
  if (conn.in_transaction()) conn.commit();

  std::vector<BucketPoint> pts = points(conn, today);
  if (stored_current(conn, pts)) return moved;
  try {
    write_points(conn, pts);
    conn.commit();
  } catch (...) {
    if (conn.in_transaction()) conn.rollback();
    throw;
  }
  return pts.empty() ? 1 : int64_t(pts.size());
}

bool stale(db::Conn& conn) {
  std::optional<int64_t> seen = ledger_at(db::DB_PATH.string());
  if (!seen || *seen == db::ledger_rev(conn)) return false;
  return jobs::active("rebuild") || jobs::active("rebuild_first");
}

}  // namespace rebuild
