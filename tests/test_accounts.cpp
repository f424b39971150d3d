// The account model: kinds, the entry form, the running-balance check, the
// cached balance, adding, changing, deleting and previewing entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ledger/accounts.hpp"
#include "core/checks.hpp"
#include "money/deptax.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "test_accounts_fixture.hpp"

using accounts::json;
using accounts_test::AccountsTest;
using accounts_test::refusal;


// ---- Tables ----------------------------------------------------------------------

TEST(AccountKinds, TablesHoldEveryKindInOrder) {
  ASSERT_EQ(accounts::TYPES.size(), 42u);
  EXPECT_EQ(accounts::TYPES[0].code, "TRY_TIME");
  EXPECT_EQ(accounts::TYPES[7].code, "GBP_TIME");
  EXPECT_EQ(accounts::TYPES[8].code, "GBP_DEMAND");
  EXPECT_EQ(accounts::TYPES[21].code, "GOLD");
  EXPECT_EQ(accounts::TYPES[22].code, "GOLD_CEYREK");
  EXPECT_EQ(accounts::TYPES[22].label, "Çeyrek altın (coins)");
  EXPECT_EQ(accounts::TYPES[22].unit, "PC");
  EXPECT_EQ(accounts::TYPES[33].code, "GOLD_OZ");
  EXPECT_EQ(accounts::TYPES[33].label, "Gold (ounces)");
  EXPECT_EQ(accounts::TYPES[33].unit, "OZ");
  EXPECT_EQ(accounts::TYPES[41].code, "PROPERTY");
  EXPECT_EQ(accounts::TYPES.find("RET")->unit, "EUR");
  EXPECT_EQ(accounts::TYPES.find("GBP_DEMAND")->label, "GBP demand deposit");
  EXPECT_EQ(accounts::GROUP.size(), 48u);
  EXPECT_EQ(accounts::kind_group("GBP_DEMAND"), "CASH");
  EXPECT_EQ(accounts::kind_group("BOND_USD"), "CASH");
  EXPECT_FALSE(accounts::TYPES.contains("BOND_USD"));
  EXPECT_EQ(accounts::kind_group("US_CASH"), "BROKER");
  EXPECT_FALSE(accounts::linkable("BES"));
  EXPECT_FALSE(accounts::linkable("GOLD"));
  EXPECT_TRUE(accounts::linkable("TRY_TIME"));
  EXPECT_TRUE(accounts::linkable("US_CASH"));
  EXPECT_EQ(accounts::lookup(accounts::GROUP_MKT, "funds"), "FN");
  EXPECT_EQ(accounts::VALUED.size(), 4u);
  EXPECT_EQ(accounts::row_group("US_CASH", nullptr), "us");
  EXPECT_EQ(accounts::row_group("TRY_DEMAND", "crypto"), "crypto");
  EXPECT_EQ(accounts::row_group("TRY_DEMAND", "bogus"), "cash");
  EXPECT_EQ(accounts::row_group("GOLD", "tr"), "");
}

// ---- The day and the numbers of the form ---------------------------------------------

TEST_F(AccountsTest, DatesOfTheForm) {
  struct Case {
    json in;
    const char* want;  // the day, or the refusal
  };
  for (const Case& c : std::initializer_list<Case>{
           {"2024-03-05T18:30:00", "2024-03-05"},
           {"20240305", "2024-03-05"},
           {"2024-W10-2", "2024-03-05"},
           {"2024W102", "2024-03-05"},
           {"2025-03-20", "2025-03-20"},
           {"2025-03-21", "Date is in the future"},
           {"2024-02-30", "Date not understood"},
           {"2024-065", "Date not understood"},
           {"05.03.2024", "Date not understood"},
           {"", "Enter the date"},
           {nullptr, "Enter the date"},
       }) {
    std::string got;
    try {
      got = accounts::date(c.in);
    } catch (const checks::Refusal& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.in.dump();
  }
  // A day of its own stands in for today.
  EXPECT_EQ(accounts::date("2025-03-22", "2025-03-22"), "2025-03-22");
}

TEST_F(AccountsTest, AmountsInEitherNumberFormat) {
  struct Case {
    const char* fmt;
    json amount;
    double want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"tr", "1.234,5", 1234.5}, {"en", "1.234,5", 1234.5}, {"en", "1,234.5", 1234.5},
           {"tr", "1.234", 1234},     {"en", "1.234", 1.234},    {"tr", "0,125", 0.125},
           {"en", "0,125", 0.125},    {"tr", "1 234,5", 1234.5}, {"en", 12.5, 12.5},
       }) {
    numfmt::use(c.fmt);
    auto p = accounts::parse({{"account_type", "TRY_DEMAND"}, {"type", "Deposit"}, {"date", "2025-01-02"},
                              {"amount", c.amount}});
    EXPECT_DOUBLE_EQ(p.amount, c.want) << c.fmt << " " << c.amount.dump();
  }
  numfmt::use("tr");
}

TEST_F(AccountsTest, ParsedEntriesAndRefusals) {
  struct Case {
    json form;
    double amount;
    std::optional<double> price;
    json extras;
    const char* refused;
  };
  auto f = [](const char* kind, const char* type, json extra) {
    json b = {{"account_type", kind}, {"type", type}, {"date", "2025-01-02"}};
    for (auto& [k, v] : extra.items()) b[k] = v;
    return b;
  };
  const json none = json::object();
  for (const Case& c : std::initializer_list<Case>{
           {f("TRY_DEMAND", "Withdrawal", {{"amount", 50}}), -50, std::nullopt, none, ""},
           {f("TRY_DEMAND", "Fee", {{"amount", "5"}}), -5, std::nullopt, {{"kind", "fee"}}, ""},
           {f("TRY_DEMAND", "Interest", {{"gross", 100}}), 100, std::nullopt,
            {{"kind", "interest"}, {"gross", 100.0}, {"withholding", 0.0}}, ""},
           {f("TRY_DEMAND", "Interest", {{"gross", 100}, {"withholding", 100}}), 0, std::nullopt,
            {{"kind", "interest"}, {"gross", 100.0}, {"withholding", 100.0}}, ""},
           {f("TRY_DEMAND", "Interest", {{"gross", 100}, {"withholding", "100,01"}}), 0, std::nullopt, none,
            "Tax withheld must be between zero and the gross interest"},
           {f("TRY_DEMAND", "Interest", {{"gross", 0}}), 0, std::nullopt, none, "Gross interest must be more than zero"},
           {f("GOLD", "Sell", {{"qty", 10}, {"price", 0}}), -10, 0.0, none, ""},
           {f("GOLD", "Buy", {{"qty", "2,5"}, {"price", "3.100,5"}}), 2.5, 3100.5, none, ""},
           {f("GOLD_CEYREK", "Buy", {{"qty", 2.5}, {"price", 5000}}), 0, std::nullopt, none,
            "Coins are counted in whole pieces"},
           {f("GOLD_CEYREK", "Buy", {{"qty", 3.0000000001}, {"price", 5000}}), 3.0000000001, 5000.0, none, ""},
           {f("GOLD", "Buy", {{"qty", 0}, {"price", 5}}), 0, std::nullopt, none, "Quantity must be more than zero"},
           {f("GOLD", "Buy", {{"qty", 1}, {"price", -1}}), 0, std::nullopt, none, "Price must not be negative"},
           {f("GOLD", "Deposit", {{"amount", 1}}), 0, std::nullopt, none, "Precious metals are bought or sold"},
           {f("GOLD_OZ", "Buy", {{"qty", 1}}), 0, std::nullopt, none, "Enter the price per ounce in USD"},
           {f("GOLD_BESLI", "Buy", {{"qty", "x"}, {"price", 1}}), 0, std::nullopt, none,
            "Enter the number of coins as a number"},
           {f("TRY_DEMAND", "Buy", {{"amount", 1}}), 0, std::nullopt, none,
            "Cash moves with a Deposit, a Withdrawal or Interest"},
           {f("PROPERTY", "Interest", {{"gross", 1}}), 0, std::nullopt, none,
            "A property changes with its value: type the new value on Holdings"},
           {f("BES", "Fee", {{"amount", 1}}), 0, std::nullopt, none,
            "A pension plan's fees are in its statement, not entered here"},
           {f("TRY_DEMAND", "Deposit", {{"amount", 0}}), 0, std::nullopt, none, "Amount must be more than zero"},
           {f("TRY_DEMAND", "Deposit", {}), 0, std::nullopt, none, "Enter the amount"},
           {f("TRY_DEMAND", "Deposit", {{"amount", "nan"}}), 0, std::nullopt, none,
            "The amount must be an ordinary number, not nan"},
           {{{"account_type", "TRY_DEMAND"}, {"type", "Deposit"}, {"date", ""}, {"amount", ""}}, 0, std::nullopt, none,
            "Enter the date"},
       }) {
    std::string why;
    try {
      auto p = accounts::parse(c.form);
      EXPECT_DOUBLE_EQ(p.amount, c.amount) << c.form.dump();
      EXPECT_EQ(p.price, c.price) << c.form.dump();
      EXPECT_EQ(p.extras, c.extras) << c.form.dump();
      EXPECT_EQ(p.date, "2025-01-02");
    } catch (const checks::Refusal& e) {
      why = e.what();
    }
    EXPECT_EQ(why, c.refused) << c.form.dump();
  }
}

TEST_F(AccountsTest, RefusalsAreInTheThreadsLanguage) {
  i18n::use("tr");
  std::string why = refusal([] {
    accounts::parse({{"account_type", "GOLD"}, {"type", "Deposit"}, {"date", "2025-01-02"}});
  });
  EXPECT_NE(why, "Precious metals are bought or sold");
  EXPECT_FALSE(why.empty());
  i18n::use("en");
}

// ---- Finding and making the account --------------------------------------------------

TEST_F(AccountsTest, FindsAccountsByNameTheWaysANameCanMatch) {
  int64_t bank = open("TRY_DEMAND", "My Bank", 100);
  int64_t ziraat = open("TRY_DEMAND", "Ziraat Bankası", 100);
  int64_t ceyrek = open("GOLD_CEYREK", "Çeyrek kutusu", 2, 5000);
  auto id = [&](const char* kind, json name) {
    auto r = accounts::account(conn, kind, name, false);
    return r ? r->integer("id") : 0;
  };
  EXPECT_EQ(id("TRY_DEMAND", "my bank"), bank);
  EXPECT_EQ(id("TRY_DEMAND", "  MY BANK  "), bank);
  EXPECT_EQ(id("TRY_DEMAND", "ziraat bankası"), ziraat);
  // Only A to Z compare without case: the Turkish letters must match exactly.
  EXPECT_EQ(id("TRY_DEMAND", "ZIRAAT BANKASI"), 0);
  EXPECT_EQ(id("GOLD_CEYREK", "çeyrek kutusu"), 0);
  EXPECT_EQ(id("GOLD_CEYREK", "Çeyrek KUTUSU"), ceyrek);
  EXPECT_EQ(id("USD_DEMAND", "My Bank"), 0);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM balances"), 3);

  std::string long_name(70, 'x');
  auto made = accounts::account(conn, "TRY_DEMAND", long_name, true);
  EXPECT_EQ(made->str("label"), std::string(60, 'x'));
  EXPECT_EQ(made->num("amount"), 0.0);
  EXPECT_EQ(made->str("currency"), "TRY");
  EXPECT_EQ(id("TRY_DEMAND", long_name), made->integer("id"));
  conn.rollback();
}

TEST_F(AccountsTest, EmptyNameFindsEarlierDefaultNamesAndTheChosenBrokerAccount) {
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('GOLD_CEYREK','Çeyrek altın (coins)','PC',0)");
  int64_t coin = conn.last_insert_rowid();
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('US_CASH','Broker A','USD',0)");
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('US_CASH','Broker B','USD',0)");
  int64_t b = conn.last_insert_rowid();
  db::set_setting(conn, "settle_accounts", "{\"US_CASH\": " + std::to_string(b) + "}");
  conn.commit();
  EXPECT_EQ(accounts::account(conn, "GOLD_CEYREK", nullptr, false)->integer("id"), coin);
  EXPECT_EQ(accounts::account(conn, "US_CASH", "", false)->integer("id"), b);
  EXPECT_FALSE(accounts::account(conn, "GOLD", nullptr, false));
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(AccountsTest, UnknownAndOldFundKindsAreRefused) {
  EXPECT_EQ(refusal([&] { accounts::account(conn, "NOPE", "x", true); }), "Choose the asset from the list");
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TRY_FUND','Fund','TRY',0)");
  conn.commit();
  EXPECT_EQ(refusal([&] { accounts::account(conn, "TRY_FUND", "Fund", true); }), accounts::FUND_NEW_HOME);
  EXPECT_TRUE(accounts::account(conn, "TRY_FUND", "Fund", false));
}

TEST_F(AccountsTest, EarlierNamesLeadToTheAccountNow) {
  conn.execute("INSERT INTO balances(bucket,label,currency,amount,aka) VALUES('TRY_DEMAND','Akbank','TRY',0,?)",
               {"[\"Eski İş Bankası\", \"Shared\"]"});
  int64_t a = conn.last_insert_rowid();
  conn.execute("INSERT INTO balances(bucket,label,currency,amount,aka) VALUES('TRY_DEMAND','Other','TRY',0,?)",
               {"[\"shared\", \"akbank\"]"});
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TRY_DEMAND','Old name now','TRY',0)");
  conn.execute("INSERT INTO balances(bucket,label,currency,amount,aka) VALUES('USD_DEMAND','Dollars','USD',0,?)",
               {"[\"Old Name Now\"]"});
  conn.commit();
  auto al = accounts::aliases(conn);
  EXPECT_EQ(al.at({"TRY_DEMAND", "eski i̇ş bankası"}), "Akbank");
  EXPECT_EQ(al.at({"TRY_DEMAND", "shared"}), "Akbank");  // the lower id wins
  EXPECT_FALSE(al.count({"TRY_DEMAND", "akbank"}));     // a name in use now wins
  EXPECT_EQ(al.at({"USD_DEMAND", "old name now"}), "Dollars");
  EXPECT_EQ(accounts::account(conn, "TRY_DEMAND", "Eski İş Bankası", false)->integer("id"), a);
  EXPECT_FALSE(accounts::account(conn, "USD_DEMAND", "Eski İş Bankası", false));
}

// ---- Names ---------------------------------------------------------------------------

TEST_F(AccountsTest, KindNamesAndShownLabels) {
  EXPECT_EQ(accounts::default_name("GOLD_CEYREK"), "Çeyrek altın");
  EXPECT_EQ(accounts::default_name("GOLD_OZ"), "Gold (ounces)");
  EXPECT_EQ(accounts::default_name("GBP_TIME"), "GBP time deposit");
  EXPECT_EQ(accounts::default_name("NOPE"), "NOPE");
  EXPECT_EQ(accounts::shown("USD_DEMAND"), "USD account");
  EXPECT_EQ(accounts::shown("USD_TIME"), "USD time deposit");
  EXPECT_EQ(accounts::cur_word("GR"), "grams");
  EXPECT_EQ(accounts::cur_word("EUR"), "EUR");
  EXPECT_TRUE(accounts::old_names("GOLD").empty());
  EXPECT_EQ(accounts::old_names("US_CASH"), std::set<std::string>{"Aracı kurum nakit hesabı (USD)"});
  EXPECT_TRUE(accounts::old_names("GOLD_TAM").count("Tam altın (coins)"));
  EXPECT_EQ(accounts::shown_label("GOLD", "Gold (grams)"), accounts::default_name("GOLD"));
  EXPECT_EQ(accounts::shown_label("GOLD", "Gold (grams) 2"), "Gold (grams) 2");
  EXPECT_EQ(accounts::shown_label("GOLD", "gold (grams)"), "gold (grams)");
  EXPECT_EQ(accounts::shown_label("TR_CASH", "Aracı kurum nakit hesabı (TL)"), accounts::default_name("TR_CASH"));
  EXPECT_EQ(accounts::shown_label("TRY_FUND", "TRY fund"), "TRY fund");
  EXPECT_EQ(accounts::shown_label("GOLD_CEYREK", "Çeyrek altın (coins)"), "Çeyrek altın");

  i18n::use("tr");
  EXPECT_EQ(accounts::default_name("GOLD_CEYREK"), "Çeyrek altın");
  EXPECT_NE(accounts::default_name("GOLD_OZ"), "Gold (ounces)");
  EXPECT_EQ(accounts::shown_label("GOLD_OZ", "Gold (ounces)"), accounts::default_name("GOLD_OZ"));
  EXPECT_NE(accounts::cur_word("GR"), "grams");
  i18n::use("en");
}

TEST_F(AccountsTest, EarlierNamesReadFromTheStoredList) {
  struct Case {
    json aka;
    std::vector<std::string> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {nullptr, {}}, {"", {}}, {"not json", {}}, {"{\"a\": 1}", {}}, {"[1, \"Garanti\"]", {"1", "Garanti"}}}) {
    conn.execute("DELETE FROM balances");
    conn.execute("INSERT INTO balances(bucket,label,currency,amount,aka) VALUES('TRY_DEMAND','x','TRY',0,?)", {c.aka});
    auto row = conn.one("SELECT * FROM balances");
    EXPECT_EQ(accounts::aka(*row), c.want) << c.aka.dump();
  }
  conn.rollback();
}

// ---- The running-balance check -------------------------------------------------------

TEST_F(AccountsTest, RunningBalanceAtItsEdges) {
  struct Case {
    std::vector<std::pair<const char*, double>> entries;  // in id order
    const char* refused;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{}, ""},
           {{{"2025-03-01", 100}, {"2025-03-02", -100}}, ""},
           {{{"2025-03-01", 100}, {"2025-03-02", -100.0000005}}, ""},
           {{{"2025-03-01", 100}, {"2025-03-02", -100.000002}}, "Box would go below zero on 2 Mar 2025 (by ₺0,00)"},
           {{{"2025-03-05", -50}, {"2025-03-05", 100}}, "Box would go below zero on 5 Mar 2025 (by ₺50,00)"},
           {{{"2025-03-05", 100}, {"2025-03-05", -50}}, ""},
           {{{"2025-03-06", 100}, {"2025-03-05", -50}}, "Box would go below zero on 5 Mar 2025 (by ₺50,00)"},
       }) {
    conn.execute("DELETE FROM account_tx");
    conn.execute("DELETE FROM balances");
    conn.execute("INSERT INTO balances(id,bucket,label,currency,amount) VALUES(1,'TRY_DEMAND','Box','TRY',0)");
    for (const auto& [d, a] : c.entries)
      conn.execute("INSERT INTO account_tx(account_id,date,amount,auto) VALUES(1,?,?,0)", {d, a});
    EXPECT_EQ(refusal([&] { accounts::check(conn, 1, "Box"); }), c.refused) << c.entries.size();
  }
  conn.rollback();
}

TEST_F(AccountsTest, ShortfallIsWrittenWithTheCurrencySign) {
  struct Case {
    const char* currency;
    double amount;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{"TRY", 50, "₺50,00"},
                                                   {"USD", 50, "$50,00"},
                                                   {"EUR", 1234.5, "€1.234,50"},
                                                   {"GR", 2.5, "2,50 GR"},
                                                   {"GBP", 50, "50,00 GBP"},
                                                   {"", 50, "50,00"}}) {
    conn.execute("DELETE FROM account_tx");
    conn.execute("DELETE FROM balances");
    conn.execute("INSERT INTO balances(id,bucket,label,currency,amount) VALUES(1,'X','Box',?,0)", {c.currency});
    conn.execute("INSERT INTO account_tx(account_id,date,amount,auto) VALUES(1,'2025-01-01',?,0)", {-c.amount});
    EXPECT_EQ(refusal([&] { accounts::check(conn, 1, "Box"); }),
              std::string("Box would go below zero on 1 Jan 2025 (by ") + c.want + ")");
  }
  conn.rollback();
}

TEST_F(AccountsTest, BrokerCashThatTradesMoveMayGoBelowZero) {
  conn.execute("INSERT INTO balances(id,bucket,label,currency,amount) VALUES(7,'US_CASH','Broker','USD',0)");
  conn.execute("INSERT INTO account_tx(account_id,date,amount,auto) VALUES(7,'2025-01-01',-10,0)");
  db::set_setting(conn, "cash_pay", "{\"US\": {\"account\": 7, \"since\": \"2024-01-01\"}}");
  EXPECT_EQ(refusal([&] { accounts::check(conn, 7, "Broker"); }), "");
  db::set_setting(conn, "cash_pay", "{}");
  EXPECT_NE(refusal([&] { accounts::check(conn, 7, "Broker"); }), "");
  conn.rollback();
}

// ---- The cached balance ---------------------------------------------------------------

TEST_F(AccountsTest, CachedBalanceIsTheRoundedSumOfEntries) {
  int64_t a = open("TRY_DEMAND", "A", 0.1);
  deposit(a, 0.2);
  EXPECT_EQ(balance(a), 0.3);
  deposit(a, -0.3);
  EXPECT_EQ(balance(a), 0.0);  // stays with amount 0: it has entries

  std::string stamp = conn.scalar("SELECT updated FROM balances WHERE id=?", {a}).get<std::string>();
  conn.execute("UPDATE balances SET amount=0.0000000005, updated='old' WHERE id=?", {a});
  EXPECT_EQ(accounts::sync(conn, a), 0.0);
  EXPECT_EQ(conn.scalar("SELECT updated FROM balances WHERE id=?", {a}), "old");
  conn.execute("UPDATE balances SET amount=0.000001 WHERE id=?", {a});
  accounts::sync(conn, a);
  EXPECT_EQ(conn.scalar("SELECT amount FROM balances WHERE id=?", {a}), 0.0);
  EXPECT_NE(conn.scalar("SELECT updated FROM balances WHERE id=?", {a}), "old");
  conn.execute("UPDATE balances SET amount=NULL WHERE id=?", {a});
  accounts::sync(conn, a);
  EXPECT_EQ(conn.scalar("SELECT amount FROM balances WHERE id=?", {a}), 0.0);
  EXPECT_FALSE(accounts::sync(conn, 9999));
  conn.commit();
  (void)stamp;
}

TEST_F(AccountsTest, AnEmptiedAccountGoesUnlessItIsSetUp) {
  struct Case {
    const char* kind;
    const char* extra_sql;  // makes it set up
    bool stays;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"TRY_DEMAND", nullptr, false},
           {"BES", nullptr, true},
           {"US_RET", nullptr, true},
           {"RET", nullptr, true},
           {"PROPERTY", nullptr, true},
           {"TRY_DEMAND", "INSERT INTO deposit_terms(account_id, enabled) VALUES(?, 0)", true},
           {"TRY_DEMAND", "INSERT INTO bank_kind(account_id, kind) VALUES(?, 'checking')", true},
       }) {
    static int n = 0;
    json r = accounts::add(conn, {{"market", "CASH"}, {"account_type", c.kind}, {"name", "Gone " + std::to_string(++n)},
                                  {"type", "Deposit"}, {"amount", 10}, {"date", "2025-01-01"}});
    int64_t acc = r["account_id"];
    conn.execute("INSERT INTO labels(name) VALUES(?)", {"label " + std::to_string(acc)});
    conn.execute("INSERT INTO label_links(label_id, ref) VALUES(?, ?)",
                 {conn.last_insert_rowid(), "a:" + std::to_string(acc)});
    if (c.extra_sql) conn.execute(c.extra_sql, {acc});
    conn.commit();
    accounts::delete_entry(conn, r["id"]);
    EXPECT_EQ(conn.one("SELECT 1 FROM balances WHERE id=?", {acc}).has_value(), c.stays) << c.kind;
    EXPECT_EQ(conn.one("SELECT 1 FROM label_links WHERE ref=?", {"a:" + std::to_string(acc)}).has_value(), c.stays)
        << c.kind;
    if (c.stays) {
      EXPECT_EQ(balance(acc), 0.0);
    }
  }
}

// ---- Adding ---------------------------------------------------------------------------

TEST_F(AccountsTest, ADepositOpensANewAccountAtZeroAndBooksIt) {
  json r = accounts::add(conn, {{"market", "CASH"}, {"account_type", "TRY_DEMAND"}, {"name", "Yapı Kredi"},
                                {"type", "Deposit"}, {"amount", "1.500,25"}, {"date", "2025-03-01"},
                                {"note", std::string("  ") + std::string(250, 'n') + "  "}});
  EXPECT_EQ(r["kind"], "account");
  auto row = conn.one("SELECT * FROM account_tx WHERE id=?", {r["id"]});
  EXPECT_EQ(row->integer("account_id"), r["account_id"].get<int64_t>());
  EXPECT_EQ(row->num("amount"), 1500.25);
  EXPECT_EQ(row->str("note"), std::string(200, 'n'));
  EXPECT_EQ(row->integer("auto"), 0);
  EXPECT_FALSE(row->str("created").empty());
  EXPECT_EQ(balance(r["account_id"]), 1500.25);
  EXPECT_EQ(conn.scalar("SELECT label FROM balances WHERE id=?", {r["account_id"]}), "Yapı Kredi");
  EXPECT_FALSE(conn.in_transaction());

  json r2 = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "YAPI KREDİ"}, {"type", "Deposit"},
                                 {"amount", 1}, {"date", "2025-03-02"}});
  EXPECT_NE(r2["account_id"], r["account_id"]);  // "I" is not "ı": another account
  json r3 = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "YAPı KREDi"}, {"type", "Deposit"},
                                 {"amount", 1}, {"date", "2025-03-02"}});
  EXPECT_EQ(r3["account_id"], r["account_id"]);
  EXPECT_EQ(conn.scalar("SELECT note FROM account_tx WHERE id=?", {r3["id"]}), "");
}

TEST_F(AccountsTest, ARefusedWithdrawalLeavesNoAccountBehind) {
  EXPECT_EQ(refusal([&] {
              accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "New"}, {"type", "Withdrawal"},
                                   {"amount", 5}, {"date", "2025-03-01"}});
            }),
            "New would go below zero on 1 Mar 2025 (by ₺5,00)");
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM balances"), 0);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM account_tx"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(AccountsTest, InterestIsPaidOnlyIntoAnAccountYouHave) {
  auto interest = [&](json name) {
    return refusal([&] {
      accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", name}, {"type", "Interest"}, {"gross", 10},
                           {"date", "2025-03-01"}});
    });
  };
  EXPECT_EQ(interest("Nowhere"), "Interest is paid into an account you have: add the account with a Deposit first");
  open("TRY_DEMAND", "Small", 10);
  open("TRY_DEMAND", "Big", 1000);
  EXPECT_EQ(interest("Nowhere"), "Interest is paid into an account you have: choose Big, Small");
  open("TRY_DEMAND", "Mid", 100);
  open("TRY_DEMAND", "Tiny", 1);
  EXPECT_EQ(interest(""), "Interest is paid into an account you have: choose Big, Mid, Small");
  EXPECT_EQ(interest("big"), "");
}

TEST_F(AccountsTest, PensionDepositsAndPayouts) {
  struct Case {
    const char* kind;
    json month;
    json want_kind;
  };
  for (const Case& c : std::initializer_list<Case>{{"BES", "no", "topup"},
                                                   {"BES", "yes", nullptr},
                                                   {"BES", nullptr, nullptr},
                                                   {"TRY_DEMAND", "no", nullptr}}) {
    json b = {{"account_type", c.kind}, {"name", "P"}, {"type", "Deposit"}, {"amount", 1000}, {"date", "2025-03-01"}};
    if (!c.month.is_null()) b["bes_month"] = c.month;
    json r = accounts::add(conn, b);
    EXPECT_EQ(conn.scalar("SELECT kind FROM account_tx WHERE id=?", {r["id"]}), c.want_kind) << c.kind;
  }
  // Without a plan record a withdrawal is a plain one; with one it is refused.
  json plain = accounts::add(conn, {{"account_type", "BES"}, {"name", "P"}, {"type", "Withdrawal"}, {"amount", 500},
                                    {"date", "2025-03-02"}});
  EXPECT_TRUE(plain.contains("id"));
  int64_t bes = plain["account_id"];
  conn.execute("INSERT INTO ret_plans(account_id, country, kind, data) VALUES(?, 'TR', 'bes', ?)",
               {bes, "{\"stmt_date\": \"2025-01-31\", \"employer\": {\"pct\": 50, \"cap\": 300}}"});
  conn.commit();
  EXPECT_EQ(refusal([&] {
              accounts::add(conn, {{"account_type", "BES"}, {"name", "P"}, {"type", "Withdrawal"}, {"amount", 5},
                                   {"date", "2025-03-02"}});
            }),
            "Money taken out of a BES plan is recorded in its window, with the state's share and the tax withheld.");
  // A name that finds no pension account is left to the running-balance check.
  EXPECT_EQ(refusal([&] {
              accounts::add(conn, {{"account_type", "BES"}, {"name", "Other"}, {"type", "Withdrawal"},
                                   {"amount", 5}, {"date", "2025-03-02"}});
            }),
            "Other would go below zero on 2 Mar 2025 (by ₺5,00)");
}

TEST_F(AccountsTest, AUsPlanDepositNotesItsContributionWithTheEntry) {
  json r = accounts::add(conn, {{"account_type", "US_RET"}, {"name", "401k"}, {"type", "Deposit"}, {"amount", 100},
                                {"date", "2025-03-01"}, {"us_who", "employer"}});
  auto c = conn.one("SELECT * FROM us_contrib WHERE tx_id=?", {r["id"]});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->str("who"), "employer");
  EXPECT_EQ(c->str("tax"), "pre");
  EXPECT_EQ(c->integer("tax_year"), 2025);
  json w = accounts::add(conn, {{"account_type", "US_RET"}, {"name", "401k"}, {"type", "Withdrawal"}, {"amount", 10},
                                {"date", "2025-03-02"}});
  EXPECT_FALSE(conn.one("SELECT 1 FROM us_contrib WHERE tx_id=?", {w["id"]}));
  EXPECT_FALSE(conn.in_transaction());
}

// ---- Changing --------------------------------------------------------------------------

TEST_F(AccountsTest, ChangingKeepsTheRulesOfEachKind) {
  int64_t gold = open("GOLD", "Kasa", 10, 3000);
  int64_t gold_tx = conn.scalar("SELECT MIN(id) FROM account_tx WHERE account_id=?", {gold}).get<int64_t>();
  int64_t cash = open("TRY_DEMAND", "Bank", 100);
  int64_t cash_tx = conn.scalar("SELECT MIN(id) FROM account_tx WHERE account_id=?", {cash}).get<int64_t>();
  EXPECT_EQ(refusal([&] { accounts::update(conn, gold_tx, {{"account_type", "TRY_DEMAND"}, {"type", "Deposit"}}); }),
            "A metal entry can move to another metal, and a cash entry to another cash account; record cash as a "
            "Deposit instead");
  EXPECT_EQ(refusal([&] { accounts::update(conn, cash_tx, {{"account_type", "GOLD"}, {"type", "Buy"}}); }),
            "A metal entry can move to another metal, and a cash entry to another cash account; record metal as a "
            "Buy instead");
  EXPECT_EQ(refusal([&] {
              accounts::update(conn, cash_tx, {{"type", "Fee"}, {"amount", 1}, {"date", "2025-01-01"}});
            }),
            "To record a fee, delete this entry and add a Fee");
  EXPECT_EQ(refusal([&] { accounts::update(conn, 99999, {{"type", "Deposit"}}); }), "Entry not found");
  EXPECT_EQ(refusal([&] { accounts::delete_entry(conn, 99999); }), "Entry not found");

  json moved = accounts::update(conn, gold_tx, {{"account_type", "SILVER"}, {"type", "Buy"}, {"qty", 10},
                                                {"price", 40}, {"date", "2025-01-01"}});
  EXPECT_NE(moved["account_id"], gold);
  EXPECT_FALSE(conn.one("SELECT 1 FROM balances WHERE id=?", {gold}));  // emptied and gone

  for (const char* kind : {"moved", "debt", "rent"}) {
    conn.execute("UPDATE account_tx SET kind=? WHERE id=?", {kind, cash_tx});
    conn.commit();
    EXPECT_FALSE(refusal([&] {
                   accounts::update(conn, cash_tx, {{"type", "Deposit"}, {"amount", 1}, {"date", "2025-01-01"}});
                 }).empty())
        << kind;
  }
  conn.execute("UPDATE account_tx SET kind='fee', amount=-1 WHERE id=?", {cash_tx});
  conn.commit();
  EXPECT_EQ(refusal([&] {
              accounts::update(conn, cash_tx, {{"type", "Withdrawal"}, {"amount", 1}, {"date", "2025-01-01"}});
            }),
            "A fee stays a fee; delete it and add a deposit or withdrawal instead");
}

TEST_F(AccountsTest, ChangingAnOpeningOrATopupKeepsItsKindOnlyWhileItFits) {
  int64_t a = open("TRY_DEMAND", "Bank", 100);
  int64_t tx = conn.scalar("SELECT MIN(id) FROM account_tx WHERE account_id=?", {a}).get<int64_t>();
  conn.execute("UPDATE account_tx SET kind='opening', auto=1 WHERE id=?", {tx});
  conn.commit();
  accounts::update(conn, tx, {{"type", "Opening value"}, {"amount", 120}, {"date", "2025-01-01"}});
  auto row = conn.one("SELECT kind, amount, auto FROM account_tx WHERE id=?", {tx});
  EXPECT_EQ(row->str("kind"), "opening");
  EXPECT_EQ(row->integer("auto"), 0);
  EXPECT_EQ(balance(a), 120.0);

  json bes = accounts::add(conn, {{"account_type", "BES"}, {"name", "P"}, {"type", "Deposit"}, {"amount", 100},
                                  {"date", "2025-01-01"}, {"bes_month", "no"}});
  accounts::update(conn, bes["id"], {{"type", "Deposit"}, {"amount", 150}, {"date", "2025-01-01"}});
  EXPECT_EQ(conn.scalar("SELECT kind FROM account_tx WHERE id=?", {bes["id"]}), "topup");
  accounts::update(conn, bes["id"], {{"type", "Deposit"}, {"amount", 150}, {"date", "2025-01-01"}, {"bes_month", "yes"}});
  EXPECT_TRUE(conn.scalar("SELECT kind FROM account_tx WHERE id=?", {bes["id"]}).is_null());
  accounts::update(conn, bes["id"], {{"type", "Deposit"}, {"amount", 150}, {"date", "2025-01-01"}, {"bes_month", "no"}});
  EXPECT_EQ(conn.scalar("SELECT kind FROM account_tx WHERE id=?", {bes["id"]}), "topup");
}

TEST_F(AccountsTest, MovingAnEntryChecksAndSyncsBothAccounts) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  int64_t b = open("TRY_DEMAND", "B", 50);
  json w = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "B"}, {"type", "Withdrawal"}, {"amount", 30},
                                {"date", "2025-02-01"}});
  int64_t a_tx = conn.scalar("SELECT MIN(id) FROM account_tx WHERE account_id=?", {a}).get<int64_t>();
  // Moving A's only entry into B leaves A empty: it goes; B holds 120.
  json r = accounts::update(conn, a_tx, {{"name", "B"}, {"type", "Deposit"}, {"amount", 100}, {"date", "2025-01-01"}});
  EXPECT_EQ(r["account_id"], b);
  EXPECT_FALSE(conn.one("SELECT 1 FROM balances WHERE id=?", {a}));
  EXPECT_EQ(balance(b), 120.0);
  // Typing the name in other A-Z case counts as moving and finds the same account.
  accounts::update(conn, w["id"], {{"name", "b"}, {"type", "Withdrawal"}, {"amount", 30}, {"date", "2025-02-01"}});
  EXPECT_EQ(balance(b), 120.0);
}

// ---- Deleting --------------------------------------------------------------------------

TEST_F(AccountsTest, DeletingTakesTheOtherLegAndTheRelatedRow) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  int64_t b = open("TRY_DEMAND", "B", 0.5);
  auto [out, in] = transfer(a, b, 40);
  conn.execute("INSERT INTO debts(name) VALUES('Card')");
  int64_t debt = conn.last_insert_rowid();
  conn.execute("INSERT INTO account_tx(account_id,date,amount,kind,auto) VALUES(?,'2025-02-02',-10,'debt',0)", {a});
  int64_t pay = conn.last_insert_rowid();
  conn.execute("INSERT INTO debt_payments(debt_id,date,amount,tx_id) VALUES(?,'2025-02-02',10,?)", {debt, pay});
  accounts::sync(conn, a);
  accounts::sync(conn, b);
  conn.commit();

  EXPECT_EQ(refusal([&] { accounts::update(conn, in, {{"type", "Deposit"}, {"amount", 1}, {"date", "2025-01-01"}}); }),
            "This is part of a transfer: change it as a Transfer");
  json rec = accounts::delete_entry(conn, in);
  EXPECT_EQ(rec["_pair"]["id"], out);
  EXPECT_EQ(rec["_pair"]["_account"]["id"], a);
  EXPECT_EQ(rec["_account"]["label"], "B");
  EXPECT_FALSE(conn.one("SELECT 1 FROM account_tx WHERE id IN (?,?)", {in, out}));
  EXPECT_EQ(balance(a), 90.0);

  json d = accounts::delete_entry(conn, pay);
  EXPECT_EQ(d["_debtpay"]["debt_id"], debt);
  EXPECT_FALSE(conn.one("SELECT 1 FROM debt_payments"));
  EXPECT_EQ(balance(a), 100.0);
}

TEST_F(AccountsTest, DeletingADepositThatLaterWithdrawalsNeedIsRefused) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  int64_t first = conn.scalar("SELECT MIN(id) FROM account_tx").get<int64_t>();
  accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "A"}, {"type", "Withdrawal"}, {"amount", 60},
                       {"date", "2025-02-10"}});
  EXPECT_EQ(refusal([&] { accounts::delete_entry(conn, first); }), "A would go below zero on 10 Feb 2025 (by ₺60,00)");
  EXPECT_TRUE(conn.one("SELECT 1 FROM account_tx WHERE id=?", {first}));
  EXPECT_EQ(balance(a), 40.0);
  conn.execute("UPDATE account_tx SET kind='moved' WHERE id=?", {first});
  conn.commit();
  EXPECT_EQ(refusal([&] { accounts::delete_entry(conn, first); }),
            "This balance was moved into a fund: use Undo move on it in the Ledger, so the fund's purchases go too");
}

// ---- Interest typed as the bank's balance -------------------------------------------------

TEST_F(AccountsTest, InterestFromTheBalanceNow) {
  int64_t a = open("TRY_DEMAND", "Vadesiz", 10000);
  accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "Vadesiz"}, {"type", "Deposit"}, {"amount", 500},
                       {"date", "2025-03-10"}});
  auto form = [](json now) {
    return json{{"account_type", "TRY_DEMAND"}, {"name", "Vadesiz"}, {"type", "Interest"}, {"balance_now", now},
                {"gross", 500}, {"date", "2025-03-01"}};
  };
  // No share known (a kept table newer than the shipped one, without lira rates): the gross is the net.
  db::set_setting(conn, "deposit_tax", "{\"in_force_on\": \"2026-01-01\", \"rates\": {}}");
  conn.commit();
  auto [b0, held0] = accounts::from_balance(conn, form("10085"), std::nullopt);
  EXPECT_EQ(held0, 10000.0);
  EXPECT_EQ(b0["gross"], 85.0);
  EXPECT_EQ(b0["withholding"], 0.0);

  db::set_setting(conn, "tax_home", "\"TR\"");
  db::set_setting(conn, "deposit_tax",
                  "{\"in_force_on\": \"2026-01-01\", \"rates\": {\"TRY\": {\"demand\": 15}, \"FX\": {\"demand\": 20}}}");
  conn.commit();
  auto [b1, held1] = accounts::from_balance(conn, form("10.085"), std::nullopt);
  EXPECT_EQ(b1["gross"], 100.0);
  EXPECT_EQ(b1["withholding"], 15.0);
  EXPECT_EQ(accounts::parse(b1).amount, 85.0);

  conn.execute("INSERT INTO deposit_terms(account_id, withholding) VALUES(?, 1)", {a});
  conn.commit();
  auto [b2, h2] = accounts::from_balance(conn, form(10085), std::nullopt);
  EXPECT_EQ(b2["gross"], 85.0);
  EXPECT_EQ(b2["withholding"], 0.0);

  EXPECT_EQ(refusal([&] { accounts::from_balance(conn, form(10000.004), std::nullopt); }),
            "The balance was 10.000,00 on 1 Mar 2025, so 10.000,00 adds no interest");
  EXPECT_EQ(accounts::from_balance(conn, form(10000.01), std::nullopt).first["gross"], 0.01);

  json plain = {{"type", "Deposit"}, {"balance_now", 5}};
  EXPECT_EQ(accounts::from_balance(conn, plain, std::nullopt).first, plain);
}

TEST_F(AccountsTest, WithholdingShareByTermsAndTaxHome) {
  int64_t time = open("TRY_TIME", "Vadeli", 1);
  int64_t lira = open("TRY_DEMAND", "Lira", 1);
  int64_t usd = open("USD_DEMAND", "Dolar", 1);
  auto share = [&](int64_t id) { return accounts::stopaj(conn, *conn.one("SELECT * FROM balances WHERE id=?", {id})); };
  db::set_setting(conn, "deposit_tax",
                  "{\"in_force_on\": \"2026-01-01\", \"rates\": {\"TRY\": {\"demand\": 15}, \"FX\": {\"demand\": 20}}}");
  db::set_setting(conn, "tax_home", "\"TR\"");
  EXPECT_EQ(share(time), std::nullopt);
  EXPECT_EQ(share(lira), 0.15);
  EXPECT_EQ(share(usd), 0.2);
  conn.execute("INSERT INTO deposit_terms(account_id, withholding) VALUES(?, 0.15)", {time});
  conn.execute("INSERT INTO deposit_terms(account_id, enabled, withholding) VALUES(?, 0, 0)", {lira});
  EXPECT_EQ(share(time), 0.15);
  EXPECT_EQ(share(lira), 0.0);
  db::set_setting(conn, "tax_home", "\"US\"");
  EXPECT_EQ(share(usd), std::nullopt);
  conn.rollback();
}

// ---- Ounce prices ----------------------------------------------------------------------------

TEST_F(AccountsTest, OuncePricesInLiraAndRepricedWhenTheDaysRateArrives) {
  conn.execute("INSERT INTO quotes(market,symbol,price) VALUES('FX','USDTRY',38)");
  conn.commit();
  json b = {{"market", "METAL"}, {"account_type", "GOLD_OZ"}, {"name", ""}, {"type", "Buy"}, {"qty", 10},
            {"price", "1.300"}, {"date", "2019-06-03"}};
  json priced = accounts::usd_metal(conn, b);
  EXPECT_DOUBLE_EQ(priced["usd_price"].get<double>(), 1300.0);
  EXPECT_DOUBLE_EQ(priced["price"].get<double>(), 1300.0 * 5.67);  // the year's average stands in
  for (json other : {json{{"account_type", "GOLD"}, {"price", 5}}, json{{"account_type", "GOLD_TAM"}, {"price", 5}},
                     json{{"account_type", "GOLD_OZ"}, {"price", ""}}})
    EXPECT_EQ(accounts::usd_metal(conn, other), other);

  json r = accounts::add(conn, b);
  EXPECT_EQ(conn.scalar("SELECT rate FROM account_tx WHERE id=?", {r["id"]}), 1300.0);
  EXPECT_EQ(accounts::reprice_ounces(conn), 0);  // still no rate of its own
  conn.execute("INSERT INTO price_history(market,symbol,date,close) VALUES('FX','USDTRY','2019-06-03',5.8)");
  conn.commit();
  EXPECT_EQ(accounts::reprice_ounces(conn), 1);
  EXPECT_DOUBLE_EQ(conn.scalar("SELECT price FROM account_tx WHERE id=?", {r["id"]}).get<double>(), 1300 * 5.8);
  EXPECT_EQ(accounts::reprice_ounces(conn), 0);
  EXPECT_EQ(balance(r["account_id"]), 10.0);  // quantities never change
  // A difference below one millionth is left alone.
  conn.execute("UPDATE account_tx SET price=? WHERE id=?", {1300 * 5.8 * (1 + 5e-7), r["id"]});
  conn.commit();
  EXPECT_EQ(accounts::reprice_ounces(conn), 0);
  EXPECT_FALSE(conn.in_transaction());
}

// ---- Preview -----------------------------------------------------------------------------------

TEST_F(AccountsTest, PreviewShowsTheBalanceBeforeAndAfter) {
  int64_t a = open("TRY_DEMAND", "Bank", 100);
  json w = {{"account_type", "TRY_DEMAND"}, {"name", "Bank"}, {"type", "Withdrawal"}, {"date", "2025-03-01"}};
  w["amount"] = 150;
  EXPECT_EQ(refusal([&] { accounts::preview(conn, w); }), "Cannot take out 150,00: the balance is 100,00");
  w["amount"] = 100;
  json p = accounts::preview(conn, w);
  EXPECT_EQ(p["after"], 0.0);
  EXPECT_EQ(p["new_account"], false);
  EXPECT_EQ(p["currency"], "TRY");
  EXPECT_TRUE(p["cost"].is_null());
  w["amount"] = 100.0000005;
  EXPECT_NO_THROW(accounts::preview(conn, w));

  json e = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "Bank"}, {"type", "Deposit"}, {"amount", 100},
                                {"date", "2025-03-01"}});
  accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "Bank"}, {"type", "Deposit"}, {"amount", 100},
                       {"date", "2025-03-02"}});
  json c = accounts::preview(conn, {{"account_type", "TRY_DEMAND"}, {"name", "Bank"}, {"type", "Deposit"},
                                    {"amount", 150}, {"date", "2025-03-01"}},
                             e["id"].get<int64_t>());
  EXPECT_EQ(c["before"], 200.0);
  EXPECT_EQ(c["now"], 300.0);
  EXPECT_EQ(c["after"], 350.0);

  json n = accounts::preview(conn, {{"account_type", "GOLD"}, {"name", "Yeni"}, {"type", "Sell"}, {"qty", 0.000001},
                                    {"price", 2500}, {"date", "2025-03-01"}});
  (void)n;
  json buy = accounts::preview(conn, {{"account_type", "GOLD"}, {"name", "Yeni"}, {"type", "Buy"}, {"qty", 10},
                                      {"price", 2500}, {"date", "2025-03-01"}});
  EXPECT_EQ(buy["new_account"], true);
  EXPECT_EQ(buy["currency"], "GR");
  EXPECT_EQ(buy["cost"], 25000.0);
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM balances"), 1);
  EXPECT_EQ(refusal([&] {
              accounts::preview(conn, {{"account_type", "TRY_FUND"}, {"name", "F"}, {"type", "Deposit"},
                                       {"amount", 1}, {"date", "2025-03-01"}});
            }),
            accounts::FUND_NEW_HOME);
  (void)a;
}

TEST_F(AccountsTest, PreviewOfAPensionPaymentShowsStateAndEmployer) {
  int64_t bes = open("BES", "Emeklilik", 1000);
  conn.execute("INSERT INTO ret_plans(account_id, country, kind, data) VALUES(?, 'TR', 'bes', ?)",
               {bes, "{\"stmt_date\": \"2025-02-28T00:00\", \"employer\": {\"pct\": 50, \"cap\": 300}}"});
  conn.commit();
  json on_day = accounts::preview(conn, {{"account_type", "BES"}, {"name", "Emeklilik"}, {"type", "Deposit"},
                                         {"amount", 1000}, {"date", "2025-02-28"}});
  EXPECT_FALSE(on_day.contains("state"));
  EXPECT_EQ(on_day["plan_before"], 1000.0);
  EXPECT_EQ(on_day["plan_after"], 2000.0);
  json next = accounts::preview(conn, {{"account_type", "BES"}, {"name", "Emeklilik"}, {"type", "Deposit"},
                                       {"amount", 1000}, {"date", "2025-03-01"}});
  EXPECT_DOUBLE_EQ(next["state"].get<double>(), 300.0);
  EXPECT_DOUBLE_EQ(next["state_rate"].get<double>(), 0.30);
  EXPECT_DOUBLE_EQ(next["employer"].get<double>(), 300.0);
  EXPECT_DOUBLE_EQ(next["plan_after"].get<double>(), 2600.0);
}

TEST_F(AccountsTest, DemandRateComesFromTheTableInForce) {
  for (auto [days, want] : std::initializer_list<std::pair<std::optional<double>, const char*>>{
           {std::nullopt, "demand"}, {0, "demand"}, {-5, "demand"}, {1, "upto_6m"}, {184, "upto_6m"},
           {184.5, "upto_1y"}, {366, "upto_1y"}, {367, "over_1y"}})
    EXPECT_EQ(deptax::term_of(days), want);
  // The table shipped beside the program, until the server's newer copy is kept.
  EXPECT_EQ(deptax::rate(conn, "TRY", std::nullopt), 15.0);
  EXPECT_EQ(deptax::rate(conn, "TRY", 90), 17.5);
  db::set_setting(conn, "deposit_tax",
                  "{\"in_force_on\": \"2025-01-01\", \"rates\": {\"TRY\": {\"demand\": 1}}}");
  EXPECT_EQ(deptax::rate(conn, "TRY", std::nullopt), 15.0);  // an older kept copy loses to the file
  db::set_setting(conn, "deposit_tax",
                  "{\"in_force_on\": \"2026-01-01\", \"valid_until\": \"2026-03-20\", "
                  "\"rates\": {\"TRY\": {\"demand\": \"15\", \"upto_6m\": null}}}");
  EXPECT_EQ(deptax::rate(conn, "TRY", std::nullopt), 15.0);
  EXPECT_EQ(deptax::rate(conn, "TRY", 90), std::nullopt);
  EXPECT_EQ(deptax::rate(conn, "EUR", std::nullopt), std::nullopt);
  checks::detail::set_today(checks::Day{std::chrono::year{2026}, std::chrono::March, std::chrono::day{21}});
  EXPECT_EQ(deptax::table(conn)["expired"], true);
  EXPECT_EQ(deptax::rate(conn, "TRY", std::nullopt), std::nullopt);
  conn.rollback();
}
