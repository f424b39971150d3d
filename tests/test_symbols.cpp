// Asset codes: known codes, suggestions and the check without a source.
#include <gtest/gtest.h>

#include "entry/symbols.hpp"
#include "text/i18n.hpp"
#include "testutil.hpp"

namespace {

using json = symbols::json;

class SymbolsTest : public testutil::ConnTest {
 protected:
  void TearDown() override {
    i18n::use(i18n::DEFAULT);
    ConnTest::TearDown();
  }
  void run(const std::string& sql, const db::Params& p = {}) {
    conn().execute(sql, p);
    conn().commit();
  }
  std::vector<std::string> codes(const char* mk, const char* q) {
    std::vector<std::string> out;
    for (const auto& s : symbols::search(conn(), mk, q)) out.push_back(s["symbol"]);
    return out;
  }
};

TEST_F(SymbolsTest, KnownWithoutAskingAnyone) {
  run("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR','2026-01-02','THYAO',1,1)");
  run("INSERT INTO quotes(market, symbol, price) VALUES('US','QQQ',1)");
  run("INSERT INTO symbols(market, symbol, source) VALUES('US','SPY','list')");
  run("INSERT INTO fund_names(ticker, name) VALUES('AFT','Ak Fon')");
  run("INSERT INTO explore_history(market, symbol, date, close) VALUES('US','VT','2026-01-02',1)");
  struct Case {
    const char* market;
    const char* code;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{"TR", " thyao ", true},
                                         {"TR", "", true},
                                         {"EB", "XS123", true},
                                         {"CASH", "ANY", true},
                                         {"US", "QQQ", true},
                                         {"US", "SPY", true},
                                         {"US", "VT", true},
                                         {"CR", "BTC", true},
                                         {"US", "BTC", false},
                                         {"FN", "AFT", true},
                                         {"TR", "AFT", false},
                                         {"US", "NOPE", false}})
    EXPECT_EQ(symbols::known(conn(), c.market, c.code), c.want) << c.market << " " << c.code;
}

TEST_F(SymbolsTest, CheckWithoutASourceRefusesAndWritesNothing) {
  i18n::use("en");
  EXPECT_TRUE(symbols::check(conn(), "EB", "XS1"));
  try {
    symbols::check(conn(), "US", "nope");
    FAIL() << "no source knows it";
  } catch (const checks::Refusal& e) {
    EXPECT_EQ(std::string(e.what()),
              "NOPE is not a US code Vorn can find: no price source knows it. Check the spelling (or your "
              "connection, since no source answered).");
  }
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM symbols"), 0);
}

TEST_F(SymbolsTest, SuggestionsByGroupThenCode) {
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('TR','AKBNK','Akbank','list')");
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('TR','GARAN','Garanti',"
      "'list')");
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('TR','KOZAL','Koza Altın','list')");
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('TR','BAK','Bak Ambalaj','list')");
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('TR','AKSA','Aksa','list')");
  run("INSERT INTO quotes(market, symbol, price) VALUES('TR','ZOREN',1)");
  run("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR','2026-01-02','GARAN',1,1)");
  EXPECT_EQ(codes("TR", "ak"), (std::vector<std::string>{"AKBNK", "AKSA", "BAK"}));
  EXPECT_EQ(codes("TR", "altin"), std::vector<std::string>{"KOZAL"});
  EXPECT_EQ(codes("TR", ""), (std::vector<std::string>{"GARAN", "AKBNK", "AKSA", "BAK", "KOZAL", "ZOREN"}));
  auto held = symbols::search(conn(), "TR", "gar");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], (json{{"symbol", "GARAN"}, {"name", "Garanti"}, {"held", true}}));
  EXPECT_TRUE(symbols::search(conn(), "EB", "").empty());
}

TEST_F(SymbolsTest, CoinsAreOfferedWithNamesFromTheirIds) {
  auto coins = symbols::search(conn(), "CR", "btc");
  ASSERT_FALSE(coins.empty());
  EXPECT_EQ(coins[0]["symbol"], "BTC");
  EXPECT_EQ(coins[0]["name"], "Bitcoin");
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('CR','BTC','Bitcoin (own)','list')");
  EXPECT_EQ(symbols::search(conn(), "CR", "btc")[0]["name"], "Bitcoin (own)");
  auto usdc = symbols::search(conn(), "CR", "usdc");
  ASSERT_FALSE(usdc.empty());
  EXPECT_EQ(usdc[0]["name"], "Usd Coin");
}

// A code listed without a name matches by its code only: a missing name is
// empty text, so typing "none" finds nothing.
TEST_F(SymbolsTest, ACodeWithoutANameMatchesByItsCodeAlone) {
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('US','QQQ',NULL,'list')");
  run("INSERT INTO fund_names(ticker, name) VALUES('AFT', NULL)");
  run("INSERT INTO symbols(market, symbol, name, source) VALUES('FN','AFT',NULL,'list')");
  for (const char* q : {"none", "non", "null"}) {
    EXPECT_TRUE(symbols::search(conn(), "US", q).empty()) << q;
    EXPECT_TRUE(symbols::search(conn(), "FN", q).empty()) << q;
  }
  auto q = symbols::search(conn(), "US", "qq");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], (json{{"symbol", "QQQ"}, {"name", nullptr}, {"held", false}}));
}

}  // namespace
