#include "cloud/devsync.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/exporter.hpp"
#include "cloud/syncmap.hpp"

namespace devsync {

namespace {

const syncmap::Ref* ref_of(std::string_view t, std::string_view c) {
  for (const auto& r : syncmap::REFS)
    if (r.table == t && r.column == c) return &r;
  return nullptr;
}

std::string when_part(std::string_view t, std::string_view r) {
  if (t == "settings") return " WHEN " + device_sql(r);
  if (t == "quotes") {
    std::string k = key_sql(t, r);
    return " WHEN (" + std::string(r) +
           ".manual=1 OR EXISTS(SELECT 1 FROM sync_rows WHERE tbl='quotes' AND key=" + k +
           " AND deleted=0))";
  }
  return "";
}

// Trailing semicolons off, for comparing a statement with its stored text.
std::string_view no_semis(std::string_view s) {
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string device_sql(std::string_view r) {
  std::set<std::string_view> names(exporter::IDENTITY.begin(), exporter::IDENTITY.end());
  names.insert(syncmap::DEVICE_SETTINGS.begin(), syncmap::DEVICE_SETTINGS.end());
  std::string list;
  for (auto n : names) {  // std::set orders by byte, which is code point order in UTF-8
    if (!list.empty()) list += ',';
    list += '\'';
    list += n;
    list += '\'';
  }
  std::string terms;
  for (auto p : syncmap::DEVICE_PREFIXES) {
    if (!terms.empty()) terms += " AND ";
    terms += "substr(" + std::string(r) + ".key,1," + std::to_string(p.size()) + ")<>'" +
             std::string(p) + "'";
  }
  return std::string(r) + ".key NOT IN (" + list + ") AND " + terms;
}

std::string key_sql(std::string_view t, std::string_view r) {
  const syncmap::Keyed* k = nullptr;
  for (const auto& e : syncmap::KEYED)
    if (e.table == t) k = &e;
  if (!k) throw std::invalid_argument("not a keyed table: " + std::string(t));
  std::string R(r);
  std::string out = "json_array(";
  bool first = true;
  for (auto c : k->cols) {
    if (c.empty()) break;
    if (!first) out += ',';
    first = false;
    if (const auto* ref = ref_of(t, c)) {
      out += "(SELECT uid FROM " + std::string(ref->target) + " WHERE id=" + R + "." +
             std::string(c) + ")";
    } else if (t == "label_links" && c == "ref") {
      out += "CASE WHEN substr(" + R + ".ref,1,2)='a:' THEN 'a:'||(SELECT uid FROM balances WHERE " +
             "id=CAST(substr(" + R + ".ref,3) AS INTEGER)) ELSE " + R + ".ref END";
    } else {
      out += R + "." + std::string(c);
    }
  }
  return out + ")";
}

std::string triggers() {
  std::vector<std::string> lines;
  for (auto t : syncmap::UID) {
    std::string T(t);
    for (auto [suffix, event] : {std::pair{"_i", "INSERT"}, std::pair{"_u", "UPDATE"}})
      lines.push_back("CREATE TRIGGER IF NOT EXISTS sync_" + T + suffix + " AFTER " + event + " ON " +
                      T + " BEGIN INSERT INTO sync_outbox(tbl,rid,ms) VALUES('" + T +
                      "',NEW.rowid," + MS_SQL + "); END;");
    lines.push_back("CREATE TRIGGER IF NOT EXISTS sync_" + T + "_d AFTER DELETE ON " + T +
                    " WHEN OLD.uid IS NOT NULL BEGIN INSERT INTO sync_outbox(tbl,key,ms) VALUES('" +
                    T + "',OLD.uid," + MS_SQL + "); END;");
  }
  for (const auto& k : syncmap::KEYED) {
    std::string T(k.table);
    for (auto [letter, event, row] : {std::tuple{"i", "INSERT", "NEW"}, std::tuple{"u", "UPDATE", "NEW"},
                                      std::tuple{"d", "DELETE", "OLD"}})
      lines.push_back("CREATE TRIGGER IF NOT EXISTS sync_" + T + "_" + letter + " AFTER " + event +
                      " ON " + T + when_part(T, row) +
                      " BEGIN INSERT INTO sync_outbox(tbl,key,ms) VALUES('" + T + "'," +
                      key_sql(T, row) + "," + MS_SQL + "); END;");
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

bool on(db::Conn& conn) {
  return conn.one("SELECT 1 FROM sqlite_master WHERE type='trigger' AND name='sync_trades_i'")
      .has_value();
}

void settings_triggers(db::Conn& conn) {
  if (!on(conn)) return;
  // Wanted statements in their order, keyed by trigger name (the sixth word).
  std::vector<std::pair<std::string, std::string>> want;
  std::string all = triggers();
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t e = all.find('\n', pos);
    if (e == std::string::npos) e = all.size();
    std::string line = all.substr(pos, e - pos);
    pos = e + 1;
    if (line.find(" sync_settings_") == std::string::npos) continue;
    size_t a = 0;
    for (int w = 0; w < 5; ++w) a = line.find(' ', a) + 1;
    want.emplace_back(line.substr(a, line.find(' ', a) - a), line);
  }
  std::map<std::string, std::string> have;
  for (const auto& r : conn.all(
           "SELECT name, sql FROM sqlite_master WHERE type='trigger' AND name LIKE "
           "'sync^_settings^_%' ESCAPE '^'"))
    have[r.str("name")] = r.str("sql");
  for (const auto& [name, stmt] : want) {
    std::string wanted = stmt;
    const std::string ine = "IF NOT EXISTS ";
    if (size_t p = wanted.find(ine); p != std::string::npos) wanted.erase(p, ine.size());
    auto it = have.find(name);
    std::string stored = it == have.end() ? "" : it->second;
    if (no_semis(stored) == no_semis(wanted)) continue;
    if (it != have.end()) conn.execute("DROP TRIGGER " + name);
    conn.execute(stmt);
  }
}

std::string node(db::Conn& conn) {
  std::string n = db::get_setting(conn, "sync_node", "").value_or("");
  if (!n.empty()) return n;
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no secure random bytes");
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : b) {
    n += hex[c >> 4];
    n += hex[c & 15];
  }
  db::set_setting(conn, "sync_node", n);
  return n;
}

void strip(db::Conn& conn) {
  std::vector<std::string> names;
  for (const auto& r : conn.all("SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'sync^_%' ESCAPE '^'"))
    names.push_back(r.str("name"));
  // A trigger name comes from the file itself: quoted as an identifier.
  for (const auto& n : names) conn.execute("DROP TRIGGER IF EXISTS " + db::ident(n));
  for (const char* t : {"sync_outbox", "sync_rows", "sync_held"})
    if (conn.table_exists(t)) conn.execute(std::string("DELETE FROM ") + t);
  conn.execute("DELETE FROM settings WHERE key LIKE 'sync^_%' ESCAPE '^'");
}

void disable(db::Conn& conn) {
  std::optional<std::string> key = db::get_setting(conn, "sync_key");
  std::optional<std::string> node = db::get_setting(conn, "sync_node");
  try {
    // The first delete opens the transaction that the trigger drops join.
    conn.execute("DELETE FROM settings WHERE key LIKE 'sync^_%' ESCAPE '^'");
    strip(conn);
    if (key && !key->empty()) db::set_setting(conn, "sync_key", *key);
    if (node && !node->empty()) db::set_setting(conn, "sync_node", *node);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace devsync
