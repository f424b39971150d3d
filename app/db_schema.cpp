// Preparation of a database file: schema, migrations and repairs.
#include "db.hpp"

namespace db {

void prepare(Conn& conn) {
  int fmt = static_cast<int>(conn.scalar("PRAGMA user_version").get<int64_t>());
  if (fmt > DB_VERSION) throw NewerDatabase(newer_message(fmt));
  conn.scalar(std::string("PRAGMA journal_mode=") + JOURNAL);
  conn.executescript(
      "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE IF NOT EXISTS ledger_rev(n INTEGER);");
  if (!conn.one("SELECT 1 FROM ledger_rev")) conn.execute("INSERT INTO ledger_rev VALUES(0)");
  conn.commit();
  conn.executescript("PRAGMA user_version=" + std::to_string(DB_VERSION));
}

}  // namespace db
