// What the entry form offers: account kinds, groups, currencies, US plan
// kinds and the accounts that exist.
#pragma once

#include "core/db.hpp"

namespace accounts {

// {groups, types, currencies, extra, us_plans, accounts}, every text in the
// language in use; the accounts by stored name in byte order, old fund kinds
// left out. Reads only.
db::json options(db::Conn& conn);

}  // namespace accounts
