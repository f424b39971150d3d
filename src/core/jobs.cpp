#include "core/jobs.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/checks.hpp"
#include "core/errlog.hpp"
#include "core/lifecycle.hpp"
#include "core/sample.hpp"
#include "text/i18n.hpp"

namespace jobs {

const std::vector<Job> ORDER = {
    {"prices", i18n::N("Refreshing prices"), false},
    {"explore", i18n::N("Getting price history for Explore"), true},
    {"coins", i18n::N("Getting coin prices for Explore"), false},
    {"catalog", i18n::N("Updating the list of stocks and funds"), false},
    {"liststats", i18n::N("Getting returns for Explore's lists"), true},
    {"sectors", i18n::N("Getting the sector list"), true},
    {"us_sectors", i18n::N("Getting the sector list"), true},
    {"server_tables", i18n::N("Updating tax rates and fund lists"), true},
    {"investors", i18n::N("Getting famous investors' reports"), true},
    {"insiders", i18n::N("Getting insider trades for your US shares"), false},
    {"splits", i18n::N("Checking for stock splits"), false},
    {"prices_due", i18n::N("Refreshing prices"), false},
    {"prices_missing", i18n::N("Getting prices for new holdings"), false},
    {"rates_history", i18n::N("Getting past exchange rates"), false},
    {"rebuild_first", i18n::N("Building the history chart"), false},
    {"history", i18n::N("Getting price history"), false},
    {"history_all", i18n::N("Getting price history"), false},
    {"dividends", i18n::N("Getting dividend dates"), false},
    {"dividends_all", i18n::N("Getting dividend dates"), false},
    {"dividends_new", i18n::N("Getting dividend dates for new stocks"), false},
    {"rebuild", i18n::N("Rebuilding the history chart"), false},
    {"listfill", i18n::N("Getting fund returns for Explore"), false},
    {"cloud_backup", i18n::N("Backing up to the server"), false},
    {"sync", i18n::N("Syncing with your other devices"), false},
};

const std::vector<std::string> FOLLOW_UP = {"prices_missing", "rates_history", "rebuild_first",
                                            "history",        "dividends_new", "rebuild"};

namespace {

using Clock = std::chrono::steady_clock;

const Job* find(std::string_view name) {
  for (const Job& j : ORDER)
    if (name == j.name) return &j;
  return nullptr;
}

// The queue's state. Everything here is guarded by `mu`, which is never held
// while a job runs, while the worker waits or while the error log is written.
struct Queue {
  std::mutex mu;
  std::condition_variable_any wake_cv;
  bool wake = false;
  std::set<std::string> pending;
  std::set<std::string> held;  // asked for during a pause
  bool paused = false;
  bool busy = false;
  std::optional<std::string> job;
  std::optional<std::string> label;
  int done = 0;
  int total = 0;
  db::json last = db::json::object();  // name -> {at, ok, message}
  std::map<std::string, int> waits;
  Runner runner;
  std::jthread worker;
  bool worker_alive = false;
  // Test hook: jobs run only through step().
  bool by_hand = false;
  // Set while stop() winds the worker down: the running job stops at its
  // next progress report, on whichever thread reports.
  bool stopping = false;
};

Queue& q() {
  // Never destroyed: a job still winding down at exit must not find it gone.
  static Queue* queue = new Queue;
  return *queue;
}

std::atomic<double> last_refresh_{-std::numeric_limits<double>::infinity()};

// The end of the current time slice on the thread that runs it (step only).
thread_local std::optional<Clock::time_point> until;

void put_back(const std::string& name, bool waiting) {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  s.job.reset();
  s.pending.insert(name);
  if (waiting) ++s.waits[name];
}

// Runs the most urgent waiting job; false when none waits.
bool next() {
  Queue& s = q();
  std::string name;
  Runner run;
  {
    std::lock_guard<std::mutex> g(s.mu);
    const Job* pick = nullptr;
    for (const Job& j : ORDER)
      if (s.pending.count(j.name)) {
        pick = &j;
        break;
      }
    if (!pick || !s.runner) {
      s.busy = false;
      s.job.reset();
      s.label.reset();
      s.done = s.total = 0;
      return false;
    }
    name = pick->name;
    s.pending.erase(name);
    s.busy = true;
    s.job = name;
    // Kept as its key: each asker reads it in their own language.
    s.label = std::string(pick->label);
    s.done = s.total = 0;
    run = s.runner;
  }
  bool ok = true;
  std::string message;
  try {
    message = run(name);
  } catch (const Later&) {
    put_back(name, false);
    return true;
  } catch (const Waiting&) {
    put_back(name, true);
    return true;
  } catch (const Stopped&) {
    ok = false;
    message = i18n::t("stopped for a restore");
  } catch (const Failed& e) {
    ok = false;
    message = e.what();
  } catch (const std::exception&) {
    ok = false;
    std::string ref = errlog::record("background job " + name);
    message = i18n::t("failed (reference {v1}; Settings → Data has the error log)", {{"v1", ref}});
  }
  std::lock_guard<std::mutex> g(s.mu);
  s.waits.erase(name);
  s.job.reset();
  s.last[name] = db::json{{"at", checks::stamp()}, {"ok", ok}, {"message", message}};
  return true;
}

void loop(std::stop_token st) {
  lifecycle::background_thread("vorn-jobs");
  Queue& s = q();
  try {
    while (!st.stop_requested()) {
      {
        std::unique_lock<std::mutex> g(s.mu);
        s.wake_cv.wait_for(g, st, std::chrono::seconds(30), [&s] { return s.wake; });
        s.wake = false;
      }
      bool ran = false;
      while (!st.stop_requested()) {
        lifecycle::idle();
        if (st.stop_requested() || !next()) break;
        ran = true;
      }
      // The process's one heap is trimmed late (see app::keep_memory): the
      // pages a rebuild used go back once the queue is empty.
      if (ran) malloc_trim(0);
    }
  } catch (...) {
    // Only something that is neither an error nor a queue signal gets here
    // (next() handles those); it ends this worker, and the next request
    // starts a new one. A thread may not let it escape.
    errlog::record("background jobs");
  }
  std::lock_guard<std::mutex> g(s.mu);
  s.job.reset();
  s.worker_alive = false;
}

void ensure_thread() {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.runner || s.stopping || s.worker_alive || s.by_hand) return;
  // A worker that ended has nothing left to do but return.
  if (s.worker.joinable()) s.worker.join();
  s.worker_alive = true;
  s.worker = std::jthread(loop);
}

}  // namespace

bool known(std::string_view name) { return find(name) != nullptr; }

void set_runner(Runner run) {
  const bool taken_back = !run;
  Queue& s = q();
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.runner = std::move(run);
  }
  // Without a runner no new worker starts, so the stop holds.
  if (taken_back) stop();
}

void request(const std::vector<std::string>& names) {
  std::vector<std::string> keep;
  bool on = sample::on();
  for (const auto& n : names) {
    const Job* j = find(n);
    if (on && !(j && j->sample)) continue;
    keep.push_back(n);
  }
  if (on && keep.empty()) return;
  Queue& s = q();
  {
    std::lock_guard<std::mutex> g(s.mu);
    for (const auto& n : keep)
      if (find(n)) (s.paused ? s.held : s.pending).insert(n);
    if (s.paused) return;
    s.wake = true;
  }
  s.wake_cv.notify_all();
  ensure_thread();
}

void follow_up() { request(FOLLOW_UP); }

bool pause(double timeout) {
  Queue& s = q();
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.paused = true;
    s.pending.clear();
    s.held.clear();
  }
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  for (;;) {
    {
      std::lock_guard<std::mutex> g(s.mu);
      if (!s.job) return true;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void resume() {
  Queue& s = q();
  bool any = false;
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.paused = false;
    any = !s.held.empty();
    s.pending.insert(s.held.begin(), s.held.end());
    s.held.clear();
    if (any) s.wake = true;
  }
  if (!any) return;
  s.wake_cv.notify_all();
  ensure_thread();
}

std::set<std::string> pending() {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  return s.pending;
}

bool paused() {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  return s.paused;
}

bool active(const std::string& name) {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  return s.pending.count(name) > 0 || (s.busy && s.job == name);
}

db::json status() {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  db::json waiting = db::json::array();
  for (const Job& j : ORDER)
    if (s.pending.count(j.name)) waiting.push_back(j.name);
  auto opt = [](const std::optional<std::string>& v) { return v ? db::json(*v) : db::json(nullptr); };
  return db::json{{"busy", s.busy || !s.pending.empty()},
                  {"job", opt(s.job)},
                  {"label", s.label ? db::json(i18n::t(*s.label)) : db::json(nullptr)},
                  {"done", s.done},
                  {"total", s.total},
                  {"waiting", waiting},
                  {"last", s.last}};
}

bool step(double seconds) {
  until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  struct Clear {
    ~Clear() { until.reset(); }
  } clear;
  return next();
}

bool drain(double timeout) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  for (;;) {
    if (!status()["busy"].get<bool>()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void progress(int done, int total) {
  {
    Queue& s = q();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.paused || s.stopping) throw Stopped{};
    s.done = done;
    s.total = total;
  }
  // A report of no progress never ends a slice, so every slice moves on.
  if (done != 0 && until && Clock::now() > *until) throw Later{};
}

int waits(const std::string& name) {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.waits.find(name);
  return it == s.waits.end() ? 0 : it->second;
}

void stop() {
  Queue& s = q();
  std::jthread worker;
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.stopping = true;
    worker = std::move(s.worker);
    // jthread's stop request wakes the worker's wait.
    worker.request_stop();
  }
  if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> g(s.mu);
  s.stopping = false;
  s.worker_alive = false;
}

double last_refresh() { return last_refresh_.load(); }

void refreshed() {
  last_refresh_.store(std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
}

namespace {
// Guarded by tried_mu.
std::mutex tried_mu;
Tried tried_;
}  // namespace

Tried tried() {
  std::lock_guard<std::mutex> g(tried_mu);
  return tried_;
}

void note_tried(const std::string& market, const std::string& symbol, double at) {
  std::lock_guard<std::mutex> g(tried_mu);
  tried_[{market, symbol}] = at;
}

void forget_tried() {
  std::lock_guard<std::mutex> g(tried_mu);
  tried_.clear();
}

namespace detail {

void reset() {
  set_runner(nullptr);
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  s.wake = false;
  s.pending.clear();
  s.held.clear();
  s.paused = false;
  s.busy = false;
  s.job.reset();
  s.label.reset();
  s.done = s.total = 0;
  s.last = db::json::object();
  s.waits.clear();
  s.by_hand = false;
  forget_tried();
}

void by_hand(bool on) {
  Queue& s = q();
  std::lock_guard<std::mutex> g(s.mu);
  s.by_hand = on;
}

}  // namespace detail

}  // namespace jobs
