// Labels on holdings and accounts: what the account model needs of them.
#pragma once

#include <cstdint>

#include "core/db.hpp"

namespace labels {

// Deletes every label link of the account ("a:" followed by its id), so a
// removed account takes its labels with it. Does not commit.
void forget_account(db::Conn& conn, int64_t account_id);

}  // namespace labels
