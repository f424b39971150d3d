#include <gtest/gtest.h>

#include <map>

#include "core/cache.hpp"
#include "core/checks.hpp"
#include "core/jobs.hpp"
#include "history/rebuild.hpp"
#include "history/rebuild_trades.hpp"
#include "plans/pension.hpp"
#include "testutil.hpp"

namespace {

using rebuild::json;
using checks::day;

// ---- History days and dated series ------------------------------------------------

std::vector<std::string> isos(const std::vector<rebuild::Day>& days) {
  std::vector<std::string> out;
  for (auto d : days) out.push_back(checks::iso(d));
  return out;
}

TEST(HistoryDays, FirstDayFridaysYearEndsDailyStretchAndToday) {
  using V = std::vector<std::string>;
  struct Case {
    const char *start, *today;
    V want;
  };
  for (const Case& c : std::initializer_list<Case>{
           // Friday start: the next Friday is a week later.
           {"2024-01-05", "2024-01-12", {"2024-01-05", "2024-01-08", "2024-01-09", "2024-01-10", "2024-01-11", "2024-01-12"}},
           // Start after today: only today.
           {"2024-02-01", "2024-01-12", {"2024-01-12"}},
           // Sunday today is in, the Saturday before is not.
           {"2024-01-11", "2024-01-14", {"2024-01-11", "2024-01-12", "2024-01-14"}},
       }) {
    EXPECT_EQ(isos(rebuild::days_of(day(c.start), day(c.today))), c.want) << c.start << " " << c.today;
  }
}

TEST(HistoryDays, OldStartKeepsFridaysAndYearEndsOutsideTheDailyStretch) {
  // A Saturday start three years back: then the Friday six days later.
  auto days = isos(rebuild::days_of(day("2021-01-02"), day("2024-01-10")));
  ASSERT_GE(days.size(), 3u);
  EXPECT_EQ(days[0], "2021-01-02");
  EXPECT_EQ(days[1], "2021-01-08");
  EXPECT_EQ(days[2], "2021-01-15");
  auto has = [&](const char* d) { return std::find(days.begin(), days.end(), d) != days.end(); };
  EXPECT_TRUE(has("2021-12-31"));  // a Friday anyway
  EXPECT_TRUE(has("2022-12-31"));  // a Saturday: only as a year end
  EXPECT_FALSE(has("2022-06-01"));  // a Wednesday before the daily stretch
  EXPECT_TRUE(has("2023-06-07"));   // a Wednesday inside it
  EXPECT_FALSE(has("2023-06-10"));  // a Saturday inside it
  EXPECT_EQ(days.back(), "2024-01-10");
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
  EXPECT_EQ(std::adjacent_find(days.begin(), days.end()), days.end());
}

TEST(HistorySeries, LastValueOnOrBeforeAndForwardDays) {
  rebuild::Series empty;
  EXPECT_EQ(empty.at("2024-01-01"), std::nullopt);
  EXPECT_EQ(empty.at("2024-01-01", 10), std::nullopt);

  rebuild::Series s({{"2024-01-08", 8.0}, {"2024-01-05", 5.0}, {"2024-01-11", std::nullopt}});
  struct Case {
    const char* day;
    int fwd;
    std::optional<double> want;
  };
  for (const Case& c : std::initializer_list<Case>{{"2024-01-07", 0, 5.0},
                                                   {"2024-01-08", 0, 8.0},
                                                   {"2024-01-04", 0, std::nullopt},
                                                   {"2024-01-04", 1, 5.0},
                                                   {"2023-12-26", 10, 5.0},
                                                   {"2023-12-25", 10, std::nullopt},
                                                   {"2024-01-12", 0, std::nullopt}}) {  // a stored null
    EXPECT_EQ(s.at(c.day, c.fwd), c.want) << c.day << " +" << c.fwd;
  }
}

// The walk's lookups that carry their place: on days that rise (by one, by
// long jumps, over equal days and past the end) and after a day that goes
// back, every answer is the plain lookup's.
TEST(HistorySeries, LookupsThatCarryTheirPlaceAnswerAsThePlainOnes) {
  rebuild::Series s;
  for (int32_t d = 100; d < 400; d += 3) s.append(d, d % 7 == 0 ? std::nullopt : std::optional<double>(d * 0.5));
  s.append(400, 1.0);
  s.append(400, 2.0);  // equal days: the later one counts
  const std::vector<int32_t> days = {90, 95, 100, 101, 102, 103, 160, 161, 161, 398, 400, 400, 401, 900, 150, 151, 99};
  for (int fwd : {0, 10}) {
    size_t pos = 0;
    for (int32_t d : days) EXPECT_EQ(s.at(d, pos, fwd), s.at(d, fwd)) << d << " +" << fwd;
  }
  rebuild::Series empty;
  size_t none = 0;
  EXPECT_EQ(empty.at(5, none, 10), std::nullopt);
}

// ---- The ledger fixture --------------------------------------------------------------

class RebuildTest : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(day("2024-01-10"));
    rebuild::forget_checked();
    jobs::pause(0);  // an empty queue
    jobs::resume();
  }
  void TearDown() override {
    jobs::pause(0);
    jobs::resume();
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
  void close(const char* market, const char* sym, const char* date, json v) {
    conn().execute("INSERT OR REPLACE INTO price_history(market, symbol, date, close) VALUES(?,?,?,?)",
                   {market, sym, date, v});
  }
  int64_t account(const char* kind, const char* cur) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES(?,?,?,0)", {kind, kind, cur});
    return conn().last_insert_rowid();
  }
  void entry(int64_t acct, const char* date, double amount, const char* kind = nullptr) {
    conn().execute("INSERT INTO account_tx(account_id, date, amount, kind) VALUES(?,?,?,?)",
                   {acct, date, amount, kind ? json(kind) : json()});
  }
  // Ten shares bought at 100 that split 2:1 later, a lira account that moves
  // 400 lira into a dollar account (booked with a time of day), and the
  // dollar moving from 30 to 31 lira.
  void small_ledger() {
    close("FX", "USDTRY", "2024-01-01", 30.0);
    close("FX", "USDTRY", "2024-01-08", 31.0);
    close("FX", "EURTRY", "2024-01-01", 33.0);
    close("US", "AAA", "2024-01-09", 55.0);  // stored out of day order
    close("US", "AAA", "2024-01-03", 52.0);
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-02','AAA',10,100)");
    conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','AAA','2024-01-05',2)");
    lira = account("TRY_DEMAND", "TRY");
    dollars = account("USD_DEMAND", "USD");
    entry(lira, "2024-01-02", 1000);
    entry(lira, "2024-01-04", -400, "transfer");
    entry(dollars, "2024-01-04T15:30:00", 10, "transfer");
    conn().commit();
  }
  std::map<std::string, rebuild::BucketPoint> by_day(const std::vector<rebuild::BucketPoint>& pts) {
    std::map<std::string, rebuild::BucketPoint> m;
    for (const auto& p : pts) m[p.day] = p;
    return m;
  }
  static double bucket(const rebuild::BucketPoint& p, std::string_view b) {
    for (size_t i = 0; i < rebuild::BUCKETS.size(); ++i)
      if (rebuild::BUCKETS[i] == b) return p.val[i];
    return -1;
  }
  int64_t lira = 0, dollars = 0;
};

TEST_F(RebuildTest, FirstDateIsTheEarlierOfTradesAndEntriesCutToTheDay) {
  EXPECT_EQ(rebuild::first_date(conn()), std::nullopt);
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2021-05-01','A',1,1)");
  int64_t a = account("TRY_DEMAND", "TRY");
  entry(a, "2021-03-04T10:00:00", 1);
  EXPECT_EQ(rebuild::first_date(conn()), "2021-03-04");
}

TEST_F(RebuildTest, PointsOfASmallLedgerAcrossASplitATransferAndARateChange) {
  small_ledger();
  auto pts = rebuild::points(conn());
  std::vector<std::string> days;
  for (const auto& p : pts) days.push_back(p.day);
  EXPECT_EQ(days, (std::vector<std::string>{"2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08",
                                            "2024-01-09", "2024-01-10"}));
  struct Want {
    const char* day;
    double usd, us, cash;
  };
  // Before its split the holding already counts 20 shares; before its first
  // close it is valued at the trade's price after the split (50).
  for (const Want& w : std::initializer_list<Want>{{"2024-01-02", 30, 20 * 50 * 30, 1000},
                                                   {"2024-01-03", 30, 20 * 52 * 30, 1000},
                                                   {"2024-01-04", 30, 20 * 52 * 30, 600 + 10 * 30},
                                                   {"2024-01-05", 30, 20 * 52 * 30, 600 + 10 * 30},
                                                   {"2024-01-08", 31, 20 * 52 * 31, 600 + 10 * 31},
                                                   {"2024-01-09", 31, 20 * 55 * 31, 600 + 10 * 31},
                                                   {"2024-01-10", 31, 20 * 55 * 31, 600 + 10 * 31}}) {
    auto m = by_day(pts);
    ASSERT_TRUE(m.count(w.day)) << w.day;
    const auto& p = m[w.day];
    EXPECT_DOUBLE_EQ(p.usd, w.usd) << w.day;
    EXPECT_DOUBLE_EQ(bucket(p, "us"), w.us) << w.day;
    EXPECT_DOUBLE_EQ(bucket(p, "cash"), w.cash) << w.day;
    EXPECT_DOUBLE_EQ(p.total(), w.us + w.cash) << w.day;
    EXPECT_FALSE(p.approx);
  }
}

TEST_F(RebuildTest, NoDollarRateMeansNoPoints) {
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR','2024-01-02','X',1,10)");
  conn().commit();
  EXPECT_TRUE(rebuild::points(conn()).empty());
  // A day more than ten days before the first stored rate gets no point.
  close("FX", "USDTRY", "2024-01-09", 30.0);
  conn().execute("UPDATE trades SET date='2023-12-20'");
  conn().commit();
  auto pts = rebuild::points(conn());
  ASSERT_FALSE(pts.empty());
  // 2023-12-29 lies 11 days before the first rate; the year end 9 days before
  // takes that later rate.
  EXPECT_EQ(pts.front().day, "2023-12-31");
  EXPECT_DOUBLE_EQ(pts.front().usd, 30.0);
}

TEST_F(RebuildTest, AnAccountWithoutARateIsLeftOutAndMarkedApproximate) {
  close("FX", "USDTRY", "2024-01-01", 30.0);
  int64_t odd = account("TRY_DEMAND", "XYZ");
  int64_t plain = account("TRY_DEMAND", "TRY");
  entry(odd, "2024-01-08", 100);
  entry(plain, "2024-01-08", 5);
  conn().commit();
  auto pts = rebuild::points(conn());
  ASSERT_FALSE(pts.empty());
  EXPECT_DOUBLE_EQ(pts.back().total(), 5.0);
  EXPECT_TRUE(pts.back().approx);
}

// Today a holding without a price counts as zero; the history counts it the
// same way on every day, while a priced holding whose closes start later (or
// that has only today's quote) fills the days before with its trade price.
TEST_F(RebuildTest, AHoldingWithoutAnyPriceCountsAsZeroOnEveryDayAsToday) {
  struct Case {
    const char* what;
    const char* close;  // a stored close on 2024-01-09, or none
    double quote;       // today's quote, 0 for none
    double on_05, on_10;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no close and no quote", nullptr, 0, 0, 0},
           {"only today's quote", nullptr, 45, 2 * 40 * 30, 2 * 40 * 30},
           {"a close after the trade", "2024-01-09", 0, 2 * 40 * 30, 2 * 44 * 30},
       }) {
    conn().execute("DELETE FROM trades");
    conn().execute("DELETE FROM price_history");
    conn().execute("DELETE FROM quotes");
    close("FX", "USDTRY", "2024-01-01", 30.0);
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('CR','2024-01-02','COIN',2,40)");
    if (c.close) close("CR", "COIN", c.close, 44.0);
    if (c.quote != 0)
      conn().execute("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('CR','COIN',?,'2024-01-10','t')",
                     {c.quote});
    conn().commit();
    auto m = by_day(rebuild::points(conn()));
    EXPECT_DOUBLE_EQ(m["2024-01-05"].total(), c.on_05) << c.what;
    EXPECT_DOUBLE_EQ(m["2024-01-10"].total(), c.on_10) << c.what;
  }
}

TEST_F(RebuildTest, LabelRefsValueOnlyTheSelectedHoldingAndAccount) {
  small_ledger();
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-02','BBB',1,1000)");
  conn().commit();
  auto pts = rebuild::points(conn(), std::nullopt, rebuild::Refs{"h:US/AAA", "a:" + std::to_string(dollars)});
  auto m = by_day(pts);
  EXPECT_DOUBLE_EQ(bucket(m["2024-01-09"], "us"), 20 * 55 * 31);
  EXPECT_DOUBLE_EQ(bucket(m["2024-01-09"], "cash"), 10 * 31);
  auto none = rebuild::points(conn(), std::nullopt, rebuild::Refs{});
  ASSERT_EQ(none.size(), pts.size());
  for (const auto& p : none) EXPECT_EQ(p.total(), 0.0) << p.day;
}

TEST_F(RebuildTest, TradeStepsEqualTheValuationCoresEffectiveTrades) {
  // Splits before, between and after trades, one trade already adjusted
  // through a later split, a sale and a bonus issue of another ticker, two
  // trades of one day (the sale after the buy) and a split after today.
  conn().execute(
      "INSERT INTO trades(market, date, ticker, qty, price, adjusted_through, created) VALUES"
      "('US','2024-01-02','AAA',10,100,NULL,'1'),('US','2024-01-04','AAA',-4,60,NULL,'2'),"
      "('US','2024-01-04','AAA',6,55,NULL,'3'),('US','2024-01-03T10:00','BBB',3,30,'2024-01-06','4'),"
      "('US','2024-01-09','BBB',1,12,NULL,'5'),('TR','2024-01-02','CCC',100,5,NULL,'6')");
  conn().execute("INSERT INTO corporate_actions(market, ticker, date, ratio) VALUES('US','AAA','2024-01-03',2),"
                 "('US','AAA','2024-01-08',1.5),('US','BBB','2024-01-06',3),('US','BBB','2024-01-07',1.1),"
                 "('US','AAA','2024-02-01',10)");
  conn().commit();
  for (const char* market : {"US", "TR", "EB"}) {
    for (const char* today : {"2024-01-10", "2024-01-05", "2024-03-01"}) {
      auto want = calc::effective_trades(conn(), market, std::string(today));
      auto all = rebuild::detail::trade_steps(conn(), today);
      auto got = all.count(market) ? all.at(market) : std::vector<rebuild::detail::TradeStep>{};
      ASSERT_EQ(got.size(), want.size()) << market << " " << today;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ticker, want[i]["ticker"].get<std::string>()) << i;
        EXPECT_EQ(got[i].date, want[i]["date"].get<std::string>()) << i;
        EXPECT_EQ(got[i].qty, want[i]["qty"].get<double>()) << market << " " << today << " " << i;
        EXPECT_EQ(got[i].price, want[i]["price"].get<double>()) << market << " " << today << " " << i;
      }
    }
  }
}

TEST_F(RebuildTest, ADepositCountsTheInterestEarnedAndNotYetBooked) {
  close("FX", "USDTRY", "2024-01-01", 30.0);
  int64_t dep = account("TRY_TIME", "TRY");
  int64_t empty = account("TRY_TIME", "TRY");
  entry(dep, "2024-01-02", 1000);
  // 0.365 a year on 1000 lira: one lira a day, 15 % withheld.
  conn().execute("INSERT INTO deposit_terms(account_id, enabled, rate, withholding, start, maturity) "
                 "VALUES(?,1,0.365,0.15,'2024-01-02','2024-02-02'),(?,1,0.365,0,'2024-01-02','2024-02-02')",
                 {dep, empty});
  conn().commit();
  auto m = by_day(rebuild::points(conn()));
  EXPECT_DOUBLE_EQ(bucket(m["2024-01-02"], "cash"), 1000);
  EXPECT_NEAR(bucket(m["2024-01-09"], "cash"), 1000 + 7 * 0.85, 1e-9);
  // Switched-off terms add nothing.
  conn().execute("UPDATE deposit_terms SET enabled=0");
  conn().commit();
  EXPECT_DOUBLE_EQ(bucket(by_day(rebuild::points(conn()))["2024-01-09"], "cash"), 1000);
}

TEST_F(RebuildTest, AConfirmedPeriodRisesSmoothlyInsteadOfJumpingAtMaturity) {
  close("FX", "USDTRY", "2024-01-01", 30.0);
  int64_t dep = account("TRY_TIME", "TRY");
  entry(dep, "2023-12-29", 1000);
  conn().execute("INSERT INTO account_tx(account_id, date, amount, kind, note) VALUES(?,'2024-01-08',8.5,'interest',"
                 "'Interest for 2023-12-29 to 2024-01-08 at 36.5% a year, confirmed by you')",
                 {dep});
  conn().commit();
  auto m = by_day(rebuild::points(conn()));
  EXPECT_NEAR(bucket(m["2024-01-04"], "cash"), 1000 + 8.5 * 6 / 10, 1e-9);
  EXPECT_NEAR(bucket(m["2024-01-08"], "cash"), 1008.5, 1e-9);
}

TEST_F(RebuildTest, APensionPlanWithoutValuesByDayCountsAtWhatWasPaidIn) {
  close("FX", "USDTRY", "2024-01-01", 30.0);
  int64_t typed = account("BES", "TRY");
  int64_t units = account("BES", "TRY");
  entry(typed, "2024-01-02", 500);
  entry(units, "2024-01-02", 700);
  conn().execute("INSERT INTO ret_plans(account_id, country, kind, data) VALUES(?,'TR','BES',?)",
                 {units, json{{"mode", "tefas"}, {"funds", json::array({json{{"code", "AAA"}, {"pct", 100}}})},
                              {"stmt_date", "2024-01-05T00:00:00"}}
                             .dump()});
  conn().commit();
  EXPECT_EQ(pension::value_path(conn(), typed).second, (json{{"why", "typed"}}));
  auto [fn, note] = pension::value_path(conn(), units);
  EXPECT_FALSE(fn);
  EXPECT_EQ(note, (json{{"why", "no_history"}, {"date", "2024-01-05"}}));
  EXPECT_DOUBLE_EQ(bucket(rebuild::points(conn()).back(), "retirement"), 1200);
}

// ---- Rebuild, signature and staleness ---------------------------------------------

TEST_F(RebuildTest, RebuildWritesOnlyWhenAValueDiffers) {
  small_ledger();
  EXPECT_EQ(rebuild::rebuild(conn()), 7);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM snapshots WHERE source='ledger'"), 7);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM snapshot_buckets"), 63);
  EXPECT_EQ(conn().scalar("SELECT total_usd FROM snapshots WHERE date='2024-01-09'").get<double>(),
            (20 * 55 * 31 + 910.0) / 31);
  EXPECT_EQ(rebuild::rebuild(conn()), 0);

  // Within 0.001 lira counts as unchanged; more is rewritten whole.
  conn().execute("UPDATE snapshots SET total_try=total_try+0.0005 WHERE date='2024-01-03'");
  conn().execute("UPDATE snapshot_buckets SET value_try=value_try-0.0005 WHERE date='2024-01-03' AND bucket='us'");
  conn().commit();
  EXPECT_EQ(rebuild::rebuild(conn()), 0);
  conn().execute("UPDATE snapshot_buckets SET value_try=value_try+1 WHERE date='2024-01-05' AND bucket='us'");
  conn().commit();
  EXPECT_EQ(rebuild::rebuild(conn()), 7);
  EXPECT_EQ(conn().scalar("SELECT value_try FROM snapshot_buckets WHERE date='2024-01-05' AND bucket='us'"),
            20 * 52 * 30.0);
  // A bucket that goes from zero to a value differs.
  conn().execute("UPDATE snapshot_buckets SET value_try=3 WHERE date='2024-01-05' AND bucket='metals'");
  conn().commit();
  EXPECT_EQ(rebuild::rebuild(conn()), 7);
}

TEST_F(RebuildTest, RebuildSetsOlderSnapshotsAsideAndEmptiesAStoreWithNoPoints) {
  small_ledger();
  conn().execute("INSERT INTO snapshots VALUES('2023-06-01',1,1,NULL,NULL,'weekly'),('2024-01-03',2,2,NULL,NULL,'daily')");
  conn().commit();
  EXPECT_EQ(rebuild::rebuild(conn()), 7);
  EXPECT_EQ(conn().scalar("SELECT source FROM snapshots WHERE date='2024-01-03'"), "ledger");
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM snapshots_saved"), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM snapshots WHERE source='weekly'"), 1);

  conn().execute("DELETE FROM price_history WHERE market='FX'");
  conn().commit();
  EXPECT_EQ(rebuild::rebuild(conn()), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM snapshots WHERE source='ledger'"), 0);
  EXPECT_EQ(rebuild::rebuild(conn()), 0);
}

TEST_F(RebuildTest, EnsureRebuildsOnlyWhenTheDigestMoved) {
  small_ledger();
  EXPECT_TRUE(rebuild::ensure(conn()));
  EXPECT_FALSE(rebuild::ensure(conn()));
  // A setting outside the digest changes nothing.
  db::set_setting(conn(), "theme", "dark");
  conn().commit();
  std::string before = rebuild::signature(conn());
  EXPECT_FALSE(rebuild::ensure(conn()));
  // A digested setting moves the digest; the points are the same, so nothing is written.
  db::set_setting(conn(), "realestate_nw", "off");
  conn().commit();
  EXPECT_NE(rebuild::signature(conn()), before);
  EXPECT_FALSE(rebuild::ensure(conn()));
  // A benchmark close does not move it; any other close does.
  before = rebuild::signature(conn());
  close("BENCH", "XU100", "2024-01-05", 9000.0);
  conn().commit();
  EXPECT_EQ(rebuild::signature(conn()), before);
  close("US", "AAA", "2024-01-10", 60.0);
  conn().commit();
  EXPECT_TRUE(rebuild::ensure(conn()));
  EXPECT_EQ(conn().scalar("SELECT value_try FROM snapshot_buckets WHERE date='2024-01-10' AND bucket='us'"),
            20 * 60 * 31.0);
  // A new day moves the digest and adds a point.
  checks::detail::set_today(day("2024-01-11"));
  EXPECT_TRUE(rebuild::ensure(conn()));
  EXPECT_EQ(conn().scalar("SELECT MAX(date) FROM snapshots"), "2024-01-11");
}

TEST_F(RebuildTest, SignatureDoesNotDependOnTheOrderRowsComeBackIn) {
  auto terms = [&](std::initializer_list<int> ids) {
    conn().execute("DELETE FROM deposit_terms");
    for (int id : ids)
      conn().execute("INSERT INTO deposit_terms(account_id, enabled, rate, start, maturity) VALUES(?,1,0.4,'2024-01-01',"
                     "'2024-02-01')",
                     {id});
    conn().commit();
    return rebuild::signature(conn());
  };
  const std::string one = terms({1, 2, 3});
  EXPECT_EQ(terms({3, 1, 2}), one);
  EXPECT_NE(terms({1, 2}), one);
}

TEST_F(RebuildTest, StaleWhileARebuildWaitsAfterALedgerChange) {
  small_ledger();
  const std::string key = db::DB_PATH.string();
  rebuild::ensure(conn());  // records the revision of this check
  EXPECT_FALSE(rebuild::stale(conn()));
  entry(lira, "2024-01-09", 5);
  conn().commit();
  EXPECT_FALSE(rebuild::stale(conn()));  // no rebuild asked for
  jobs::request({"rebuild"});
  EXPECT_TRUE(rebuild::stale(conn()));
  rebuild::ensure(conn());
  EXPECT_FALSE(rebuild::stale(conn()));
  EXPECT_EQ(rebuild::ledger_at(key), db::ledger_rev(conn()));
}

// ---- Reading the history ----------------------------------------------------------

TEST_F(RebuildTest, HistoryEndsWithTodaysLivePointAndKeepsBucketlessDatesNull) {
  EXPECT_TRUE(rebuild::history(conn()).empty());
  small_ledger();
  rebuild::rebuild(conn());
  conn().execute("INSERT INTO snapshots VALUES('2023-06-01',1,1,NULL,NULL,'weekly')");
  conn().commit();
  json h = rebuild::history(conn());
  ASSERT_EQ(h.size(), 8u);
  EXPECT_EQ(h[0]["source"], "weekly");
  EXPECT_TRUE(h[0]["buckets"].is_null());
  EXPECT_EQ(h[1]["source"], "ledger");
  EXPECT_EQ(h[1]["buckets"].size(), 9u);
  EXPECT_EQ(h[1]["tr_stock_value"], 0.0);
  const json& last = h.back();
  EXPECT_EQ(last["date"], "2024-01-10");
  EXPECT_EQ(last["source"], "live");  // replaces the stored point of today
  EXPECT_TRUE(last["bist100"].is_null());
  EXPECT_TRUE(last["buckets"].contains("us"));
  EXPECT_EQ(h[h.size() - 2]["date"], "2024-01-09");
  // A day before the last stored point gets no live point.
  json back = rebuild::history(conn(), day("2024-01-05"));
  EXPECT_EQ(back.back()["source"], "ledger");
  EXPECT_EQ(back.size(), 8u);
}

TEST_F(RebuildTest, HistoryForALabelFilterIsSharedPerDataVersion) {
  small_ledger();
  const rebuild::Refs refs{"a:" + std::to_string(dollars)};
  std::shared_ptr<const json> a, b;
  {
    cache::reading r(cache::version());
    a = rebuild::history_for(conn(), refs);
    b = rebuild::history_for(conn(), refs);
  }
  EXPECT_EQ(a.get(), b.get());
  ASSERT_FALSE(a->empty());
  const json& first = (*a)[0];
  EXPECT_EQ(first["date"], "2024-01-02");
  EXPECT_EQ(first["total_try"], 0.0);
  EXPECT_EQ(first["buckets"].size(), 9u);  // zeros included
  const json& mid = (*a)[4];
  EXPECT_EQ(mid["date"], "2024-01-08");
  EXPECT_DOUBLE_EQ(mid["total_try"].get<double>(), 310.0);
  EXPECT_DOUBLE_EQ(mid["total_usd"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(mid["buckets"]["cash"]["usd"].get<double>(), 10.0);
  const json& live = a->back();
  EXPECT_EQ(live["source"], "live");
  EXPECT_EQ(live["date"], "2024-01-10");
  ASSERT_EQ(live["buckets"].size(), 1u);  // only buckets that hold a selected row
  EXPECT_TRUE(live["buckets"].contains("cash"));

  entry(dollars, "2024-01-09", 1);
  conn().commit();
  cache::reading r(cache::version());
  EXPECT_NE(rebuild::history_for(conn(), refs).get(), a.get());
}

TEST_F(RebuildTest, HistoryForAFilterThatSelectsNothing) {
  small_ledger();
  auto h = rebuild::history_for(conn(), rebuild::Refs{"h:US/NONE"});
  ASSERT_FALSE(h->empty());
  for (size_t i = 0; i + 1 < h->size(); ++i) EXPECT_EQ((*h)[i]["total_try"], 0.0);
  EXPECT_EQ(h->back()["total_try"], 0.0);
  EXPECT_TRUE(h->back()["buckets"].empty());
}

}  // namespace
