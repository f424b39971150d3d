// US retirement plans: what the account model records for a plan's deposits.
#pragma once

#include <cstdint>
#include <string>

#include "db.hpp"

namespace usplan {

// Records who paid a Deposit into a US retirement plan (entry `tx_id` of
// account `account_id` on `date`), pre-tax or Roth, and its tax year, from
// the entry form `b`. Writes one row of us_contrib; does not commit.
void note_contrib(db::Conn& conn, int64_t tx_id, int64_t account_id, const db::json& b, const std::string& date);

}  // namespace usplan
