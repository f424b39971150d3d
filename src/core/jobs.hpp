// Background jobs: the named jobs asked for and the pause around a restore.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace jobs {

// Signals from the job runner to a running job. They share no root with
// std::exception, so code that turns ordinary failures into text lets them
// pass untouched.
struct Signal {
  virtual ~Signal() = default;
};
// A restore asked the running job to stop.
struct Stopped : Signal {};
// The job's time slice is used up; it runs again later.
struct Later : Signal {};

// Asks for the named jobs to run soon. Returns at once; any thread.
void request(const std::vector<std::string>& names);
// Marks background work paused; true once no job is running (within `timeout` s).
bool pause(double timeout);
// Clears the pause and queues the jobs held back during it.
void resume();
// The names waiting to run (queued, not held back).
std::set<std::string> pending();
bool paused();
// True while job `name` waits in the queue or runs.
bool active(const std::string& name);
// The steady clock's reading (seconds) when the price job last finished a
// refresh; minus infinity before any.
double last_refresh();
// Notes that the price job finished a refresh now.
void refreshed();

}  // namespace jobs
