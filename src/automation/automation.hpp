// The scheduler: a thread that once a minute takes the weekly backup or packs
// an older one, and asks the job queue for the jobs that are due.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include "core/db.hpp"

namespace automation {

// Seconds from start to the first pass, and between the end of one pass and
// the start of the next.
inline constexpr double FIRST_WAIT = 5;
inline constexpr double PASS_WAIT = 60;

// Hands the job queue its catalogue and starts the scheduler thread. Once per
// process; a second call does nothing until stop().
void start();
// Stops and joins the scheduler thread, then the job worker (its running job
// stops at its next progress report). For the program's end.
void stop();

// One pass on the calling thread. Opens and closes its own connection; each
// step that writes commits its own work. Throws what a step threw, after
// closing the connection.
void tick();

// True when a timed price refresh is due at `now` (local time; the clock's
// when absent). An unreadable interval counts as the default 30 minutes, an
// unreadable last refresh time as none.
bool refresh_due(db::Conn& conn, std::optional<db::LocalTime> now = std::nullopt);
// True when the ledger holds a trade or an account.
bool has_data(db::Conn& conn);

namespace detail {
// What the scheduler loop waits and acts through, so tests can fake time.
struct Hooks {
  // Waits `seconds`; false when `stop` was asked for first.
  std::function<bool(double seconds, std::stop_token stop)> sleep;
  // True while a restore holds the program.
  std::function<bool()> restoring;
  // One pass.
  std::function<void()> pass;
};
// The loop: first wait, then forever a pass (unless restoring) and a wait.
// A pass that throws is logged under "scheduler" and the loop goes on.
void loop(const Hooks& hooks, std::stop_token stop);
}  // namespace detail

}  // namespace automation
