// Undo keys of the rows that the Ledger's removal and change routes hand to
// the page: POST /api/restore writes a row back only while its key is noted.
#pragma once

#include <string>

#include "http/server.hpp"

namespace server {

// The key of (kind, row, replaces): canonical JSON with sorted keys and whole
// floats written as integers, so a row read back from the page gives the
// same text. `replaces` naming the row itself counts as none.
std::string undo_key(const json& kind, const json& row, const json& replaces = nullptr);

// Notes the key in the undo store; called only after the change was committed.
void note_undo(const json& kind, const json& row, const json& replaces = nullptr);

}  // namespace server
