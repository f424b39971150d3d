#include "core/lifecycle.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "text/i18n.hpp"
#include "core/jobs.hpp"

namespace lifecycle {

std::atomic<double> WAIT{20.0};

namespace {

using Clock = std::chrono::steady_clock;

// Guarded by mu; waiters sleep on cv. `restoring_` is written only under mu
// and read without it.
std::mutex mu;
std::condition_variable cv;
int active = 0;
std::atomic<bool> restoring_{false};
std::optional<Clock::time_point> last;  // when a request last left; none yet

// True between this thread's successful enter() and its leave().
thread_local bool inside = false;

std::chrono::duration<double> secs(double s) { return std::chrono::duration<double>(s); }

}  // namespace

bool restoring() { return restoring_.load(); }

bool enter() {
  std::lock_guard<std::mutex> g(mu);
  if (restoring_.load()) return false;
  ++active;
  inside = true;
  return true;
}

void leave() {
  {
    std::lock_guard<std::mutex> g(mu);
    --active;
    inside = false;
    last = Clock::now();
  }
  cv.notify_all();
}

void background_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

bool idle(double quiet, double limit) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(secs(limit));
  std::unique_lock<std::mutex> g(mu);
  for (;;) {
    auto now = Clock::now();
    // The quiet test comes first: when both hold the answer is true.
    if (active <= 0 && (!last || now - *last >= secs(quiet))) return true;
    if (now >= end) return false;
    // Never sleep longer than 0.1 s, so quiet is noticed as time passes.
    auto step = std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(secs(0.1)),
                                          end - now);
    cv.wait_for(g, step);
  }
}

exclusive::exclusive() {
  // The restore's own request is the one it does not wait for.
  const int own = inside ? 1 : 0;
  const auto wait = std::chrono::duration_cast<Clock::duration>(secs(WAIT.load()));
  {
    std::unique_lock<std::mutex> g(mu);
    if (restoring_.load()) throw Busy(i18n::t("A restore is already in progress"));
    restoring_ = true;
    if (!cv.wait_for(g, wait, [own] { return active <= own; })) {
      restoring_ = false;
      g.unlock();
      cv.notify_all();
      throw Busy(
          i18n::t("Vorn is still finishing other requests. Nothing was restored; try again in "
                  "a moment."));
    }
  }
  if (!jobs::pause(WAIT.load())) {
    jobs::resume();
    {
      std::lock_guard<std::mutex> g(mu);
      restoring_ = false;
    }
    cv.notify_all();
    throw Busy(
        i18n::t("Vorn is still getting prices in the background. Nothing was restored; try "
                "again in a moment."));
  }
}

exclusive::~exclusive() {
  jobs::resume();
  {
    std::lock_guard<std::mutex> g(mu);
    restoring_ = false;
  }
  cv.notify_all();
}

namespace detail {
void forget_last_leave() {
  std::lock_guard<std::mutex> g(mu);
  last.reset();
}
}  // namespace detail

}  // namespace lifecycle
