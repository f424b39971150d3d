#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "fakes/wait.hpp"
#include "core/jobs.hpp"
#include "core/lifecycle.hpp"
#include "text/i18n.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::eventually;

// A request held inside the gate on its own thread until released.
class Inside {
 public:
  Inside() {
    t_ = std::thread([this] {
      ok_ = lifecycle::enter();
      in_.count_down();
      out_.wait();
      if (ok_) lifecycle::leave();
    });
    in_.wait();
  }
  ~Inside() {
    release();
    t_.join();
  }
  bool entered() const { return ok_; }
  void release() {
    if (!released_) out_.count_down();
    released_ = true;
  }

 private:
  std::latch in_{1}, out_{1};
  std::atomic<bool> ok_{false};
  bool released_ = false;
  std::thread t_;
};

class Gate : public ::testing::Test {
 protected:
  void TearDown() override { lifecycle::WAIT = 20.0; }
};

TEST_F(Gate, IdleAnswers) {
  // Before any request ever left, and with none inside: quiet at once.
  lifecycle::detail::forget_last_leave();
  EXPECT_TRUE(lifecycle::idle(0.4, 0.0));
  {
    Inside req;
    EXPECT_FALSE(lifecycle::idle(0.0, 0.0));
    EXPECT_FALSE(lifecycle::idle(0.0, 0.05));
  }
  EXPECT_TRUE(lifecycle::idle(0.0, 0.0));
  EXPECT_FALSE(lifecycle::idle(3600.0, 0.0));  // one just left
}

TEST_F(Gate, RestoreFromARequestWaitsForTheOthersThenTurnsNewOnesAway) {
  auto other = std::make_unique<Inside>();
  ASSERT_TRUE(other->entered());
  std::atomic<bool> held{false};
  std::latch body_done(1);
  std::thread restore([&] {
    ASSERT_TRUE(lifecycle::enter());  // the restore's own request
    {
      lifecycle::exclusive ex;
      held = true;
      EXPECT_TRUE(jobs::paused());
      body_done.wait();
    }
    lifecycle::leave();
  });
  ASSERT_TRUE(eventually([] { return lifecycle::restoring(); }));
  // Waiting for the request inside: new requests are already turned away.
  EXPECT_FALSE(held.load());
  EXPECT_FALSE(lifecycle::enter());
  other->release();  // the request inside finishes normally
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  EXPECT_FALSE(lifecycle::enter());
  body_done.count_down();
  restore.join();
  other.reset();
  EXPECT_FALSE(lifecycle::restoring());
  EXPECT_FALSE(jobs::paused());
  ASSERT_TRUE(lifecycle::enter());
  lifecycle::leave();
}

TEST_F(Gate, RestoreOutsideARequestWaitsForEveryRequest) {
  lifecycle::WAIT = 0.05;
  // This thread entered: it is the restore's own request, so it goes ahead.
  ASSERT_TRUE(lifecycle::enter());
  { lifecycle::exclusive ex; }
  lifecycle::leave();
  // From a thread that never entered, the same request inside blocks it.
  Inside req;
  std::thread([] { EXPECT_THROW(lifecycle::exclusive ex, lifecycle::Busy); }).join();
}

TEST_F(Gate, SecondRestoreIsBusyAtOnce) {
  lifecycle::exclusive ex;
  std::thread([] {
    i18n::use("en");  // the message is in the thread's language
    try {
      lifecycle::exclusive again;
      ADD_FAILURE() << "second restore entered";
    } catch (const lifecycle::Busy& e) {
      EXPECT_STREQ(e.what(), "A restore is already in progress");
      EXPECT_EQ(e.status(), 503);
      EXPECT_EQ(e.code(), "restore_in_progress");
    }
  }).join();
  EXPECT_TRUE(lifecycle::restoring());
}

TEST_F(Gate, GivingUpOnRequestsStillInsideReopensTheGate) {
  lifecycle::WAIT = 0.05;
  Inside req;
  try {
    lifecycle::exclusive ex;
    ADD_FAILURE() << "restore entered with a request inside";
  } catch (const lifecycle::Busy& e) {
    EXPECT_STREQ(e.what(),
                 "Vorn is still finishing other requests. Nothing was restored; try again in a "
                 "moment.");
  }
  EXPECT_FALSE(lifecycle::restoring());
  EXPECT_FALSE(jobs::paused());  // background work was not touched
  ASSERT_TRUE(lifecycle::enter());
  lifecycle::leave();
}

TEST_F(Gate, FailingRestoreResumesJobsAndOpensTheGate) {
  EXPECT_THROW(
      {
        lifecycle::exclusive ex;
        jobs::request({"prices"});  // asked for during the pause: held back
        EXPECT_TRUE(jobs::pending().empty());
        throw std::runtime_error("restore failed");
      },
      std::runtime_error);
  EXPECT_FALSE(lifecycle::restoring());
  EXPECT_FALSE(jobs::paused());
  EXPECT_TRUE(jobs::pending().count("prices"));
  ASSERT_TRUE(lifecycle::enter());
  lifecycle::leave();
}

TEST_F(Gate, IdleWakesWhenTheLastRequestLeaves) {
  Inside req;
  auto quiet = std::async(std::launch::async, [] { return lifecycle::idle(0.0, 30.0); });
  req.release();
  ASSERT_EQ(quiet.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(quiet.get());
}

}  // namespace
