// Net-worth history rebuild: what the ledger counter needs of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db.hpp"

namespace rebuild {

// Records `rev` as the ledger revision the stored points of `path` were built
// at, unless one is recorded already. Any thread.
void note_ledger_at(const std::string& path, int64_t rev);
// The revision recorded for `path`, if any.
std::optional<int64_t> ledger_at(const std::string& path);
// Sets the record after a rebuild.
void set_ledger_at(const std::string& path, int64_t rev);
// True while a ledger change of the open file waits for the history rebuild.
bool stale(db::Conn& conn);
// Brings the stored history up to date with the ledger; true when the stored
// points changed. For the background job only.
bool ensure(db::Conn& conn);

}  // namespace rebuild
