#include <gtest/gtest.h>

#include <string>

#include "ledger/invacct.hpp"
#include "test_ledger_fixture.hpp"

namespace {

using ledger_test::json;
using ledger_test::refusal;

// Today is 2024-06-30 (the ledger fixture's day); tax home TR unless set.
class InvacctEditTest : public ledger_test::LedgerTest {
 protected:
  void home(const char* h) {
    db::set_setting(conn(), "tax_home", "\"" + std::string(h) + "\"");
    conn().commit();
  }
  int64_t made(const json& b) { return invacct::create(conn(), b)["id"].get<int64_t>(); }
  int64_t cash() {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('US_CASH','Broker cash','USD',0)");
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  json row(int64_t id) { return conn().one("SELECT * FROM inv_accounts WHERE id=?", {id})->object(); }
  json pay() {
    auto v = db::get_setting(conn(), "cash_pay");
    return v ? json::parse(*v) : json::object();
  }
  int64_t count() { return conn().scalar("SELECT COUNT(*) FROM inv_accounts").get<int64_t>(); }
};

TEST_F(InvacctEditTest, NameAndTaxChecks) {
  struct Case {
    const char* home;
    json body;
    const char* sentence;  // empty: accepted
    const char* tax;
  };
  std::string sixty(60, 'x');
  for (const Case& c : std::initializer_list<Case>{
           {"TR", {{"name", "   "}}, "Give the account a name, such as Midas or İş Yatırım", ""},
           {"US", {{"name", nullptr}}, "Give the account a name, such as Fidelity brokerage or Roth IRA", ""},
           {"OTHER", json::object(), "Give the account a name, such as Fidelity brokerage or Roth IRA", ""},
           {"TR", {{"name", "  " + sixty + "  "}}, "", "taxable"},
           {"TR", {{"name", sixty + "y"}}, "The name is too long (60 characters at most)", ""},
           {"TR", {{"name", std::string(30, 'x') + "İİİ"}}, "", "taxable"},
           {"TR", {{"name", "A"}, {"tax", "deferred"}}, "", "taxable"},
           {"US", {{"name", "A"}, {"tax", "deferred"}}, "", "deferred"},
           {"US", {{"name", "A"}, {"tax", ""}}, "", "taxable"},
           {"US", {{"name", "A"}, {"tax", "roth"}}, "Choose taxable, tax-deferred or tax-free", ""},
           {"TR", {{"name", "A"}, {"tax", "roth"}}, "Choose taxable, tax-deferred or tax-free", ""},
       }) {
    std::string got = refusal([&] {
      auto [name, tax] = invacct::clean(c.body, c.home);
      EXPECT_EQ(tax, c.tax) << c.body.dump();
      EXPECT_EQ(name.find(' '), std::string::npos);
    });
    EXPECT_EQ(got, c.sentence) << c.body.dump();
  }
}

TEST_F(InvacctEditTest, CreateRefusesAnOpenNamesake) {
  int64_t a = made({{"name", "Midas"}});
  EXPECT_EQ(refusal([&] { invacct::create(conn(), {{"name", " MIDAS "}}); }),
            "You already have an account named MIDAS");
  invacct::update(conn(), a, {{"close", true}});
  EXPECT_NO_THROW(made({{"name", "MIDAS"}}));
}

TEST_F(InvacctEditTest, CreateStoresOnlyAKnownMarket) {
  EXPECT_TRUE(row(made({{"name", "A"}, {"market", "XX"}}))["market_hint"].is_null());
  EXPECT_EQ(row(made({{"name", "B"}, {"market", "US"}}))["market_hint"], "US");
}

TEST_F(InvacctEditTest, CreateWithAnUnknownCashAccountMakesNothing) {
  EXPECT_EQ(refusal([&] { invacct::create(conn(), {{"name", "A"}, {"pays_from", 999}}); }),
            "Choose the cash account that pays");
  EXPECT_EQ(refusal([&] { invacct::create(conn(), {{"name", "A"}, {"pays_from", "two"}}); }),
            "Choose the cash account that pays");
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(InvacctEditTest, PaysFromKeyFollowsTheDefaultAccount) {
  int64_t c = cash();
  int64_t first = made({{"name", "Coins"}, {"market", "CR"}, {"pays_from", c}, {"since", "2024-03-05T10:00"}});
  int64_t second = made({{"name", "More coins"}, {"market", "CR"}, {"pays_from", std::to_string(c)}});
  json p = pay();
  EXPECT_EQ(p["CR"], (json{{"account", c}, {"since", "2024-03-05"}}));
  EXPECT_EQ(p["a" + std::to_string(second)], (json{{"account", c}, {"since", "2024-06-30"}}));
  EXPECT_EQ(row(first)["pays_from"], c);
  EXPECT_EQ(row(second)["pays_from"], c);
  // Without a since the one saved stays; 0 switches the choice off.
  invacct::update(conn(), first, {{"pays_from", c}});
  EXPECT_EQ(pay()["CR"]["since"], "2024-03-05");
  for (const json& off : {json(0), json(""), json(nullptr)}) {
    invacct::update(conn(), first, {{"pays_from", c}});
    invacct::update(conn(), first, {{"pays_from", off}});
    EXPECT_FALSE(pay().contains("CR")) << off.dump();
    EXPECT_TRUE(row(first)["pays_from"].is_null());
  }
}

TEST_F(InvacctEditTest, EditingKeepsOrResetsTheTaxByHome) {
  home("US");
  int64_t a = made({{"name", "Roth"}, {"tax", "exempt"}});
  invacct::update(conn(), a, {{"name", "My Roth"}});
  EXPECT_EQ(row(a)["tax"], "exempt");
  EXPECT_EQ(row(a)["name"], "My Roth");
  home("TR");
  invacct::update(conn(), a, {{"name", "Roth again"}});
  EXPECT_EQ(row(a)["tax"], "taxable");
  int64_t b = made({{"name", "Other"}});
  EXPECT_EQ(refusal([&] { invacct::update(conn(), b, {{"name", "roth AGAIN"}}); }),
            "You already have an account named roth AGAIN");
  EXPECT_NO_THROW(invacct::update(conn(), b, {{"name", "other"}}));  // its own name in other letters
  EXPECT_EQ(refusal([&] { invacct::update(conn(), 999, {{"name", "X"}}); }), "This account no longer exists");
}

TEST_F(InvacctEditTest, ClosingNeedsAnEmptyAccount) {
  int64_t a = made({{"name", "Main"}});
  trade("Buy", "ABC", 1, "2024-01-10", 10.0, {{"account_id", a}});
  int64_t half = trade("Sell", "ABC", 0.5, "2024-01-11", 10.0, {{"account_id", a}});
  EXPECT_EQ(refusal([&] { invacct::update(conn(), a, {{"close", true}, {"name", "Renamed"}}); }),
            "Sell or move what this account holds before closing it");
  EXPECT_EQ(row(a)["name"], "Main");
  EXPECT_TRUE(row(a)["closed"].is_null());
  conn().execute("UPDATE trades SET qty=-1+1e-9 WHERE id=?", {half});
  conn().commit();
  invacct::update(conn(), a, {{"close", true}});
  EXPECT_TRUE(row(a)["closed"].is_string());
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades WHERE account_id=?", {a}), 2);
  invacct::update(conn(), a, {{"close", true}, {"reopen", true}});
  EXPECT_TRUE(row(a)["closed"].is_null());
}

TEST_F(InvacctEditTest, HoldingLeavesOutWhatIsNotHeld) {
  int64_t a = made({{"name", "Main"}});
  for (auto [tk, q] : std::initializer_list<std::pair<const char*, double>>{
           {"ONE", 1e-9}, {"TWO", 2e-9}, {"NEG", -3}, {"ZERO", 0}}) {
    conn().execute("INSERT INTO trades(market, ticker, date, qty, price, account_id) VALUES('US',?,'2024-01-10',?,1,?)",
                   {tk, q, a});
  }
  conn().commit();
  auto h = invacct::holding(conn(), a);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_DOUBLE_EQ(h.at({"US", "TWO"}), 2e-9);
}

TEST_F(InvacctEditTest, OpenNamesAndImportedNames) {
  trade("Buy", "THYAO", 1, "2024-01-10", 10.0, json::object(), "TR");  // makes "BIST stocks"
  int64_t def = invacct::defaults(conn()).at("TR");
  conn().execute("INSERT INTO inv_accounts(id, name, created) VALUES(30,'Main','x'),(50,'main','x')");
  conn().commit();
  auto names = invacct::open_names(conn());
  EXPECT_EQ(names.at("main"), 30);
  EXPECT_EQ(names.at("tr hisseleri"), def);
  EXPECT_EQ(names.at("bist stocks"), def);
  EXPECT_EQ(invacct::by_name(conn(), "TR stocks", "TR"), def);
  EXPECT_EQ(invacct::by_name(conn(), "   ", "TR"), std::nullopt);
  EXPECT_EQ(invacct::by_name(conn(), nullptr, "TR"), std::nullopt);
  int64_t before = count();
  auto made = invacct::by_name(conn(), std::string(70, 'n'), "ZZ");
  ASSERT_TRUE(made);
  EXPECT_EQ(count(), before + 1);
  EXPECT_EQ(row(*made)["name"], std::string(60, 'n'));
  EXPECT_EQ(row(*made)["market_hint"], "ZZ");
  EXPECT_EQ(row(*made)["tax"], "taxable");
}

TEST_F(InvacctEditTest, OverviewOfAnEmptyDatabase) {
  json o = invacct::get(conn());
  EXPECT_EQ(o["accounts"], json::array());
  EXPECT_EQ(o["by_market"], json::object());
  EXPECT_EQ(o["n"], 0);
  EXPECT_EQ(o["bucket"], "1");
  EXPECT_EQ(o["home"], "TR");
  EXPECT_EQ(o["tax"][1], (json{"deferred", "Tax-deferred (traditional IRA, 401(k))"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"accounts", "by_market", "last", "n", "home", "defaults", "bucket", "tax"}));
}

TEST_F(InvacctEditTest, OverviewListsClosedAccountsLast) {
  int64_t c = cash();
  int64_t a = made({{"name", "Zed"}, {"market", "US"}, {"pays_from", c}, {"since", "2024-02-02"}});
  int64_t b = made({{"name", "alpha"}});
  int64_t gone = made({{"name", "Gone"}});
  trade("Buy", "BTC", 1, "2024-01-10", 10.0, {{"account_id", b}}, "CR");
  invacct::update(conn(), gone, {{"close", true}});
  db::set_setting(conn(), "inv_last", "{not json");
  conn().commit();
  json o = invacct::get(conn());
  EXPECT_EQ(o["last"], json::object());
  EXPECT_EQ(o["n"], 2);
  EXPECT_EQ(o["bucket"], "2-3");
  ASSERT_EQ(o["accounts"].size(), 3u);
  const json& za = o["accounts"][0];
  EXPECT_EQ(za["id"], a);
  EXPECT_EQ(za["default"], true);
  EXPECT_EQ(za["pays_from_name"], "Broker cash");
  EXPECT_EQ(za["pays_since"], "2024-02-02");
  EXPECT_EQ(za["markets"], json::array({"US"}));
  EXPECT_EQ(o["accounts"][1]["trades"], 1);
  EXPECT_EQ(o["accounts"][1]["holds"], true);
  EXPECT_EQ(o["accounts"][2]["id"], gone);
  EXPECT_FALSE(o["accounts"][2].contains("markets"));
  EXPECT_EQ(o["by_market"], (json{{"US", {a}}, {"CR", {b}}}));
  // The move targets, by shown name.
  json targets = invacct::open_list(conn());
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0]["name"], "alpha");
  EXPECT_EQ(targets[1]["markets"], json::array({"US"}));
  made({{"name", "x3"}});
  made({{"name", "x4"}});
  EXPECT_EQ(invacct::get(conn())["bucket"], "4+");
}

}  // namespace
