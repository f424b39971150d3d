// The job catalogue: what each background job name does. The queue and its
// worker live in core (core/jobs.hpp); automation::start hands them `run`.
#pragma once

#include <string>

#include "core/db.hpp"
#include "core/jobs.hpp"

namespace jobs {

// Seconds before a holding whose price lookup failed in "prices_missing" is
// asked for again.
inline constexpr double RETRY_MISSING = 600;

// Runs job `name` on the calling thread and gives its result text for the
// person. Uses `conn` when given (left open), else opens and closes its own.
// Throws Failed where the job ran but got nothing back, an error for a name
// it does not know, and lets every error of the called modules pass, the
// queue's signals among them.
std::string run(const std::string& name, db::Conn* conn = nullptr);

namespace detail {
// The holdings of `missing` ({market: [symbols]}) worth asking for at wall
// clock `now`: those not failed within RETRY_MISSING seconds; markets left
// empty are dropped.
db::json retry_only(const db::json& missing, const Tried& tried, double now);
// The result text of a partial refresh of `only`; notes its failures as
// tried at `now`.
std::string priced_text(const db::json& results, const db::json& only, double now);
// " (first five tickers…; see …)" for a list of error records, or "".
std::string errors_tail(const db::json& errors);
}  // namespace detail

}  // namespace jobs
