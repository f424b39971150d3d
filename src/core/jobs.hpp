// Background jobs: one worker thread runs the named jobs one at a time from a
// de-duplicated queue, most urgent first, with a label, progress and a last
// result per job for the page. What a name does is the job catalogue's; it is
// handed to the queue with set_runner, since it calls modules above core.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace jobs {

// Signals from the queue to a running job. They share no root with
// std::exception, so code that turns ordinary failures into text lets them
// pass untouched, and job code never catches them wholesale.
struct Signal {
  virtual ~Signal() = default;
};
// A restore (or the program's end) asked the running job to stop.
struct Stopped : Signal {};
// The job's time slice is used up; it runs again later.
struct Later : Signal {};
// The job asked a server and must run again once the answer is in.
struct Waiting : Signal {};

// A job that ran but got nothing back; its text is shown as a failed result.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Job {
  const char* name;
  const char* label;  // English; translated when the job starts
  bool sample;        // accepted while the sample portfolio is shown
};
// Every job name, most urgent first.
extern const std::vector<Job> ORDER;
// True for a name in ORDER.
bool known(std::string_view name);
// What follow_up asks for.
extern const std::vector<std::string> FOLLOW_UP;

// Runs one job on the calling thread and gives its result text.
using Runner = std::function<std::string(const std::string& name)>;
// Hands the queue its catalogue. Until one is set no worker starts and asked
// jobs only wait. Pass nullptr to take it back (stops the worker first).
void set_runner(Runner run);

// Asks for the named jobs to run soon. Returns at once; any thread, also from
// inside a running job. Names not in ORDER are dropped.
void request(const std::vector<std::string>& names);
// After a ledger change: the jobs the change can make necessary.
void follow_up();
// Pauses the queue for a restore: drops the waiting jobs, holds new requests
// and waits up to `timeout` s for the running job to stop at its next
// progress report. True once no job runs; the pause stays either way.
bool pause(double timeout = 20);
// Ends a pause and queues the jobs asked for during it.
void resume();
// The names waiting to run (queued, not held back).
std::set<std::string> pending();
bool paused();
// True while job `name` waits in the queue or runs.
bool active(const std::string& name);
// {busy, job, label, done, total, waiting, last}: the queue for the page.
db::json status();
// Runs the most urgent waiting job on the calling thread for about `seconds`
// (it is cut at its next progress report after that). True when a job was
// taken. For callers without the worker thread.
bool step(double seconds = 0.5);
// Waits until nothing runs or waits; false after `timeout` s.
bool drain(double timeout = 60);
// The progress reporter handed to long operations: may throw Stopped (pause
// or the program's end) or Later (time slice used up).
void progress(int done, int total);
// How many times `name` waited for a server answer since it last finished.
int waits(const std::string& name);
// Ends the worker thread and joins it: the running job stops at its next
// progress report. Requests keep queueing; a later one starts a new worker.
void stop();

// The steady clock's reading (seconds) when the price job last finished a
// refresh; minus infinity before any. Any thread.
double last_refresh();
// Notes that the price job finished a refresh now.
void refreshed();

// Wall-clock seconds when a price lookup of (market, symbol) last failed in
// the job that prices new holdings. Any thread.
using Tried = std::map<std::pair<std::string, std::string>, double>;
Tried tried();
void note_tried(const std::string& market, const std::string& symbol, double at);
// Forgets them all (a restore replaced the data they were about).
void forget_tried();

namespace detail {
// Test hook: stops the worker, takes the runner back and forgets every
// waiting, held and finished job and the pause (and ends stepping by hand).
void reset();
// Test hook: while on, no worker starts and jobs run only through step(),
// so a test's slices never race a worker.
void by_hand(bool on);
}  // namespace detail

}  // namespace jobs
