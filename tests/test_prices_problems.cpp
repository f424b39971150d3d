// The price problems list, its signature and the guarded report.
#include <gtest/gtest.h>

#include <ctime>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "prices/problems.hpp"
#include "testutil.hpp"

namespace {

using json = problems::json;

class Problems : public testutil::ConnTest {
 protected:
  void run(const std::string& sql, const db::Params& p = {}) {
    conn().execute(sql, p);
    conn().commit();
  }
  void results(const json& r) {
    db::set_setting(conn(), "last_refresh_ts", "2026-12-16T10:00:00");
    db::set_setting(conn(), "last_results", db::json_text(r));
    conn().commit();
  }
  static json failed(const std::string& sym, const std::string& err) {
    return {{"group", "TR"}, {"symbol", sym}, {"status", "failed"}, {"error", err}};
  }
  // A mark of a report `minutes` ago for the list `ps`.
  void mark(const json& ps, double minutes) {
    std::time_t t = std::time(nullptr) - std::time_t(minutes * 60);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    db::set_setting(conn(), problems::KEY, db::json_text(json{{"sig", problems::detail::sig(ps)}, {"at", buf}}));
    conn().commit();
  }
  std::string refusal(const problems::Send& send) {
    try {
      problems::report(conn(), send);
    } catch (const checks::Refusal& e) {
      return e.what();
    }
    return "sent";
  }
  json sent_;
  problems::Send sender(bool ok = true) {
    return [this, ok](const json& m) {
      sent_ = m;
      return ok ? json{{"ok", true}} : json{{"ok", false}, {"mailto", "mailto:x"}};
    };
  }
};

TEST_F(Problems, ListsFailedPricesThenFailedHistory) {
  results({failed("AAA", "price server: delisted"), {{"group", "US"}, {"symbol", "OK"}, {"status", "ok"}}});
  run("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-02','HIST',1,1),"
      "('US','2024-01-02','NEVER',1,1),('US','2024-01-02','DONE',1,1),('TR','2024-01-02','TWIN',1,1),"
      "('US','2024-01-02','TWIN',1,1)");
  run("INSERT INTO price_history VALUES('US','DONE','2024-01-05',1,'yahoo'),('US','HIST','2024-06-01',1,'yahoo')");
  run("INSERT INTO fetch_log(ts,grp,symbol,provider,status,message) VALUES"
      "('2026-12-16T09:00:00','HIST','HIST','price-history','fail','no data'),"
      "('2026-12-16T09:00:00','HIST','DONE','price-history','fail','late'),"
      "('2026-12-16T09:01:00','HIST','US:TWIN','price-history','fail','us twin gone')");
  json l = problems::listing(conn());
  EXPECT_EQ(l["problems"], (json{{{"kind", "price"}, {"market", "TR"}, {"ticker", "AAA"},
                                  {"error", "price server: delisted"}, {"at", "2026-12-16T10:00:00"}},
                                 {{"kind", "history"}, {"market", "US"}, {"ticker", "HIST"},
                                  {"first_purchase", "2024-01-02"}, {"from", "2024-06-01"}, {"to", "2024-06-01"},
                                  {"error", "no data"}, {"at", "2026-12-16T09:00:00"}},
                                 {{"kind", "history"}, {"market", "US"}, {"ticker", "TWIN"},
                                  {"first_purchase", "2024-01-02"}, {"from", nullptr}, {"to", nullptr},
                                  {"error", "us twin gone"}, {"at", "2026-12-16T09:01:00"}}}));
  EXPECT_FALSE(l["offline"]);
  EXPECT_TRUE(l["sent"].is_null());
  EXPECT_EQ(l["wait"], 0);
}

TEST_F(Problems, SignatureCountsOnlyKindsAndCodes) {
  json a = {failed("A", "x"), failed("B", "y")};
  json b = {failed("B", "other"), failed("A", "")};
  for (auto* l : {&a, &b})
    for (auto& p : *l) p = {{"kind", "price"}, {"market", p["group"]}, {"ticker", p["symbol"]}};
  EXPECT_EQ(problems::detail::sig(a), problems::detail::sig(b));
  EXPECT_EQ(problems::detail::sig(json::array()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(problems::detail::line({{"kind", "history"}, {"market", "US"}, {"ticker", "X"},
                                    {"first_purchase", "2024-01-02"}, {"from", nullptr}, {"to", ""},
                                    {"error", nullptr}}),
            "history US:X: first purchase 2024-01-02, history none to none: ?");
}

TEST_F(Problems, ReportIsGuarded) {
  EXPECT_EQ(refusal(sender()), "There is nothing to report");
  results(json::array({failed("A", "timed out")}));
  EXPECT_EQ(refusal(sender()),
            "Vorn couldn't reach the internet, so there is nothing for us to fix. Check your connection.");

  results(json::array({failed("A", "price server: delisted")}));
  json list_a = problems::listing(conn())["problems"];
  mark(list_a, 10);
  EXPECT_EQ(problems::listing(conn())["wait"], 50);
  EXPECT_EQ(refusal(sender()), "You already sent this to us. Thank you");
  results({failed("A", "price server: delisted"), failed("B", "price server: delisted")});
  EXPECT_EQ(refusal(sender()), "You sent a report a moment ago. You can send another in 50 minutes.");
  mark(list_a, 8 * 24 * 60);
  results(json::array({failed("A", "price server: delisted")}));
  EXPECT_TRUE(problems::listing(conn())["sent"].is_null());

  // A sender that fails stores no mark; one that takes it does.
  EXPECT_EQ(problems::report(conn(), sender(false))["ok"], false);
  EXPECT_EQ(problems::listing(conn())["wait"], 0);
  EXPECT_EQ(problems::report(conn(), sender())["ok"], true);
  EXPECT_EQ(sent_["message"], "Prices and history problems, sent from Settings → Prices and sources:\n"
                              "- price TR:A: price server: delisted");
  EXPECT_EQ(sent_["reply"], false);
  EXPECT_FALSE(problems::listing(conn())["sent"].is_null());

  for (const char* bad : {"[]", "not json", "{\"at\": 5}"}) {
    db::set_setting(conn(), problems::KEY, bad);
    conn().commit();
    json l = problems::listing(conn());
    EXPECT_TRUE(l["sent"].is_null()) << bad;
    EXPECT_EQ(l["wait"], 0) << bad;
  }
}

TEST_F(Problems, MessageHoldsFortyLinesAndTheMarkAll) {
  json r = json::array();
  for (int i = 0; i < 45; ++i) r.push_back(failed("C" + std::to_string(100 + i), "price server: no price"));
  results(r);
  problems::report(conn(), sender());
  std::string msg = sent_["message"];
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 40);
  json mark = json::parse(*db::get_setting(conn(), problems::KEY));
  EXPECT_EQ(mark["sig"], problems::detail::sig(problems::listing(conn())["problems"]));
}

}  // namespace
