#include "cloud/syncmap.hpp"

#include <algorithm>
#include <vector>


namespace syncmap {

namespace {

std::string_view alert_table(std::string_view kind) {
  for (const auto& a : ALERT_REFS)
    if (a.kind == kind) return a.table;
  return {};
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string schema() {
  std::string out;
  for (auto t : UID) {
    std::string T(t);
    out += "CREATE UNIQUE INDEX IF NOT EXISTS uid_" + T + " ON " + T + "(uid);\n";
    out += "CREATE TRIGGER IF NOT EXISTS uid_" + T + "_i AFTER INSERT ON " + T +
           " WHEN NEW.uid IS NULL BEGIN UPDATE " + T + " SET uid=" + UID_SQL +
           " WHERE rowid=NEW.rowid; END;\n";
  }
  return out;
}

void fill(db::Conn& conn) {
  for (auto t : UID)
    conn.execute("UPDATE " + std::string(t) + " SET uid=" + UID_SQL + " WHERE uid IS NULL");
}

std::string alert_ref(db::Conn& conn, std::string_view kind, int64_t row_id) {
  std::string_view table = alert_table(kind);
  // The table name comes from ALERT_REFS only, never from the caller's text.
  auto row = conn.one("SELECT uid FROM " + std::string(table) + " WHERE id=?", {row_id});
  if (row && !row->str("uid").empty()) return row->str("uid");
  return std::to_string(row_id);
}

void alert_keys(db::Conn& conn) {
  std::vector<std::string> keys;
  for (const auto& r : conn.all("SELECT key FROM alert_dismissed")) keys.push_back(r.str("key"));
  for (const auto& key : keys) {
    size_t a = key.find(':');
    if (a == std::string::npos) continue;
    size_t b = key.find(':', a + 1);
    std::string kind = key.substr(0, a);
    std::string row = b == std::string::npos ? key.substr(a + 1) : key.substr(a + 1, b - a - 1);
    if (alert_table(kind).empty() || !all_digits(row)) continue;
    int64_t id;
    try {
      id = std::stoll(row);
    } catch (const std::out_of_range&) {
      continue;  // a number no row can have
    }
    std::string u = alert_ref(conn, kind, id);
    if (u == row) continue;
    std::string fresh = kind + ":" + u + (b == std::string::npos ? "" : key.substr(b));
    conn.execute("UPDATE OR REPLACE alert_dismissed SET key=? WHERE key=?", {fresh, key});
  }
}

}  // namespace syncmap
