// Erasing all data either happens whole or not at all, and a copy is taken
// before anything goes.
#include <gtest/gtest.h>

#include "http/server_settings.hpp"
#include "test_server_fixture.hpp"

namespace {

using server::json;

class EraseWhole : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    db::Conn c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-15','AAPL',10,185.5)");
    c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('TRY_DEMAND','Bank','TRY',100)");
    db::set_setting(c, "goals", "[1]");
    c.commit();
  }
  // A table later in the erase order refuses to lose its rows.
  void refuse_deleting_balances() {
    db::Conn c = db::connect();
    c.execute("CREATE TRIGGER keep_balances BEFORE DELETE ON balances BEGIN SELECT RAISE(ABORT, 'kept'); END");
    c.commit();
  }
  json count(const char* table) {
    db::Conn c = db::connect();
    return c.scalar(std::string("SELECT COUNT(*) FROM ") + table);
  }
  std::optional<std::string> setting(const char* key) {
    db::Conn c = db::connect();
    return db::get_setting(c, key);
  }
};

TEST_F(EraseWhole, AFailureMidwayLeavesEveryTableAndSettingAsItWas) {
  refuse_deleting_balances();
  {
    db::Conn c = db::connect();
    EXPECT_ANY_THROW(server::erase_data(c));
  }
  EXPECT_EQ(count("trades"), 1) << "the trades emptied before the failure come back";
  EXPECT_EQ(count("balances"), 1);
  EXPECT_EQ(setting("goals"), "[1]");
  EXPECT_EQ(db::list_backups().size(), 1u) << "the copy is taken before anything goes";
}

TEST_F(EraseWhole, TheRouteReportsTheFailureAndKeepsTheData) {
  refuse_deleting_balances();
  auto r = keyed("POST", "/api/erase", R"({"confirm": "ERASE"})");
  EXPECT_NE(r.status, 200) << r.body;
  EXPECT_EQ(count("trades"), 1);
  EXPECT_EQ(count("balances"), 1);
}

}  // namespace
