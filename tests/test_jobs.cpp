// The job queue: order of urgency, de-duplication, results, pause and the
// worker thread. Jobs here are the test's own; slices run through step().
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/errlog.hpp"
#include "core/jobs.hpp"
#include "text/i18n.hpp"
#include "testutil.hpp"

namespace {

using json = db::json;

class JobsTest : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    jobs::detail::reset();
  }
  void TearDown() override {
    jobs::detail::reset();
    DataTest::TearDown();
  }
  // Every job records its name; `body` may add what the test needs.
  void runner(std::function<std::string(const std::string&)> body = {}) {
    jobs::set_runner([this, body](const std::string& name) {
      {
        std::lock_guard<std::mutex> g(mu_);
        ran_.push_back(name);
      }
      return body ? body(name) : std::string("done");
    });
  }
  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> g(mu_);
    return ran_;
  }
  std::vector<std::string> step_all() {
    while (jobs::step()) {
    }
    return ran();
  }
  static std::string log_text() {
    std::ifstream in(errlog::path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::mutex mu_;
  std::vector<std::string> ran_;
};

// Slices run only through step(): no worker takes a job first.
class JobsByHand : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    jobs::detail::by_hand(true);
  }
};

using Names = std::vector<std::string>;

TEST_F(JobsByHand, JobsRunInTheOrderOfUrgencyWhateverTheOrderAsked) {
  runner();
  jobs::follow_up();
  jobs::request({"prices_due", "prices"});
  EXPECT_EQ(jobs::status()["waiting"],
            json({"prices", "prices_due", "prices_missing", "rates_history", "rebuild_first", "history",
                  "dividends_new", "rebuild"}));
  EXPECT_TRUE(jobs::status()["busy"].get<bool>()) << "busy while anything waits";
  EXPECT_EQ(step_all(), (Names{"prices", "prices_due", "prices_missing", "rates_history", "rebuild_first",
                               "history", "dividends_new", "rebuild"}));
}

TEST_F(JobsByHand, AJobAskedForWhileItWaitsRunsOnceAndUnknownNamesAreDropped) {
  runner();
  jobs::request({"history", "no_such_job"});
  jobs::request({"history"});
  jobs::request({"history"});
  EXPECT_EQ(jobs::pending(), (std::set<std::string>{"history"}));
  EXPECT_EQ(step_all(), (Names{"history"}));
}

TEST_F(JobsByHand, AJobAskedForWhileItRunsRunsAgainRightAfter) {
  int runs = 0;
  runner([&runs](const std::string& name) {
    if (++runs == 1) {
      EXPECT_TRUE(jobs::active(name)) << "a running job is active";
      jobs::request({name, "rebuild"});
    }
    return std::string("done");
  });
  jobs::request({"history"});
  EXPECT_EQ(step_all(), (Names{"history", "history", "rebuild"}));
}

TEST_F(JobsByHand, WhileTheSampleIsShownOnlyItsJobsAreQueued) {
  std::filesystem::create_directories(db::DATA);
  std::ofstream(db::DATA / "sample.on") << "";
  struct Case {
    Names asked;
    std::set<std::string> queued;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"prices"}, {}}, {{"prices", "explore"}, {"explore"}}, {{"sectors", "rebuild"}, {"sectors"}}}) {
    jobs::detail::reset();
    jobs::request(c.asked);
    EXPECT_EQ(jobs::pending(), c.queued) << c.asked.front();
  }
  jobs::detail::reset();
  jobs::follow_up();
  EXPECT_TRUE(jobs::pending().empty()) << "no follow-up job runs on the sample";
}

TEST_F(JobsByHand, FailedShowsItsOwnTextAndWritesNoLogEntry) {
  runner([](const std::string&) -> std::string { throw jobs::Failed("0 stocks checked, 2 failed"); });
  jobs::request({"dividends"});
  step_all();
  json last = jobs::status()["last"]["dividends"];
  EXPECT_FALSE(last["ok"].get<bool>());
  EXPECT_EQ(last["message"], "0 stocks checked, 2 failed");
  EXPECT_EQ(last["at"].get<std::string>().size(), 19u);
  EXPECT_FALSE(std::filesystem::exists(errlog::path()));
}

TEST_F(JobsByHand, LaterAndWaitingPutTheJobBackWithoutAResult) {
  int runs = 0;
  runner([&runs](const std::string&) -> std::string {
    ++runs;
    jobs::progress(0, 10);  // never ends a slice
    if (runs == 1) jobs::progress(1, 10);
    if (runs == 2 || runs == 3) throw jobs::Waiting{};
    return "done";
  });
  jobs::request({"history"});
  // A slice already over: the first report with progress ends it.
  EXPECT_TRUE(jobs::step(-1));
  json s = jobs::status();
  EXPECT_TRUE(s["last"].empty());
  EXPECT_EQ(s["waiting"], json({"history"}));
  EXPECT_TRUE(s["busy"].get<bool>());
  EXPECT_EQ(s["done"], 1);
  EXPECT_EQ(s["total"], 10);
  EXPECT_TRUE(jobs::active("history"));
  EXPECT_TRUE(jobs::step());
  EXPECT_TRUE(jobs::step());
  EXPECT_EQ(jobs::waits("history"), 2);
  EXPECT_TRUE(jobs::status()["last"].empty());
  EXPECT_TRUE(jobs::step());
  EXPECT_EQ(jobs::waits("history"), 0);
  EXPECT_EQ(jobs::status()["last"]["history"]["message"], "done");
  EXPECT_FALSE(jobs::step());
  EXPECT_FALSE(jobs::status()["busy"].get<bool>());
  EXPECT_EQ(jobs::status()["job"], nullptr);
  EXPECT_EQ(jobs::status()["label"], nullptr);
  EXPECT_NO_THROW(jobs::progress(1, 10)) << "outside a slice no report ends one";
}

TEST_F(JobsTest, AFailingJobIsLoggedAndTheWorkerGoesOn) {
  runner([](const std::string& name) -> std::string {
    if (name == "prices") throw std::runtime_error("the source broke");
    return "fine";
  });
  jobs::request({"rebuild", "prices"});
  ASSERT_TRUE(jobs::drain());
  EXPECT_EQ(ran(), (Names{"prices", "rebuild"}));
  json last = jobs::status()["last"];
  EXPECT_FALSE(last["prices"]["ok"].get<bool>());
  std::string msg = last["prices"]["message"];
  size_t at = msg.find("reference ");
  ASSERT_NE(at, std::string::npos) << msg;
  std::string ref = msg.substr(at + 10, 6);
  std::string log = log_text();
  EXPECT_NE(log.find(ref), std::string::npos);
  EXPECT_NE(log.find("background job prices"), std::string::npos);
  EXPECT_NE(log.find("the source broke"), std::string::npos);
  EXPECT_TRUE(last["rebuild"]["ok"].get<bool>());
  EXPECT_EQ(last["rebuild"]["message"], "fine");
}

TEST_F(JobsTest, APauseStopsTheRunningJobDropsTheWaitingAndHoldsNewOnes) {
  std::latch started(1), go(1);
  runner([&](const std::string& name) -> std::string {
    if (name == "history") {
      started.count_down();
      go.wait();
      jobs::progress(1, 2);
    }
    return "done";
  });
  jobs::request({"history"});
  started.wait();
  EXPECT_TRUE(jobs::active("history"));
  EXPECT_EQ(jobs::status()["job"], "history");
  EXPECT_EQ(jobs::status()["label"], "Getting price history");
  // A job started in one language is told in the asker's.
  i18n::use("tr");
  EXPECT_EQ(jobs::status()["label"], i18n::t("Getting price history"));
  EXPECT_NE(jobs::status()["label"], "Getting price history");
  i18n::use("en");
  jobs::request({"rebuild"});
  auto paused = std::async(std::launch::async, [] { return jobs::pause(60); });
  while (!jobs::paused()) std::this_thread::yield();
  jobs::request({"prices"});
  EXPECT_TRUE(jobs::pending().empty()) << "waiting jobs dropped, new ones held";
  go.count_down();
  EXPECT_TRUE(paused.get());
  json last = jobs::status()["last"]["history"];
  EXPECT_FALSE(last["ok"].get<bool>());
  EXPECT_EQ(last["message"], "stopped for a restore");
  jobs::resume();
  ASSERT_TRUE(jobs::drain());
  EXPECT_EQ(ran(), (Names{"history", "prices"}));
}

TEST_F(JobsTest, APauseGivesUpOnAJobThatReportsNoProgressAndStaysPaused) {
  EXPECT_TRUE(jobs::pause(0)) << "nothing runs";
  jobs::resume();
  std::latch started(1), go(1);
  runner([&](const std::string&) {
    started.count_down();
    go.wait();
    return std::string("done");
  });
  jobs::request({"splits"});
  started.wait();
  EXPECT_FALSE(jobs::pause(0.05));
  EXPECT_TRUE(jobs::paused());
  go.count_down();
  jobs::resume();
  ASSERT_TRUE(jobs::drain());
  EXPECT_TRUE(jobs::status()["last"]["splits"]["ok"].get<bool>()) << "it ran to its end";
}

TEST_F(JobsTest, StoppingTheWorkerEndsTheRunningJobAtItsNextReport) {
  std::latch started(1);
  runner([&](const std::string&) -> std::string {
    started.count_down();
    for (int i = 1;; ++i) {
      jobs::progress(i, 0);
      std::this_thread::yield();
    }
  });
  jobs::request({"history_all"});
  started.wait();
  jobs::stop();
  EXPECT_EQ(jobs::status()["last"]["history_all"]["ok"], false);
  EXPECT_FALSE(jobs::active("history_all"));
}

}  // namespace
