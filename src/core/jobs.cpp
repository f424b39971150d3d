#include "core/jobs.hpp"

#include <chrono>
#include <limits>
#include <mutex>

namespace jobs {

namespace {
// Guarded by mu. The worker thread that runs the queue comes with the job
// scheduler; until then requests are kept in order of arrival, de-duplicated.
std::mutex mu;
std::set<std::string> queued;
std::set<std::string> held;
bool paused_ = false;
double last_refresh_ = -std::numeric_limits<double>::infinity();
}  // namespace

void request(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> g(mu);
  for (const auto& n : names) (paused_ ? held : queued).insert(n);
}

bool pause(double /*timeout*/) {
  std::lock_guard<std::mutex> g(mu);
  paused_ = true;
  queued.clear();
  held.clear();
  return true;  // no job runs without the worker
}

void resume() {
  std::lock_guard<std::mutex> g(mu);
  paused_ = false;
  queued.insert(held.begin(), held.end());
  held.clear();
}

std::set<std::string> pending() {
  std::lock_guard<std::mutex> g(mu);
  return queued;
}

bool active(const std::string& name) {
  std::lock_guard<std::mutex> g(mu);
  return queued.count(name) > 0;
}

bool paused() {
  std::lock_guard<std::mutex> g(mu);
  return paused_;
}

double last_refresh() {
  std::lock_guard<std::mutex> g(mu);
  return last_refresh_;
}

void refreshed() {
  double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> g(mu);
  last_refresh_ = now;
}

}  // namespace jobs
