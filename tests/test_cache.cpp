#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/cache.hpp"
#include "core/cache_ask.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "fakes/wait.hpp"
#include "testutil.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::eventually;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::vector<std::string> fields(const std::string& token) {
  std::vector<std::string> out;
  size_t a = 0;
  for (size_t b; (b = token.find('.', a)) != std::string::npos; a = b + 1)
    out.push_back(token.substr(a, b - a));
  out.push_back(token.substr(a));
  return out;
}

// ---- Calculation turn ------------------------------------------------------

TEST(CalcTurn, HeldInsideTheScopeUntilLeave) {
  std::thread([] { EXPECT_FALSE(cache::CALC.held()); }).join();
  {
    cache::Turn::Scope s(cache::CALC);
    EXPECT_TRUE(cache::CALC.held());
    cache::CALC.leave();
    EXPECT_FALSE(cache::CALC.held());
    cache::CALC.leave();  // a second leave does nothing
    EXPECT_FALSE(cache::CALC.held());
  }
  EXPECT_FALSE(cache::CALC.held());
  std::thread probe;
  EXPECT_TRUE(fakes::turn_is_free(probe));
  probe.join();
}

TEST(CalcTurn, HandedOverOnLeaveWhileTheLeaverGoesOn) {
  std::atomic<bool> b_entered{false};
  std::latch a_scope_ended(1), b_checked(1);
  std::thread b;
  {
    cache::Turn::Scope s(cache::CALC);
    b = std::thread([&] {
      cache::Turn::Scope sb(cache::CALC);
      b_entered = true;
      a_scope_ended.wait();
      // A's scope ending after its leave() released nothing: B still holds.
      EXPECT_TRUE(cache::CALC.held());
      b_checked.count_down();
    });
    EXPECT_FALSE(b_entered.load());  // A holds the turn: B cannot be in
    cache::CALC.leave();             // e.g. A's first outgoing request
    ASSERT_TRUE(eventually([&] { return b_entered.load(); }));
    EXPECT_FALSE(cache::CALC.held());
  }
  a_scope_ended.count_down();
  b_checked.wait();
  b.join();
}

TEST(CalcTurn, LeaveOnAThreadThatNeverEnteredChangesNothing) {
  cache::Turn::Scope s(cache::CALC);
  std::thread([] { cache::CALC.leave(); }).join();
  EXPECT_TRUE(cache::CALC.held());
}

TEST(CalcTurn, ExceptionInTheScopeFreesTheTurn) {
  EXPECT_THROW(
      {
        cache::Turn::Scope s(cache::CALC);
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  std::thread probe;
  EXPECT_TRUE(fakes::turn_is_free(probe));
  probe.join();
}

TEST(CalcTurn, EnteringTwiceOnOneThreadIsRefusedNotAHang) {
  cache::Turn::Scope s(cache::CALC);
  EXPECT_THROW(cache::CALC.enter(), std::logic_error);
  EXPECT_TRUE(cache::CALC.held());
}

// ---- Data version and answer store ------------------------------------------

class CacheTest : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    cache::reset();
  }
  void TearDown() override {
    cache::reset();
    checks::detail::set_today(std::nullopt);
    DataTest::TearDown();
  }
  // A commit on a connection other than the watcher.
  void commit_elsewhere() {
    db::Conn c = db::connect();
    c.execute("INSERT OR REPLACE INTO settings VALUES('k', ?)", {std::to_string(++n_)});
    c.commit();
  }
  int n_ = 0;
};

TEST_F(CacheTest, TokenHasFiveFieldsAndStaysWhileNothingChanges) {
  checks::detail::set_today(
      checks::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{1}});
  std::string v = cache::version();
  auto f = fields(v);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].size(), 6u);
  EXPECT_EQ(f[0].find_first_not_of("0123456789abcdef"), std::string::npos);
  // Epoch and bump count are whole numbers; the count is 0 only until some
  // test of the process bumps, so its value is checked by the bump test.
  for (int k : {1, 2, 3}) {
    EXPECT_FALSE(f[k].empty()) << v;
    EXPECT_EQ(f[k].find_first_not_of("0123456789"), std::string::npos) << v;
  }
  EXPECT_EQ(f[4], "2026-03-01");
  cache::put_response(v, "/a", "bytes");
  EXPECT_EQ(cache::version(), v);
  auto kept = cache::get_response(v, "/a");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "bytes");
}

TEST_F(CacheTest, CommitElsewhereMovesTheCounterAndEmptiesTheStore) {
  std::string v1 = cache::version();
  cache::put_response(v1, "/a", "old");
  commit_elsewhere();
  std::string v2 = cache::version();
  auto f1 = fields(v1), f2 = fields(v2);
  EXPECT_NE(f1[3], f2[3]);
  EXPECT_EQ(f1[1], f2[1]);
  EXPECT_EQ(f1[2], f2[2]);
  EXPECT_FALSE(cache::get_response(v2, "/a"));
}

TEST_F(CacheTest, BumpRaisesTheThirdField) {
  auto f1 = fields(cache::version());
  cache::bump();
  auto f2 = fields(cache::version());
  EXPECT_EQ(std::stoi(f2[2]), std::stoi(f1[2]) + 1);
  EXPECT_EQ(f1[0], f2[0]);
  EXPECT_EQ(f1[1], f2[1]);
}

TEST_F(CacheTest, NewDayMovesTheTokenWithoutACommit) {
  using namespace std::chrono;
  checks::detail::set_today(year_month_day{year{2026}, March, day{1}});
  std::string v1 = cache::version();
  cache::put_response(v1, "/a", "x");
  checks::detail::set_today(year_month_day{year{2026}, March, day{2}});
  std::string v2 = cache::version();
  EXPECT_EQ(fields(v2)[4], "2026-03-02");
  EXPECT_EQ(fields(v1)[3], fields(v2)[3]);
  EXPECT_FALSE(cache::get_response(v2, "/a"));
}

TEST_F(CacheTest, SwitchingTheActiveFileOpensANewWatcher) {
  auto f1 = fields(cache::version());
  std::ofstream(db::DATA / "sample.on").close();
  auto f2 = fields(cache::version());
  EXPECT_EQ(std::stoi(f2[1]), std::stoi(f1[1]) + 1);
  EXPECT_TRUE(fs::exists(db::DATA / "sample.db"));  // prepared through db::connect
  fs::remove(db::DATA / "sample.on");
  auto f3 = fields(cache::version());
  EXPECT_EQ(std::stoi(f3[1]), std::stoi(f2[1]) + 1);
}

TEST_F(CacheTest, ResetDropsEverythingUntilTheNextVersion) {
  std::string v = cache::version();
  cache::put_response(v, "/a", "x");
  int64_t hits = cache::stats.hits, misses = cache::stats.misses;
  cache::reset();
  EXPECT_FALSE(cache::get_response(v, "/a"));
  EXPECT_EQ(cache::stats.hits, hits);
  EXPECT_EQ(cache::stats.misses, misses);
  cache::put_response(v, "/b", "y");  // no token is current: nothing kept
  std::string v2 = cache::version();
  EXPECT_EQ(std::stoi(fields(v2)[1]), std::stoi(fields(v)[1]) + 1);
  EXPECT_FALSE(cache::get_response(v2, "/b"));
}

TEST_F(CacheTest, LookupsCountOnlyForTheCurrentToken) {
  std::string v = cache::version();
  cache::put_response(v, "/a", "x");
  int64_t hits = cache::stats.hits, misses = cache::stats.misses;
  EXPECT_FALSE(cache::get_response("someone.else.0.0.2026-01-01", "/a"));
  EXPECT_EQ(cache::stats.hits, hits);
  EXPECT_EQ(cache::stats.misses, misses);
  EXPECT_TRUE(cache::get_response(v, "/a"));
  EXPECT_FALSE(cache::get_response(v, "/b"));
  EXPECT_EQ(cache::stats.hits, hits + 1);
  EXPECT_EQ(cache::stats.misses, misses + 1);
}

TEST_F(CacheTest, AnswerWorkedOutBeforeACommitIsNotKept) {
  std::string v = cache::version();
  commit_elsewhere();
  cache::put_response(v, "/a", "stale");
  // The store already belongs to the new token: the old one finds nothing
  // and counts nothing.
  int64_t misses = cache::stats.misses;
  EXPECT_FALSE(cache::get_response(v, "/a"));
  EXPECT_EQ(cache::stats.misses, misses);
  std::string v2 = cache::version();
  EXPECT_NE(v2, v);
  EXPECT_FALSE(cache::get_response(v2, "/a"));
}

// Many distinct pages of one data version cannot grow the store without end:
// past the bound an answer is sent but not kept, and a new version starts
// from nothing.
TEST_F(CacheTest, KeptAnswersStayWithinTheirBound) {
  const size_t half = cache::MAX_KEPT_BYTES / 2;
  std::string v = cache::version();
  cache::put_response(v, "/a", std::string(half + 1, 'a'));
  cache::put_response(v, "/b", std::string(half, 'b'));
  EXPECT_TRUE(cache::get_response(v, "/a"));
  EXPECT_FALSE(cache::get_response(v, "/b")) << "past the bound";
  cache::put_response(v, "/a", "small");  // a new answer for a kept page frees the old one's room
  cache::put_response(v, "/b", std::string(half, 'b'));
  EXPECT_TRUE(cache::get_response(v, "/b"));
  commit_elsewhere();
  std::string v2 = cache::version();
  cache::put_response(v2, "/c", std::string(half + 1, 'c'));
  EXPECT_TRUE(cache::get_response(v2, "/c"));
}

TEST_F(CacheTest, CountersUntouchedByVersionBumpAndReset) {
  int64_t before[] = {cache::stats.hits, cache::stats.misses, cache::stats.memo_hits,
                      cache::stats.memo_misses, cache::stats.not_modified};
  cache::version();
  cache::bump();
  cache::reset();
  cache::version();
  int64_t after[] = {cache::stats.hits, cache::stats.misses, cache::stats.memo_hits,
                     cache::stats.memo_misses, cache::stats.not_modified};
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
}

TEST(Etag, CrcOfTokenBarPathInQuotes) {
  struct Case {
    const char* ver;
    const char* path;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"abc.1.0.5.2026-03-01", "/api/holdings?lang=en", "\"d9ed8103\""},
           {"", "", "\"8bb1d29a\""}}) {
    EXPECT_EQ(cache::etag(c.ver, c.path), c.want) << c.ver << " " << c.path;
    EXPECT_EQ(cache::etag(c.ver, c.path).size(), 10u);
  }
  EXPECT_NE(cache::etag("a", "b"), cache::etag("a", "c"));
}

// ---- Shared results ----------------------------------------------------------

// Runs `call` on a new thread with its own connection, inside reading(ver).
template <class F>
std::thread question(const std::string& ver, F call) {
  return std::thread([ver, call] {
    db::Conn c = db::connect();
    cache::reading r(ver);
    call(c);
  });
}

class MemoTest : public CacheTest {
 protected:
  std::atomic<int> runs{0};
  cache::Memo<std::string, int> sq{"test.sq", [this](db::Conn&, int x) {
                                     ++runs;
                                     return std::to_string(x * x);
                                   }};
};

// A wait limit far beyond the test's time-out: a thread that waited for itself
// would fail the test instead of passing late.
class NoWaitLimit : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    saved_ = cache::FLIGHT_WAIT;
    cache::FLIGHT_WAIT = 3600;
  }
  void TearDown() override {
    cache::FLIGHT_WAIT = saved_;
    MemoTest::TearDown();
  }
  double saved_ = 0;
};

TEST_F(MemoTest, OutsideReadingAndInsideWritingEveryCallRuns) {
  db::Conn c = db::connect();
  int64_t hits = cache::stats.memo_hits, misses = cache::stats.memo_misses;
  auto a = sq(c, 3), b = sq(c, 3);
  EXPECT_EQ(runs, 2);
  EXPECT_NE(a.get(), b.get());
  {
    cache::reading r(cache::version());
    cache::writing w;
    EXPECT_FALSE(cache::sharing());
    sq(c, 3);
    sq(c, 3);
  }
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(cache::stats.memo_hits, hits);
  EXPECT_EQ(cache::stats.memo_misses, misses);
}

TEST_F(MemoTest, ReadingScopesMarkAndRestore) {
  EXPECT_FALSE(cache::sharing());
  {
    cache::reading r("v1");
    EXPECT_EQ(cache::shared_version(), "v1");
    {
      cache::writing w;
      EXPECT_FALSE(cache::sharing());
    }
    EXPECT_EQ(cache::shared_version(), "v1");
  }
  EXPECT_FALSE(cache::sharing());
}

TEST_F(MemoTest, SecondCallAtOneTokenGetsTheVeryObject) {
  db::Conn c1 = db::connect();
  db::Conn c2 = db::connect();
  cache::reading r(cache::version());
  int64_t hits = cache::stats.memo_hits, misses = cache::stats.memo_misses;
  auto a = sq(c1, 4);
  EXPECT_EQ(cache::stats.memo_misses, misses + 1);
  auto b = sq(c2, 4);  // another connection: same key
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(*a, "16");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cache::stats.memo_hits, hits + 1);
  sq(c1, 5);
  EXPECT_EQ(runs, 2);
}

TEST_F(MemoTest, StaleTokenRunsEveryCallAndKeepsNothing) {
  db::Conn c = db::connect();
  std::string v = cache::version();
  commit_elsewhere();
  cache::version();
  cache::reading r(v);
  int64_t misses = cache::stats.memo_misses;
  sq(c, 2);
  sq(c, 2);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(cache::stats.memo_misses, misses + 2);
}

TEST_F(MemoTest, ACommitElsewhereMeansWorkingItOutAgain) {
  db::Conn c = db::connect();
  {
    cache::reading r(cache::version());
    sq(c, 2);
    sq(c, 2);
  }
  EXPECT_EQ(runs, 1);
  commit_elsewhere();
  cache::reading r(cache::version());
  sq(c, 2);
  EXPECT_EQ(runs, 2);
}

TEST_F(MemoTest, ArgumentsThatFormNoKeyRunEveryTime) {
  std::atomic<int> n{0};
  cache::Memo<int, json> f("test.json", [&](db::Conn&, json) { return ++n; });
  cache::Memo<int, std::vector<std::string>, std::optional<int>> g(
      "test.vec", [&](db::Conn&, std::vector<std::string>, std::optional<int>) { return ++n; });
  db::Conn c = db::connect();
  cache::reading r(cache::version());
  struct Case {
    const char* what;
    json arg;
    bool shared;
  };
  for (const Case& k : std::initializer_list<Case>{{"object", json{{"a", 1}}, false},
                                                   {"list", json::array({1, 2}), false},
                                                   {"text", json("a"), true},
                                                   {"number", json(1.5), true}}) {
    int before = n;
    f(c, k.arg);
    f(c, k.arg);
    EXPECT_EQ(n - before, k.shared ? 1 : 2) << k.what;
  }
  int before = n;
  g(c, {"a", "b"}, std::nullopt);
  g(c, {"a", "b"}, std::nullopt);
  g(c, {"a", "b"}, 1);
  EXPECT_EQ(n - before, 2);
}

TEST_F(NoWaitLimit, ManyWaitersOneComputation) {
  constexpr int N = 4;
  std::string v = cache::version();
  std::latch owner_started(1);
  std::atomic<int> n{0};
  cache::Memo<std::string, int> slow("test.slow", [&](db::Conn&, int) {
    ++n;
    owner_started.count_down();
    EXPECT_TRUE(eventually([] { return cache::detail::waiting_count() == N; }));
    return std::string("result");
  });
  int64_t hits = cache::stats.memo_hits, misses = cache::stats.memo_misses;
  std::vector<std::shared_ptr<const std::string>> got(N + 1);
  std::vector<std::thread> ts;
  ts.push_back(question(v, [&](db::Conn& c) { got[0] = slow(c, 1); }));
  owner_started.wait();
  for (int i = 1; i <= N; ++i)
    ts.push_back(question(v, [&, i](db::Conn& c) { got[i] = slow(c, 1); }));
  for (auto& t : ts) t.join();
  EXPECT_EQ(n, 1);
  for (const auto& p : got) EXPECT_EQ(p.get(), got[0].get());
  EXPECT_EQ(cache::stats.memo_misses, misses + 1);
  EXPECT_EQ(cache::stats.memo_hits, hits + N);
  EXPECT_EQ(cache::detail::waiting_count(), 0u);
}

TEST_F(NoWaitLimit, FailingOwnerWakesItsWaiterWhoWorksItOut) {
  std::string v = cache::version();
  std::latch owner_started(1);
  std::atomic<int> n{0};
  cache::Memo<std::string, int> flaky("test.flaky", [&](db::Conn&, int) -> std::string {
    if (n++ == 0) {
      owner_started.count_down();
      EXPECT_TRUE(eventually([] { return cache::detail::waiting_count() == 1; }));
      throw std::runtime_error("owner failed");
    }
    return "second";
  });
  std::shared_ptr<const std::string> waiter_got;
  std::thread owner =
      question(v, [&](db::Conn& c) { EXPECT_THROW(flaky(c, 1), std::runtime_error); });
  owner_started.wait();
  std::thread waiter = question(v, [&](db::Conn& c) { waiter_got = flaky(c, 1); });
  owner.join();
  waiter.join();
  ASSERT_TRUE(waiter_got);
  EXPECT_EQ(*waiter_got, "second");
  EXPECT_EQ(n, 2);
  // The waiter's own result is not kept: the next call owns a new flight.
  db::Conn c = db::connect();
  cache::reading r(v);
  flaky(c, 1);
  EXPECT_EQ(n, 3);
}

TEST_F(MemoTest, WaiterPastTheLimitWorksAloneAndTheOwnersResultIsStillKept) {
  double saved = cache::FLIGHT_WAIT;
  cache::FLIGHT_WAIT = 0.05;
  std::string v = cache::version();
  std::latch owner_started(1), waiter_ran(1);
  std::atomic<int> n{0};
  cache::Memo<std::string, int> slow("test.late", [&](db::Conn&, int) -> std::string {
    if (n++ == 0) {
      owner_started.count_down();
      waiter_ran.wait();
      return "owner";
    }
    waiter_ran.count_down();
    return "waiter";
  });
  std::shared_ptr<const std::string> owner_got, waiter_got;
  std::thread owner = question(v, [&](db::Conn& c) { owner_got = slow(c, 1); });
  owner_started.wait();
  std::thread waiter = question(v, [&](db::Conn& c) { waiter_got = slow(c, 1); });
  waiter.join();
  owner.join();
  cache::FLIGHT_WAIT = saved;
  EXPECT_EQ(*waiter_got, "waiter");
  EXPECT_EQ(*owner_got, "owner");
  db::Conn c = db::connect();
  cache::reading r(v);
  EXPECT_EQ(slow(c, 1).get(), owner_got.get());
  EXPECT_EQ(n, 2);
}

TEST_F(NoWaitLimit, CallingItselfOnOneThreadWorksAloneInsteadOfWaiting) {
  std::atomic<int> n{0};
  cache::Memo<int, int>* self = nullptr;
  cache::Memo<int, int> rec("test.rec", [&](db::Conn& c, int x) {
    if (n++ == 0) return *(*self)(c, x) + 1;
    return 10;
  });
  self = &rec;
  db::Conn c = db::connect();
  cache::reading r(cache::version());
  EXPECT_EQ(*rec(c, 1), 11);
  EXPECT_EQ(n, 2);
}

TEST_F(NoWaitLimit, TwoOwnersWaitingOnEachOtherBothFinish) {
  // A owns X and waits for Y, which B owns; B then asks for X.
  std::string v = cache::version();
  std::latch a_owns_x(1), b_owns_y(1);
  std::atomic<int> x_runs{0}, y_runs{0};
  cache::Memo<int, int>* self = nullptr;
  cache::Memo<int, int> m("test.cycle", [&](db::Conn& c, int which) {
    if (which == 1) {  // X
      if (x_runs++ == 0) {
        a_owns_x.count_down();
        b_owns_y.wait();
        return *(*self)(c, 2) + 1;
      }
      return 100;  // B working X out alone
    }
    ++y_runs;  // Y, owned by B
    b_owns_y.count_down();
    a_owns_x.wait();
    EXPECT_TRUE(eventually([] { return cache::detail::waiting_count() == 1; }));
    return *(*self)(c, 1) + 1;
  });
  self = &m;
  std::shared_ptr<const int> a_got, b_got;
  std::thread b = question(v, [&](db::Conn& c) { b_got = m(c, 2); });
  b_owns_y.wait();
  std::thread a = question(v, [&](db::Conn& c) { a_got = m(c, 1); });
  a.join();
  b.join();
  EXPECT_EQ(*b_got, 101);
  EXPECT_EQ(*a_got, 102);
  EXPECT_EQ(x_runs, 2);
  EXPECT_EQ(y_runs, 1);
}

TEST_F(NoWaitLimit, WaiterGivesUpTheTurnBeforeWaiting) {
  std::string v = cache::version();
  std::latch owner_started(1), release(1);
  cache::Memo<int, int> slow("test.turn", [&](db::Conn&, int) {
    owner_started.count_down();
    release.wait();
    return 7;
  });
  std::thread owner = question(v, [&](db::Conn& c) { slow(c, 1); });
  owner_started.wait();
  std::thread waiter([&] {
    db::Conn c = db::connect();
    cache::Turn::Scope s(cache::CALC);
    cache::reading r(v);
    EXPECT_EQ(*slow(c, 1), 7);
    EXPECT_FALSE(cache::CALC.held());
  });
  ASSERT_TRUE(eventually([] { return cache::detail::waiting_count() == 1; }));
  std::thread probe;
  EXPECT_TRUE(fakes::turn_is_free(probe));
  release.count_down();
  probe.join();
  owner.join();
  waiter.join();
}

}  // namespace
