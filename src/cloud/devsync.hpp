// Device sync: the capture triggers that note changed rows in `sync_outbox`,
// and this device's node name. Named devsync, since sync() is the C library's.
#pragma once

#include <string>
#include <string_view>

#include "core/db.hpp"

namespace devsync {

// The database's current time in whole milliseconds since 1970-01-01 UTC, as SQL.
inline constexpr const char* MS_SQL = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";

// Every capture trigger statement, one a line, joined by line feeds: the
// uid tables' insert, update and delete triggers, then the keyed tables'.
std::string triggers();

// SQL condition that the settings key of row `r` ("NEW" or "OLD") travels.
std::string device_sql(std::string_view r);

// SQL of a keyed row's wire key from row `r` of table `t`: a JSON array of its
// key columns, with a column that holds another row's id turned into its uid.
std::string key_sql(std::string_view t, std::string_view r);

// True while capture is on: the trigger sync_trades_i exists.
bool on(db::Conn& conn);

// While capture is on, makes each settings trigger again whose stored text
// differs from what triggers() builds now. Does not commit.
void settings_triggers(db::Conn& conn);

// This device's node name (setting `sync_node`), made once from 8 random
// bytes as 16 lower-case hexadecimal characters. Does not commit.
std::string node(db::Conn& conn);

// Takes this device's sync state out of a copy that leaves it: the sync_
// triggers (not the uid_ ones), the rows of the three sync tables that exist,
// and every setting whose key begins "sync_". Runs in the caller's
// transaction; does not commit.
void strip(db::Conn& conn);

// Stops catching changes and forgets what was synced, keeping only the
// values of sync_key and sync_node. Commits its own transaction.
void disable(db::Conn& conn);

}  // namespace devsync
