// The scheduler's passes and loop, and the job catalogue's own decisions.
// Nothing here reaches a network: the jobs asked for stay in the queue.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "automation/automation.hpp"
#include "automation/catalogue.hpp"
#include "core/errlog.hpp"
#include "core/jobs.hpp"
#include "history/rebuild.hpp"
#include "markets/history.hpp"
#include "testutil.hpp"

namespace {

using json = db::json;
using Names = std::set<std::string>;

class AutomationTest : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    jobs::detail::reset();
  }
  void TearDown() override {
    jobs::detail::reset();
    ConnTest::TearDown();
  }
  void set(const char* key, const std::optional<std::string>& value) {
    if (value)
      db::set_setting(conn(), key, *value);
    else
      conn().execute("DELETE FROM settings WHERE key=?", {key});
    conn().commit();
  }
  void add_account() {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('cash', 'Wallet', 'TRY', 100)");
    conn().commit();
  }
};

db::LocalTime at(const char* stamp) { return *history::read_stamp(stamp); }

TEST_F(AutomationTest, ARefreshIsDueByTheIntervalAndUnreadableSettingsFallBackToDefaults) {
  struct Case {
    std::optional<std::string> minutes;
    std::optional<std::string> last;
    const char* now;
    bool due;
  };
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, std::nullopt, "2026-03-02T10:00:00", true},
           {std::nullopt, "", "2026-03-02T10:00:00", true},
           {"0", std::nullopt, "2026-03-02T10:00:00", false},
           {"-5", "2026-03-01T10:00:00", "2026-03-02T10:00:00", false},
           {"30", "2026-03-02T09:30:01", "2026-03-02T10:00:00", false},
           {"30", "2026-03-02T09:30:00", "2026-03-02T10:00:00", true},
           {std::nullopt, "2026-03-02T11:00:00", "2026-03-02T10:00:00", false},  // in the future
           {"often", "2026-03-02T09:45:00", "2026-03-02T10:00:00", false},       // as 30
           {"often", "2026-03-02T09:29:00", "2026-03-02T10:00:00", true},
           {"5", "yesterday", "2026-03-02T10:00:00", true},  // as never refreshed
       }) {
    set("refresh_minutes", c.minutes);
    set("last_refresh_ts", c.last);
    EXPECT_EQ(automation::refresh_due(conn(), at(c.now)), c.due)
        << c.minutes.value_or("-") << " " << c.last.value_or("-") << " " << c.now;
  }
}

TEST_F(AutomationTest, APassAsksForNothingWithoutLedgerData) {
  automation::tick();
  EXPECT_TRUE(jobs::pending().empty());
}

TEST_F(AutomationTest, APassAsksForTheDueJobsAndABadSettingStopsNoneOfThem) {
  add_account();
  set("refresh_minutes", "soon");
  automation::tick();
  Names got = jobs::pending();
  for (const char* name : {"prices_missing", "rebuild", "prices_due", "dividends"}) EXPECT_TRUE(got.count(name)) << name;
  bool history_due = history::due(conn());
  for (const char* name : {"rates_history", "rebuild_first", "history"})
    EXPECT_EQ(got.count(name) == 1, history_due) << name;

  jobs::detail::reset();
  set("last_refresh_ts", history::stamp_text(history::_now()));
  automation::tick();
  EXPECT_FALSE(jobs::pending().count("prices_due")) << "refreshed just now";
  EXPECT_TRUE(jobs::pending().count("dividends")) << "dividends never refreshed";
  EXPECT_TRUE(jobs::pending().count("rebuild"));
}

TEST_F(AutomationTest, APassTakesTheWeeklyBackupOnceItIsDue) {
  add_account();
  set("auto_backup", "1");
  automation::tick();
  std::vector<std::string> files = db::list_backups();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("weekly"), std::string::npos) << files[0];
  automation::tick();
  EXPECT_EQ(db::list_backups().size(), 1u) << "not due again within the week";
}

// The weekly copy of a large ledger takes minutes: the jobs are asked before
// it, and a copy that fails holds none of them back.
TEST_F(AutomationTest, TheJobsAreAskedBeforeTheWeeklyBackupWhichMayFail) {
  add_account();
  set("auto_backup", "1");
  std::ofstream(db::BACKUPS) << "a file where the folder should be";
  EXPECT_ANY_THROW(automation::tick());
  Names got = jobs::pending();
  for (const char* name : {"prices_missing", "rebuild"}) EXPECT_TRUE(got.count(name)) << name;
}

TEST_F(AutomationTest, WhileTheSampleIsShownAPassOnlyBacksUpTheOwnFile) {
  add_account();
  set("auto_backup", "1");
  std::ofstream(db::DATA / "sample.on") << "";
  automation::tick();
  EXPECT_EQ(db::list_backups().size(), 1u);
  EXPECT_TRUE(jobs::pending().empty());
  automation::tick();
  EXPECT_EQ(db::list_backups().size(), 1u);
}

TEST_F(AutomationTest, TheLoopWaitsFiveSecondsThenAMinuteAfterEachPassAndSurvivesFailures) {
  std::vector<double> waits;
  std::vector<std::string> events;
  std::stop_source stop;
  bool restoring = false;
  int passes = 0;
  automation::detail::Hooks hooks{
      [&](double s, std::stop_token st) {
        waits.push_back(s);
        events.push_back("wait");
        restoring = waits.size() == 3;  // the third pass finds a restore
        if (waits.size() == 5) stop.request_stop();
        return !st.stop_requested();
      },
      [&] { return restoring; },
      [&] {
        events.push_back("pass");
        if (++passes == 1) throw std::runtime_error("a step broke");
      }};
  automation::detail::loop(hooks, stop.get_token());
  EXPECT_EQ(waits, (std::vector<double>{5, 60, 60, 60, 60}));
  EXPECT_EQ(events, (std::vector<std::string>{"wait", "pass", "wait", "pass", "wait", "wait", "pass", "wait"}));
  std::ifstream in(errlog::path());
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("scheduler"), std::string::npos);
  EXPECT_NE(log.find("a step broke"), std::string::npos);
}

TEST_F(AutomationTest, AHoldingThatFailedIsAskedForAgainOnlyAfterTenMinutes) {
  json missing = {{"TR", {"AAA", "BBB"}}, {"US", {"CCC"}}};
  jobs::Tried tried = {{{"TR", "AAA"}, 1000.0}, {{"US", "CCC"}, 1000.0}};
  struct Case {
    double now;
    json want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1599, json{{"TR", {"BBB"}}}},
           {1600, json{{"TR", {"BBB"}}}},
           {1600.5, json{{"TR", {"AAA", "BBB"}}, {"US", {"CCC"}}}},
       }) {
    EXPECT_EQ(jobs::detail::retry_only(missing, tried, c.now), c.want) << c.now;
  }
  EXPECT_TRUE(jobs::detail::retry_only(json{{"US", {"CCC"}}}, tried, 1200).empty());
}

TEST_F(AutomationTest, APartialRefreshCountsManualAsPricedAndNotesTheFailures) {
  json only = {{"TR", {"AAA", "BBB"}}, {"US", {"CCC", "DDD"}}};
  json results = {{{"group", "TR"}, {"symbol", "AAA"}, {"status", "ok"}},
                  {{"group", "TR"}, {"symbol", "BBB"}, {"status", "manual"}},
                  {{"group", "US"}, {"symbol", "CCC"}, {"status", "failed"}},
                  {{"group", "US"}, {"symbol", "DDD"}, {"status", "ok"}}};
  EXPECT_EQ(jobs::detail::priced_text(results, only, 5000),
            "3 of 4 holdings priced; the source did not answer, the last price is kept");
  EXPECT_EQ(jobs::tried(), (jobs::Tried{{{"US", "CCC"}, 5000.0}}));
  results[2]["status"] = "ok";
  EXPECT_EQ(jobs::detail::priced_text(results, only, 6000), "4 of 4 holdings priced");
}

TEST_F(AutomationTest, TheErrorsTailNamesAtMostFiveTickers) {
  auto errors = [](int n) {
    json e = json::array();
    for (int i = 1; i <= n; ++i) e.push_back({{"ticker", "T" + std::to_string(i)}, {"error", "x"}});
    return e;
  };
  EXPECT_EQ(jobs::detail::errors_tail(errors(0)), "");
  EXPECT_EQ(jobs::detail::errors_tail(errors(5)), " (T1, T2, T3, T4, T5; see Settings → Prices and sources)");
  EXPECT_EQ(jobs::detail::errors_tail(errors(6)), " (T1, T2, T3, T4, T5…; see Settings → Prices and sources)");
}

TEST_F(AutomationTest, JobsWithNothingToDoAnswerWithoutFetching) {
  set("refresh_minutes", "30");
  set("last_refresh_ts", history::stamp_text(history::_now()));
  double before = jobs::last_refresh();
  EXPECT_EQ(jobs::run("prices_due", &conn()), "not due");
  EXPECT_EQ(jobs::last_refresh(), before);
  EXPECT_EQ(jobs::run("rebuild", &conn()), "up to date");
  EXPECT_EQ(jobs::run("explore"), "nothing to update");
  EXPECT_EQ(jobs::run("history", &conn()), "nothing to update") << "an empty ledger has no history due";
  EXPECT_EQ(jobs::run("dividends_new", &conn()), "nothing to update") << "no stock held";
  set("last_div_refresh", history::stamp_text(history::_now()));
  EXPECT_EQ(jobs::run("dividends", &conn()), "not due");
}

TEST_F(AutomationTest, TheRebuildJobSaysRebuiltOnlyWhenThePointsChanged) {
  rebuild::forget_checked();
  conn().execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2024-01-01',30)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-02','AAA',10,100)");
  conn().commit();
  EXPECT_EQ(jobs::run("rebuild_first", &conn()), "rebuilt");
  EXPECT_GT(conn().one("SELECT COUNT(*) AS n FROM snapshots")->integer("n"), 0);
  EXPECT_EQ(jobs::run("rebuild", &conn()), "up to date");
}

TEST_F(AutomationTest, AnUnknownJobIsAnErrorAndTheGivenConnectionStaysOpen) {
  try {
    jobs::run("no_such_job", &conn());
    FAIL() << "an unknown name must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unknown job no_such_job");
  }
  EXPECT_EQ(conn().scalar("SELECT 1"), 1);
}

}  // namespace
