// The restore gate: every API request passes it, and a restore takes the
// program to itself through it (no request inside, background work paused).
#pragma once

#include <atomic>
#include <string>

#include "core/checks.hpp"

namespace lifecycle {

// A restore is running, or could not start because other work did not finish
// in time. Answered 503 "restore_in_progress"; the message is translated.
class Busy : public checks::Refusal {
 public:
  explicit Busy(const std::string& msg) : checks::Refusal(msg, 503, "restore_in_progress") {}
};

// Seconds the exclusive scope waits for requests to leave, and again for
// background work to stop (20; tests shorten it).
extern std::atomic<double> WAIT;

// True from the moment a restore begins to take the program until it gives
// up or ends. Never waits.
bool restoring();
// A request comes in: false while a restore has the program (the request is
// turned away, not counted, and must not call leave()).
bool enter();
// A request that entered is done: once per successful enter(), on the same
// thread, whatever its outcome.
void leave();
// True once no request is inside and none has left for `quiet` seconds;
// false when `limit` seconds pass first. For background work that should not
// compete with a page.
bool idle(double quiet = 0.4, double limit = 15.0);

// A restore's hold on the program. Entry turns new requests away, waits for
// those inside (all but the calling thread's own), then pauses background
// work; it throws Busy and changes nothing when it cannot. Exit resumes the
// jobs and opens the gate, also when the body throws.
class exclusive {
 public:
  exclusive();
  ~exclusive();
  exclusive(const exclusive&) = delete;
  exclusive& operator=(const exclusive&) = delete;
};

// Sets up the calling thread as a long-lived background thread: gives it
// `name` (15 characters at most) and leaves the stop signals to the main
// thread, whoever started this one.
void background_thread(const char* name);

namespace detail {
// Test hook: forgets when a request last left, as at the start of the process.
void forget_last_leave();
}  // namespace detail

}  // namespace lifecycle
