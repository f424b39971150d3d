// Account entries as Ledger rows, and what the entry form offers.
#include "test_accounts_fixture.hpp"
#include "money/currency.hpp"

namespace accounts_test {
namespace {

class RowsTest : public AccountsTest {
 protected:
  int64_t account(const char* kind, const char* label, const char* currency) {
    conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES(?,?,?,0)", {kind, label, currency});
    int64_t id = conn.last_insert_rowid();
    conn.commit();
    return id;
  }
  struct Entry {
    double amount = 0;
    json kind = nullptr;
    json price = nullptr;
    json rate = nullptr;
    int automatic = 0;
    json note = nullptr;
    json gross = nullptr;
    json withholding = nullptr;
    const char* day = "2025-02-01";
  };
  int64_t entry(int64_t acc, const Entry& e) {
    conn.execute(
        "INSERT INTO account_tx(account_id,date,amount,kind,price,rate,auto,note,gross,withholding,created) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,'2025-02-01T10:00:00')",
        {acc, e.day, e.amount, e.kind, e.price, e.rate, e.automatic, e.note, e.gross, e.withholding});
    int64_t id = conn.last_insert_rowid();
    conn.commit();
    return id;
  }
  // The one row of `rows` with entry id `id`.
  static json by_id(const std::vector<json>& rows, int64_t id) {
    for (const auto& r : rows)
      if (r["id"] == id) return r;
    return nullptr;
  }
};

TEST_F(RowsTest, TransferIsOneRowInTheLedgerAndALegInEachAccount) {
  int64_t a = account("TRY_DEMAND", "Akbank", "TRY");
  int64_t b = account("TRY_DEMAND", "Garanti", "TRY");
  auto [out, in] = transfer(a, b, 100);
  json sides = {{"id", out},
                {"type", "Transfer"},
                {"date", "2025-02-01"},
                {"note", ""},
                {"rate", 1.0},
                {"from", {{"account_type", "TRY_DEMAND"}, {"name", "Akbank"}, {"id", a}, {"currency", "TRY"}, {"amount", 100.0}}},
                {"to", {{"account_type", "TRY_DEMAND"}, {"name", "Garanti"}, {"id", b}, {"currency", "TRY"}, {"amount", 100.0}}}};

  for (const auto& since : {std::optional<std::string>(), std::optional<std::string>("2025-02-01")}) {
    auto rows = accounts::ledger_rows(conn, std::nullopt, since);
    ASSERT_EQ(rows.size(), 1u);
    const json& r = rows[0];
    EXPECT_EQ(r["id"], out);
    EXPECT_EQ(r["type"], "Transfer");
    EXPECT_EQ(r["account"], "Akbank → Garanti");
    EXPECT_EQ(r["amount"], -100.0);
    EXPECT_EQ(r["units"], -100.0);
    EXPECT_EQ(r["received"], 100.0);
    EXPECT_EQ(r["received_currency"], "TRY");
    EXPECT_EQ(r["internal"], true);
    EXPECT_EQ(r["transfer"], false);
    EXPECT_EQ(r["direction"], "deducted");
    EXPECT_EQ(r["price"], 1.0);
    EXPECT_EQ(r["move"], sides);
  }

  auto own_a = accounts::ledger_rows(conn, a);
  ASSERT_EQ(own_a.size(), 1u);
  EXPECT_EQ(own_a[0]["type"], "Transfer out");
  EXPECT_EQ(own_a[0]["amount"], -100.0);
  EXPECT_EQ(own_a[0]["account"], "Akbank");
  EXPECT_EQ(own_a[0]["move"], sides);
  EXPECT_FALSE(own_a[0].contains("internal"));

  // `since` has no effect beside an account; the in leg's move names the out leg.
  auto own_b = accounts::ledger_rows(conn, b, "2030-01-01");
  ASSERT_EQ(own_b.size(), 1u);
  EXPECT_EQ(own_b[0]["id"], in);
  EXPECT_EQ(own_b[0]["type"], "Transfer in");
  EXPECT_EQ(own_b[0]["amount"], 100.0);
  EXPECT_EQ(own_b[0]["move"], sides);
}

TEST_F(RowsTest, SinceLeavesOutEarlierEntries) {
  int64_t a = account("TRY_DEMAND", "A", "TRY");
  entry(a, {.amount = 10, .day = "2025-01-31"});
  int64_t later = entry(a, {.amount = 20, .day = "2025-02-01"});
  auto rows = accounts::ledger_rows(conn, std::nullopt, "2025-02-01");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], later);
  EXPECT_EQ(accounts::ledger_rows(conn).size(), 2u);
}

TEST_F(RowsTest, LegWithoutItsPairStandsAlone) {
  int64_t a = account("USD_DEMAND", "Dollars", "USD");
  int64_t plain = entry(a, {.amount = 5});
  struct Case {
    double amount;
    json link;
    const char* want;
  } cases[] = {{-50, nullptr, "Exchange out"}, {50, 999, "Exchange in"}, {-20, plain, "Exchange out"}};
  for (const Case& c : cases) {
    int64_t id = entry(a, {.amount = c.amount, .kind = "exchange"});
    conn.execute("UPDATE account_tx SET link=? WHERE id=?", {c.link, id});
    conn.commit();
    for (const auto& rows : {accounts::ledger_rows(conn), accounts::ledger_rows(conn, a)}) {
      json r = by_id(rows, id);
      ASSERT_TRUE(r.is_object()) << c.want;
      EXPECT_EQ(r["type"], c.want);
      EXPECT_FALSE(r.contains("move")) << c.want;
      EXPECT_FALSE(r.contains("internal")) << c.want;
      EXPECT_EQ(r["amount"], c.amount);
    }
  }
}

TEST_F(RowsTest, MetalRowsShowQuantityPriceAndMoney) {
  int64_t gold = account("GOLD", "Gold", "TRY");
  int64_t coins = account("GOLD_CEYREK", "Çeyrek", "TRY");
  int64_t buy = entry(gold, {.amount = 10, .price = 2500});
  int64_t sale = entry(coins, {.amount = -2, .price = 4000});
  auto rows = accounts::ledger_rows(conn);
  json b = by_id(rows, buy), s = by_id(rows, sale);
  EXPECT_EQ(b["type"], "Buy");
  EXPECT_EQ(b["qty"], 10.0);
  EXPECT_EQ(b["units"], 10.0);
  EXPECT_EQ(b["price"], 2500.0);
  EXPECT_EQ(b["amount"], -25000.0);
  EXPECT_EQ(b["currency"], "TRY");
  EXPECT_EQ(b["unit"], "GR");
  EXPECT_EQ(b["direction"], "added");
  EXPECT_EQ(b["market"], "METAL");
  EXPECT_EQ(s["type"], "Sell");
  EXPECT_EQ(s["qty"], 2.0);
  EXPECT_EQ(s["units"], -2.0);
  EXPECT_EQ(s["amount"], 8000.0);
  EXPECT_EQ(s["unit"], "PC");
  EXPECT_EQ(s["direction"], "deducted");
}

TEST_F(RowsTest, OunceEntriesShowTheDollarPrice) {
  conn.execute("INSERT INTO price_history(market,symbol,date,close) VALUES('FX','USDTRY','2025-02-01',40)");
  conn.commit();
  int64_t oz = account("GOLD_OZ", "Ounces", "TRY");
  int64_t typed = entry(oz, {.amount = 2, .price = 82000, .rate = 2000});
  int64_t lira = entry(oz, {.amount = 1, .price = 80000});
  int64_t none = entry(oz, {.amount = 1});
  auto rows = accounts::ledger_rows(conn, oz);
  struct Case {
    int64_t id;
    json price;
    const char* currency;
    double amount;
  } cases[] = {{typed, 2000.0, "USD", -4000}, {lira, 2000.0, "USD", -2000}, {none, nullptr, "TRY", 0}};
  for (const Case& c : cases) {
    json r = by_id(rows, c.id);
    EXPECT_EQ(r["price"], c.price) << c.id;
    EXPECT_EQ(r["currency"], c.currency) << c.id;
    EXPECT_DOUBLE_EQ(r["amount"].get<double>(), c.amount) << c.id;
    EXPECT_EQ(r["unit"], "OZ") << c.id;
  }
}

TEST_F(RowsTest, TypeWordsAndFlags) {
  int64_t a = account("TRY_DEMAND", "Cash", "TRY");
  struct Case {
    Entry e;
    const char* type;
    const char* flag;  // a key that only this row carries
    json flag_value;
  } cases[] = {
      {{.amount = 5, .automatic = 1}, "Adjustment", nullptr, nullptr},
      {{.amount = 5, .kind = "interest", .automatic = 1, .gross = 6.0, .withholding = 1.0}, "Interest", nullptr, nullptr},
      {{.amount = 100, .kind = "opening"}, "Opening value", nullptr, nullptr},
      {{.amount = -30, .kind = "moved"}, "Moved to fund", "transfer", true},
      {{.amount = 40, .kind = "rent"}, "Rent", nullptr, nullptr},
      {{.amount = -3, .kind = "fee"}, "Fee", nullptr, nullptr},
      {{.amount = -200, .kind = "debt"}, "Withdrawal", "debt_payment", true},
      {{.amount = 900, .kind = "salary"}, "Deposit", "regular", "salary"},
      {{.amount = 0, .note = ""}, "Withdrawal", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    int64_t id = entry(a, c.e);
    json r = by_id(accounts::ledger_rows(conn), id);
    EXPECT_EQ(r["type"], c.type);
    EXPECT_EQ(r["auto"], c.e.automatic != 0) << c.type;
    EXPECT_EQ(r["direction"], c.e.amount > 0 ? "added" : "deducted") << c.type;
    EXPECT_EQ(r["note"], "") << c.type;
    EXPECT_EQ(r["gross"], c.e.gross) << c.type;
    EXPECT_EQ(r["withholding"], c.e.withholding) << c.type;
    EXPECT_EQ(r["qty"], nullptr) << c.type;
    EXPECT_EQ(r["currency"], "TRY") << c.type;
    EXPECT_FALSE(r.contains("unit")) << c.type;
    if (c.flag) {
      EXPECT_EQ(r[c.flag], c.flag_value) << c.type;
    }
    for (const char* k : {"debt_payment", "regular"}) {
      if (!c.flag || std::string(k) != c.flag) {
        EXPECT_FALSE(r.contains(k)) << c.type << " " << k;
      }
    }
    if (!c.flag || std::string(c.flag) != "transfer") {
      EXPECT_EQ(r["transfer"], false) << c.type;
    }
  }
}

TEST_F(RowsTest, OptionsWithNoAccounts) {
  json o = accounts::options(conn);
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"groups", "types", "currencies", "extra", "us_plans", "accounts"}));
  EXPECT_EQ(o["accounts"], json::array());
  EXPECT_EQ(o["groups"].size(), accounts::GROUP_NAME.size());
  EXPECT_EQ(o["types"].size(), accounts::TYPES.size());
  EXPECT_FALSE(o["currencies"].empty());
  EXPECT_EQ(o["extra"].size(), currency::EXTRA.size());
  ASSERT_EQ(o["us_plans"].size(), accounts::US_PLANS.size());
  EXPECT_EQ(o["us_plans"][0], json({"401K", "401(k)", "pre", "Through a company job.", true}));
  EXPECT_EQ(o["us_plans"][5][4], false);  // a traditional IRA names no employer

  const json& t = o["types"];
  std::vector<std::string> old = {"TRY_TIME", "USD_TIME", "EUR_TIME"};
  for (std::string_view c : currency::EXTRA) old.push_back(std::string(c) + "_TIME");
  for (const auto& c : old) EXPECT_EQ(t[c].value("old", false), true) << c;
  for (const char* c : {"TRY_DEMAND", "USD_DEMAND", "GOLD", "TR_CASH"}) EXPECT_FALSE(t[c].contains("old")) << c;
  EXPECT_EQ(t["USD_DEMAND"]["label"], "USD account");
  EXPECT_EQ(t["GOLD"]["currency"], "GR");
  EXPECT_EQ(t["GOLD_CEYREK"]["currency"], "PC");
  EXPECT_EQ(t["GOLD_OZ"]["currency"], "OZ");
  EXPECT_EQ(t["GOLD"]["group"], "METAL");
  EXPECT_EQ(t["TR_CASH"]["group"], "BROKER");
  EXPECT_EQ(t["PROPERTY"]["group"], "PROPERTY");
  for (const auto& [code, rec] : t.items()) EXPECT_FALSE(rec["group"].get<std::string>().empty()) << code;
}

TEST_F(RowsTest, OptionsListAccounts) {
  int64_t bes = account("BES", "Pension", "TRY");
  account("TRY_DEMAND", "bank", "TRY");
  account("TRY_DEMAND", "Çek", "TRY");
  account("TRY_DEMAND", "Bank", "TRY");
  account("TRY_FUND", "Old fund", "TRY");
  account("BOND_USD", "Bonds", "USD");
  int64_t us = account("US_RET", "Plan", "USD");
  conn.execute("INSERT INTO ret_plans(account_id, country, kind, data) VALUES(?, 'TR', 'bes', '{}')", {bes});
  conn.commit();
  json o = accounts::options(conn);
  std::vector<std::string> names;
  for (const auto& a : o["accounts"]) names.push_back(a["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Bank", "Bonds", "Pension", "Plan", "bank", "Çek"}));
  for (const auto& a : o["accounts"]) {
    if (a["id"] == bes) {
      EXPECT_EQ(a["holder"], nullptr);
    } else if (a["id"] == us) {
      EXPECT_EQ(a["plan"], nullptr);
    } else {
      EXPECT_FALSE(a.contains("holder"));
      EXPECT_FALSE(a.contains("plan"));
    }
  }
}

TEST_F(RowsTest, OptionsFollowTheLanguage) {
  account("TRY_DEMAND", "Bank", "TRY");
  json en = accounts::options(conn);
  i18n::use("tr");
  json tr = accounts::options(conn);
  i18n::use("en");
  EXPECT_NE(tr["groups"]["CASH"], en["groups"]["CASH"]);
  EXPECT_NE(tr["types"]["USD_DEMAND"]["label"], en["types"]["USD_DEMAND"]["label"]);
  EXPECT_NE(tr["us_plans"][0][3], en["us_plans"][0][3]);
  EXPECT_EQ(tr["accounts"], en["accounts"]);
  EXPECT_EQ(tr["extra"], en["extra"]);
}

// A broker cash account the program made under its English name shows the
// name of the page's language; a name the person typed stays as typed.
TEST_F(RowsTest, AnAccountTheProgramNamedShowsTheNameOfThePagesLanguage) {
  account("TR_CASH", "Broker cash account (TRY)", "TRY");
  account("US_CASH", "Midas dolar", "USD");
  conn.commit();
  i18n::use("tr");
  json tr = accounts::options(conn);
  i18n::use("en");
  std::vector<std::string> names;
  for (const auto& a : tr["accounts"]) names.push_back(a["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Aracı kurumdaki nakit (TL)", "Midas dolar"}));
  // The shown name finds the account again, as the page sends it back.
  i18n::use("tr");
  std::optional<db::Row> found = accounts::account(conn, "TR_CASH", "Aracı kurumdaki nakit (TL)", false);
  i18n::use("en");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->str("label"), "Broker cash account (TRY)");
}

}  // namespace
}  // namespace accounts_test
