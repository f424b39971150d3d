// Labels on holdings and accounts: what the account model needs of them.
#pragma once

#include <cstdint>
#include <string>

#include "core/db.hpp"

namespace labels {

// Deletes every label link of the account ("a:" followed by its id), so a
// removed account takes its labels with it. Does not commit.
void forget_account(db::Conn& conn, int64_t account_id);

// The key a holdings row is labelled by: "a:" and the account id for an
// account, pension or balance row (its `id` when the account id is empty),
// else "h:" and the market, "/" and the ticker.
std::string ref_of(const db::json& row);

}  // namespace labels
