// Which account pays for a market's trades as Settings and the account window
// change it: candidates, the preview, the switch, the rows and asset groups.
#include "test_accounts_fixture.hpp"

namespace accounts_test {
namespace {

class PayTest : public AccountsTest {
 protected:
  int64_t account(const char* kind, const char* cur, const char* name, const json& grp = nullptr) {
    conn.execute("INSERT INTO balances(bucket,label,currency,amount,grp) VALUES(?,?,?,0,?)", {kind, name, cur, grp});
    int64_t id = conn.last_insert_rowid();
    conn.commit();
    return id;
  }
  void trade(const char* market, const char* day, double qty, double price, const char* ticker = "X") {
    conn.execute("INSERT INTO trades(market,date,ticker,qty,price,created) VALUES(?,?,?,?,?,'2025-01-01T10:00:00')",
                 {market, day, ticker, qty, price});
    conn.commit();
  }
  json cash_pay() {
    auto v = db::get_setting(conn, "cash_pay");
    return v ? json::parse(*v) : json(nullptr);
  }
  std::string grp(int64_t id) {
    json v = conn.scalar("SELECT grp FROM balances WHERE id=?", {id});
    return v.is_null() ? "(empty)" : v.get<std::string>();
  }
};

TEST_F(PayTest, PayNameOfMarketsInvestmentAccountsAndOddKeys) {
  conn.execute("INSERT INTO inv_accounts(id,name) VALUES(3,'Midas')");
  conn.commit();
  EXPECT_EQ(accounts::pay_name(conn, "TR"), "BIST stocks");
  EXPECT_EQ(accounts::pay_name(conn, "EB"), "Eurobond");
  EXPECT_EQ(accounts::pay_name(conn, "a3"), "Midas");
  EXPECT_EQ(accounts::pay_name(conn, "a10"), "an investment account");
  EXPECT_EQ(accounts::pay_name(conn, "ZZ"), "ZZ");
  EXPECT_EQ(accounts::pay_name(conn, "a"), "a");
}

TEST_F(PayTest, LinkInfoJoinsTheChoicesOfOneAccount) {
  int64_t a = account("TR_CASH", "TRY", "Broker");
  db::set_setting(conn, "cash_pay",
                  json{{"TR", {{"account", a}, {"since", "2024-03-01"}}},
                       {"FN", {{"account", a}, {"since", "2023-11-20"}}},
                       {"US", {{"account", 999}, {"since", "2023-01-01"}}}}.dump());
  conn.commit();
  auto info = accounts::link_info(conn);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[a], (json{{"markets", {"BIST stocks", "TEFAS funds"}}, {"since", "2023-11-20"}}));
}

TEST_F(PayTest, CandidatesFollowCurrencyAndGroup) {
  int64_t dep_tr = account("TRY_DEMAND", "TRY", "Bank TL", "tr");
  int64_t dep_plain = account("TRY_DEMAND", "TRY", "Bank TL 2");
  int64_t usd_cash = account("US_CASH", "USD", "Broker $", "cash");
  int64_t eur_eb = account("EUR_DEMAND", "EUR", "Euro", "eurobond");
  int64_t eur_plain = account("EUR_DEMAND", "EUR", "Euro 2");
  account("BES", "TRY", "Pension", "tr");
  (void)dep_plain;
  (void)eur_plain;
  auto ids = [&](const char* m) {
    std::vector<int64_t> out;
    for (const auto& r : accounts::candidates(conn, m)) out.push_back(r.integer("id"));
    return out;
  };
  EXPECT_EQ(ids("TR"), std::vector<int64_t>{dep_tr});
  EXPECT_TRUE(ids("FN").empty());
  EXPECT_EQ(ids("EB"), (std::vector<int64_t>{usd_cash, eur_eb}));
  EXPECT_EQ(ids("US"), std::vector<int64_t>{usd_cash});
}

TEST_F(PayTest, NamedPayerIsChecked) {
  int64_t dep_tr = account("TRY_DEMAND", "TRY", "Bank TL", "tr");
  struct Case {
    const char* market;
    json id;
    std::string want;
  } cases[] = {
      {"TR", dep_tr, ""},
      {"TR", std::to_string(dep_tr), ""},
      {"TR", "7x", "This account no longer exists"},
      {"TR", 1.5, "This account no longer exists"},
      {"TR", 999, "This account no longer exists"},
      {"US", dep_tr, "Bank TL cannot pay for US stocks: link it to US stocks first, in USD"},
      {"FN", dep_tr, "Bank TL cannot pay for TEFAS funds: link it to Funds and ETFs first, in TRY"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { accounts::payer_for(conn, c.market, c.id); }), c.want) << c.market << " " << c.id;
  int64_t eur = account("EUR_DEMAND", "EUR", "Euro");
  EXPECT_EQ(refusal([&] { accounts::payer_for(conn, "EB", eur); }),
            "Euro cannot pay for Eurobond: link it to Eurobond first, in USD or EUR");
}

TEST_F(PayTest, PreviewOfSwitchingOnWithNoBrokerCashAccount) {
  trade("US", "2025-01-10", 10, 5);
  trade("US", "2024-12-01", 1, 1);
  json p = accounts::follow_preview(conn, "US", "2025-01-01", nullptr);
  EXPECT_EQ(p["since"], "2025-01-01");
  EXPECT_EQ(p["account_id"], nullptr);
  EXPECT_EQ(p["account"], accounts::default_name("US_CASH"));
  EXPECT_EQ(p["currency"], "USD");
  EXPECT_EQ(p["creates"], true);
  EXPECT_EQ(p["entries"], 1);
  EXPECT_DOUBLE_EQ(p["moved"].get<double>(), -50);
  EXPECT_DOUBLE_EQ(p["balance_now"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(p["balance_after"].get<double>(), -50);
  // Nothing was saved or made.
  EXPECT_EQ(cash_pay(), nullptr);
  EXPECT_EQ(accounts::others(conn, "US_CASH"), 0);
}

TEST_F(PayTest, PreviewNamesTheAccountThatPaysNowAndOfSwitchingOff) {
  int64_t a = account("US_CASH", "USD", "First");
  int64_t b = account("US_CASH", "USD", "Second");
  deposit(a, 100);
  deposit(b, 0.5);
  trade("US", "2025-01-10", 2, 10);
  accounts::set_pay(conn, "US", a, "2025-01-01");
  EXPECT_DOUBLE_EQ(balance(a), 80);

  json same = accounts::follow_preview(conn, "US", "2025-01-01", a);
  EXPECT_EQ(same["was"], nullptr);
  json other = accounts::follow_preview(conn, "US", "2025-01-01", b);
  EXPECT_EQ(other["was"], "First");
  EXPECT_DOUBLE_EQ(other["balance_after"].get<double>(), -19.5);

  json off = accounts::follow_preview(conn, "US", "", nullptr);
  EXPECT_EQ(off["since"], nullptr);
  EXPECT_EQ(off["entries"], 0);
  EXPECT_EQ(off["creates"], false);
  EXPECT_DOUBLE_EQ(off["balance_now"].get<double>(), 80);
  EXPECT_DOUBLE_EQ(off["balance_after"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(off["change"].get<double>(), 20);
}

TEST_F(PayTest, PreviewRefusesInItsOrder) {
  int64_t dep = account("TRY_DEMAND", "TRY", "Bank");
  EXPECT_EQ(refusal([&] { accounts::follow_preview(conn, "XX", "2025-01-01", nullptr); }), "Unknown market");
  EXPECT_EQ(refusal([&] { accounts::follow_preview(conn, nullptr, "2025-01-01", nullptr); }), "Unknown market");
  // The account is checked before the day, even when switching off.
  EXPECT_NE(refusal([&] { accounts::follow_preview(conn, "TR", "garbage", dep); }).find("cannot pay"),
            std::string::npos);
  EXPECT_NE(refusal([&] { accounts::follow_preview(conn, "TR", "", dep); }).find("cannot pay"), std::string::npos);
  EXPECT_NE(refusal([&] { accounts::follow_preview(conn, "TR", "garbage", nullptr); }), "");
}

TEST_F(PayTest, SwitchOnWithoutAccountMakesBrokerCashAtSettle) {
  trade("TR", "2025-02-01", 10, 3);
  json r = accounts::set_pay(conn, "TR", nullptr, "2025-01-15T09:30");
  EXPECT_EQ(r, (json{{"ok", true}, {"market", "TR"}, {"on", true}, {"account", accounts::default_name("TR_CASH")},
                     {"since", "2025-01-15"}}));
  auto made = accounts::linked_account(conn, "TR_CASH");
  ASSERT_TRUE(made);
  EXPECT_DOUBLE_EQ(balance(made->integer("id")), -30);
  EXPECT_EQ(cash_pay()["TR"]["since"], "2025-01-15");
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(PayTest, SwitchKeepsPlaceMovesAccountAndSwitchesOff) {
  int64_t a = account("US_CASH", "USD", "First");
  int64_t b = account("US_CASH", "USD", "Second");
  int64_t t = account("TR_CASH", "TRY", "TL");
  deposit(a, 100);
  deposit(b, 1);
  deposit(t, 1);
  trade("US", "2025-01-10", 2, 10);
  db::set_setting(conn, "cash_follows", R"({"TR": "2024-01-01"})");
  conn.commit();
  accounts::set_pay(conn, "US", a, "2025-01-01");
  // The older setting was carried into the materialized map and deleted.
  EXPECT_EQ(cash_pay().dump(), json::parse(R"({"TR":{"account":)" + std::to_string(t) +
                                           R"(,"since":"2024-01-01"},"US":{"account":)" + std::to_string(a) +
                                           R"(,"since":"2025-01-01"}})")
                                   .dump());
  EXPECT_FALSE(db::get_setting(conn, "cash_follows"));

  accounts::set_pay(conn, "TR", nullptr, "20240301");
  accounts::set_pay(conn, "US", b, "2025-01-01");
  EXPECT_EQ(cash_pay().begin().key(), "TR");
  EXPECT_EQ(cash_pay()["TR"]["since"], "2024-03-01");
  EXPECT_DOUBLE_EQ(balance(a), 100);
  EXPECT_DOUBLE_EQ(balance(b), -19);

  json off = accounts::set_pay(conn, "US", "abc", "");
  EXPECT_EQ(off, (json{{"ok", true}, {"market", "US"}, {"on", false}}));
  EXPECT_FALSE(cash_pay().contains("US"));
}

TEST_F(PayTest, RefusedSwitchChangesNothing) {
  int64_t dep = account("TRY_DEMAND", "TRY", "Bank");
  accounts::set_pay(conn, "TR", nullptr, "2025-01-01");
  const json before = cash_pay();
  EXPECT_EQ(refusal([&] { accounts::set_pay(conn, "TR", dep, "2025-02-01"); }).find("Bank cannot pay"), 0u);
  EXPECT_NE(refusal([&] { accounts::set_pay(conn, "TR", nullptr, "not a day"); }), "");
  EXPECT_EQ(refusal([&] { accounts::set_pay(conn, "ZZ", nullptr, "2025-01-01"); }), "Unknown market");
  EXPECT_EQ(cash_pay(), before);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(PayTest, RowsWithNothingSetUp) {
  json rows = accounts::pay_rows(conn);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> order;
  for (const auto& r : rows) {
    order.push_back(r["market"]);
    EXPECT_EQ(r["on"], false);
    EXPECT_EQ(r["account_id"], nullptr);
    EXPECT_EQ(r["made"], true);
    EXPECT_TRUE(r["accounts"].empty());
    EXPECT_EQ(r["account"], accounts::default_name(accounts::link_kind(r["market"].get<std::string>())));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"TR", "US", "FN", "EB", "CR"}));
  EXPECT_EQ(rows[3]["currencies"], (json{"USD", "EUR"}));
}

TEST_F(PayTest, RowsShowFirstCandidateAndDeletedChoiceAsOff) {
  int64_t dep = account("TRY_DEMAND", "TRY", "Bank", "tr");
  int64_t broker = account("TR_CASH", "TRY", "Broker");
  trade("TR", "2025-01-10", 1, 1);
  db::set_setting(conn, "cash_pay", json{{"TR", {{"account", 999}, {"since", "2025-01-01"}}}}.dump());
  conn.commit();
  json tr = accounts::pay_rows(conn)[0];
  EXPECT_EQ(tr["on"], false);
  EXPECT_EQ(tr["since"], nullptr);
  EXPECT_EQ(tr["held"], true);
  EXPECT_EQ(tr["account_id"], dep);
  EXPECT_EQ(tr["accounts"].size(), 2u);
  EXPECT_EQ(tr["accounts"][1]["id"], broker);
}

TEST_F(PayTest, GroupIsStoredOnlyWhenItDiffersFromTheDefault) {
  int64_t tr = account("TR_CASH", "TRY", "Broker");
  int64_t usd = account("USD_DEMAND", "USD", "Dollars");
  deposit(tr, 1);
  struct Case {
    int64_t id;
    json group;
    std::string stored;
  } cases[] = {{tr, "tr", "(empty)"}, {tr, "cash", "cash"}, {tr, "", "cash"},
               {usd, "us", "us"},     {usd, "cash", "(empty)"}, {usd, nullptr, "(empty)"}};
  for (const auto& c : cases) {
    json r = accounts::set_group(conn, c.id, c.group);
    EXPECT_EQ(grp(c.id), c.stored) << c.id << " " << c.group;
    EXPECT_EQ(r["group"], c.group.is_string() && !c.group.get<std::string>().empty() ? c.group : json("cash"));
  }
}

TEST_F(PayTest, GroupRefusals) {
  int64_t bes = account("BES", "TRY", "Pension");
  int64_t gold = account("GOLD", "GR", "Gold");
  int64_t eur = account("EUR_DEMAND", "EUR", "Euro");
  for (int64_t id : {bes, gold})
    EXPECT_EQ(refusal([&] { accounts::set_group(conn, id, "tr"); }),
              "Only a cash or deposit account can count in an asset group");
  EXPECT_EQ(refusal([&] { accounts::set_group(conn, 999, "tr"); }), "This account no longer exists");
  EXPECT_EQ(refusal([&] { accounts::set_group(conn, eur, "stocks"); }), "Choose one of the asset groups");
  EXPECT_EQ(refusal([&] { accounts::set_group(conn, eur, "us", true); }),
            "Trades in US stocks are paid in USD; this account is in EUR");
  EXPECT_EQ(grp(eur), "(empty)");
  EXPECT_FALSE(conn.in_transaction());

  json r = accounts::set_group(conn, eur, "eurobond", true, "2025-02-03T10:00");
  EXPECT_EQ(r["pays"], json{"Eurobond"});
  EXPECT_EQ(cash_pay()["EB"], (json{{"account", eur}, {"since", "2025-02-03"}}));
}

TEST_F(PayTest, LeavingTheGroupStopsPayingAndBalanceFollowsAtOnce) {
  int64_t usd = account("USD_DEMAND", "USD", "Dollars", "us");
  int64_t broker = account("US_CASH", "USD", "Broker $");
  deposit(usd, 100);
  deposit(broker, 10);
  trade("US", "2025-01-10", 1, 30);
  accounts::set_group(conn, usd, "us", true, "2025-01-01");
  EXPECT_DOUBLE_EQ(balance(usd), 70);
  accounts::set_pay(conn, "CR", broker, "2025-01-01");

  accounts::set_group(conn, usd, "cash");
  EXPECT_FALSE(cash_pay().contains("US"));
  EXPECT_DOUBLE_EQ(balance(usd), 100);

  // Broker cash keeps paying for its markets whatever its group.
  json r = accounts::set_group(conn, broker, "cash");
  EXPECT_EQ(r["pays"], json{"Crypto"});
  EXPECT_TRUE(cash_pay().contains("CR"));
}

TEST_F(PayTest, PayFalseOnlyStopsThisAccount) {
  int64_t a = account("USD_DEMAND", "USD", "A", "us");
  int64_t b = account("USD_DEMAND", "USD", "B", "us");
  accounts::set_group(conn, a, "us", true, "2025-01-01");
  accounts::set_group(conn, b, "us", false);
  EXPECT_EQ(cash_pay()["US"]["account"], a);
  accounts::set_group(conn, a, "cash", true);  // pay with group cash is ignored
  EXPECT_FALSE(cash_pay().contains("US"));
}

TEST_F(PayTest, GroupInfo) {
  int64_t broker = account("TR_CASH", "TRY", "Broker");
  int64_t other = account("USD_DEMAND", "USD", "Other", "us");
  deposit(broker, 1);
  accounts::set_pay(conn, "TR", broker, "2025-01-01");
  accounts::set_pay(conn, "FN", broker, "2025-01-05");
  accounts::set_pay(conn, "US", other, "2025-01-07");
  json g = accounts::group_info(conn, broker);
  EXPECT_EQ(g["group"], "tr");
  EXPECT_EQ(g["default"], "tr");
  EXPECT_EQ(g["also"], json{"TEFAS funds"});
  EXPECT_EQ(g["groups"][0]["pays"], true);
  EXPECT_EQ(g["groups"][1]["payer"], "Other");
  EXPECT_EQ(g["groups"][1]["since"], "2025-01-07");
  EXPECT_EQ(g["groups"][1]["pay_ok"], false);
  EXPECT_EQ(accounts::group_info(conn, account("GOLD", "GR", "Gold")), (json{{"linkable", false}}));
}

}  // namespace
}  // namespace accounts_test
