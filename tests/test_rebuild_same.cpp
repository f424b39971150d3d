// The history points of a generated ledger (trades with splits and bonus
// issues, dividends and fees, broker cash, account entries and daily rates)
// against the points kept in tests/data, so a faster walk cannot drift from
// the values it replaced. VORN_WRITE_FIXTURES=1 writes the file afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "core/checks.hpp"
#include "gen_ledger.hpp"
#include "history/rebuild.hpp"
#include "testutil.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path FIXTURE = fs::path(VORN_SOURCE_DIR) / "tests" / "data" / "history_points.txt";

// One line per point: day, rate, approximate flag, then the nine buckets.
std::string line_of(const rebuild::BucketPoint& p) {
  std::string s = p.day;
  char buf[40];
  std::snprintf(buf, sizeof buf, " %.17g %d", p.usd, int(p.approx));
  s += buf;
  for (double v : p.val) {
    std::snprintf(buf, sizeof buf, " %.17g", v);
    s += buf;
  }
  return s;
}

struct Read {
  std::string day;
  double usd = 0;
  int approx = 0;
  std::array<double, 9> val{};
};

std::vector<Read> read_fixture() {
  std::vector<Read> out;
  std::ifstream in(FIXTURE);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Read r;
    ls >> r.day >> r.usd >> r.approx;
    for (double& v : r.val) ls >> v;
    out.push_back(r);
  }
  return out;
}

// Equal to the last bits a different order of adding may move.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

class RebuildSameTest : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    bench::GenOptions o;
    o.trades = 3000;
    o.symbols = 40;
    o.years = 4;
    o.seed = 7;
    o.end = "2024-06-27";
    fs::create_directories(db::DATA);
    bench::generate(db::DB_PATH, tmp_.path() / "journal", o);
    conn_ = std::make_unique<db::Conn>(db::connect());
    checks::detail::set_today(checks::day("2024-06-28"));
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    conn_.reset();
    DataTest::TearDown();
  }
  std::unique_ptr<db::Conn> conn_;
};

TEST_F(RebuildSameTest, PointsOfAGeneratedLedgerAreThoseKeptAside) {
  const std::vector<rebuild::BucketPoint> pts = rebuild::points(*conn_);
  ASSERT_GT(pts.size(), 400u);
  if (std::getenv("VORN_WRITE_FIXTURES")) {
    std::ofstream out(FIXTURE);
    for (const auto& p : pts) out << line_of(p) << "\n";
    GTEST_SKIP() << "wrote " << FIXTURE;
  }
  const std::vector<Read> want = read_fixture();
  ASSERT_EQ(pts.size(), want.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    const auto& p = pts[i];
    const auto& w = want[i];
    ASSERT_EQ(p.day, w.day) << i;
    EXPECT_TRUE(near(p.usd, w.usd)) << p.day;
    EXPECT_EQ(int(p.approx), w.approx) << p.day;
    for (size_t b = 0; b < p.val.size(); ++b)
      EXPECT_TRUE(near(p.val[b], w.val[b])) << p.day << " " << rebuild::BUCKETS[b] << " " << p.val[b] << " vs "
                                             << w.val[b];
  }
}

// The label filter walks the same trades and prices: a holding and an
// account selected alone add up, day by day, to the whole ledger's values
// of their buckets when everything is selected one ref at a time.
TEST_F(RebuildSameTest, SelectingEveryRefOneByOneAddsUpToTheWhole) {
  const std::vector<rebuild::BucketPoint> whole = rebuild::points(*conn_);
  rebuild::Refs refs;
  conn_->each("SELECT DISTINCT market, ticker FROM trades", {},
              [&](const db::Row& r) { refs.insert("h:" + r.str("market") + "/" + r.str("ticker")); });
  conn_->each("SELECT id FROM balances", {}, [&](const db::Row& r) { refs.insert("a:" + std::to_string(r.integer("id"))); });
  for (const char* cash : {"a:TR_CASH", "a:US_CASH"}) refs.insert(cash);
  const std::vector<rebuild::BucketPoint> all = rebuild::points(*conn_, std::nullopt, refs);
  ASSERT_EQ(all.size(), whole.size());
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t b = 0; b < whole[i].val.size(); ++b)
      EXPECT_TRUE(near(all[i].val[b], whole[i].val[b])) << whole[i].day << " " << rebuild::BUCKETS[b];
}

// The stored points, every column in full, in a fixed order.
std::string stored_rows(db::Conn& c) {
  std::string out;
  c.each("SELECT * FROM snapshots ORDER BY date", {}, [&](const db::Row& r) {
    for (size_t i = 0; i < r.size(); ++i) out += r[i].dump() + " ";
    out += "\n";
  });
  c.each("SELECT * FROM snapshot_buckets ORDER BY date, bucket", {}, [&](const db::Row& r) {
    for (size_t i = 0; i < r.size(); ++i) out += r[i].dump() + " ";
    out += "\n";
  });
  return out;
}

// A rebuild after a change keeps the closes it read and rewrites only the
// points that moved; it must leave exactly what a rebuild from nothing writes.
TEST_F(RebuildSameTest, AnUpdateAfterAChangeAtARandomDayEqualsAFullRebuild) {
  db::Conn& c = *conn_;
  std::mt19937 rng(11);
  auto day_of = [&](const char* sql) {
    std::vector<std::string> days;
    c.each(sql, {}, [&](const db::Row& r) { days.push_back(r.str("date")); });
    return days[std::uniform_int_distribution<size_t>(0, days.size() - 1)(rng)];
  };
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"a trade's quantity",
       [&] { c.execute("UPDATE trades SET qty=qty+1 WHERE date=?", {day_of("SELECT date FROM trades WHERE qty>0")}); }},
      {"a new trade", [&] {
         c.execute("INSERT INTO trades(market, date, ticker, qty, price, fee, note) SELECT market, ?, ticker, 5, "
                   "price, 0, 'test' FROM trades ORDER BY id LIMIT 1",
                   {day_of("SELECT date FROM trades")});
       }},
      {"a stored close", [&] {
         c.execute("UPDATE price_history SET close=close*1.5 WHERE market='TR' AND date=?",
                   {day_of("SELECT DISTINCT date FROM price_history WHERE market='TR' ORDER BY date DESC LIMIT 200")});
       }},
      {"an account entry", [&] {
         c.execute("INSERT INTO account_tx(account_id, date, amount, note) SELECT MIN(id), ?, 250, 'test' FROM balances",
                   {day_of("SELECT date FROM account_tx")});
       }},
      {"the dollar's rate", [&] {
         c.execute("DELETE FROM price_history WHERE market='FX' AND symbol='USDTRY' AND date=?",
                   {day_of("SELECT date FROM price_history WHERE market='FX' AND symbol='USDTRY' ORDER BY date DESC LIMIT 200")});
       }},
  };
  rebuild::rebuild(c);
  for (const Change& ch : changes) {
    ch.apply();
    c.commit();
    ASSERT_GT(rebuild::rebuild(c), 0) << ch.what;
    const std::string updated = stored_rows(c);
    rebuild::forget_checked();
    c.execute("DELETE FROM snapshot_buckets");
    c.execute("DELETE FROM snapshots");
    c.commit();
    rebuild::rebuild(c);
    EXPECT_EQ(updated, stored_rows(c)) << ch.what;
  }
}

}  // namespace
