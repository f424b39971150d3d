// How the returns value a private pension plan on a past day.
#pragma once

#include "history/returns.hpp"

namespace returns {

// The plan's own day function (own savings plus the state contribution); the
// path that points() and outside_openings() take when given none.
PlanValue plan_value(db::Conn& conn, int64_t account_id);

}  // namespace returns
