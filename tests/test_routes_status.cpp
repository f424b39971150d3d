// The page's progress question (GET /api/sync) through the real request
// pipeline: it answers the job queue as it stands.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/jobs.hpp"
#include "test_server_fixture.hpp"

namespace {

using servertest::json;

class SyncRoute : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    jobs::detail::reset();
    jobs::detail::by_hand(true);
  }
  void TearDown() override {
    jobs::detail::reset();
    ServerTest::TearDown();
  }
  json sync() {
    auto r = keyed("GET", "/api/sync");
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
};

TEST_F(SyncRoute, AnswersTheRunningJobItsProgressAndWhatWaitsInQueueOrder) {
  json seen;
  jobs::set_runner([&](const std::string& name) -> std::string {
    if (name == "prices") {
      jobs::progress(2, 5);
      seen = sync();
      return "12 prices";
    }
    if (name == "explore") throw std::runtime_error("the source broke");
    return "done";
  });
  // Asked for out of the queue's order, and out of alphabetical order.
  jobs::request({"rebuild", "explore", "prices"});
  json before = sync();
  std::vector<std::string> keys;
  for (const auto& [k, v] : before.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "busy", "job", "label", "done", "total", "waiting", "last",
                                            "restoring"}));
  EXPECT_EQ(before["busy"], true) << "busy while anything waits";
  EXPECT_EQ(before["waiting"], json({"prices", "explore", "rebuild"}));

  // Slices long enough that no report of progress ends one early.
  ASSERT_TRUE(jobs::step(3600));
  EXPECT_EQ(seen["busy"], true);
  EXPECT_EQ(seen["job"], "prices");
  EXPECT_EQ(seen["label"], "Refreshing prices");
  EXPECT_EQ(seen["done"], 2);
  EXPECT_EQ(seen["total"], 5);
  EXPECT_EQ(seen["waiting"], json({"explore", "rebuild"}));
  EXPECT_EQ(seen["restoring"], false);

  while (jobs::step(3600)) {
  }
  json after = sync();
  EXPECT_EQ(after["busy"], false);
  EXPECT_EQ(after["job"], nullptr);
  EXPECT_EQ(after["waiting"], json::array());
  EXPECT_EQ(after["last"]["prices"]["ok"], true);
  EXPECT_EQ(after["last"]["prices"]["message"], "12 prices");
  // A failure carries the reference of its error-log entry.
  EXPECT_EQ(after["last"]["explore"]["ok"], false);
  std::string msg = after["last"]["explore"]["message"];
  EXPECT_NE(msg.find("failed (reference "), std::string::npos) << msg;
}

}  // namespace
