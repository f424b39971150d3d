#include <gtest/gtest.h>

#include "cloud/cloudbackup.hpp"
#include "money/taxhome.hpp"
#include "testutil.hpp"

namespace {

using json = taxhome::json;

constexpr const char* LEDGER_TABLES = R"(
CREATE TABLE IF NOT EXISTS trades(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, date TEXT, ticker TEXT, qty REAL, price REAL, note TEXT, date_approx INTEGER DEFAULT 0, fee REAL DEFAULT 0, adjusted_through TEXT, income INTEGER DEFAULT 0, tax REAL DEFAULT 0, acquired TEXT, moved INTEGER DEFAULT 0, created TEXT, updated TEXT, account_id INTEGER, cash_out INTEGER DEFAULT 0, uid TEXT);
CREATE TABLE IF NOT EXISTS dividends(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, ticker TEXT, year INTEGER, amount REAL, month INTEGER, pay_date TEXT, gross REAL, withholding REAL, source TEXT DEFAULT 'import-annual', note TEXT, created TEXT, updated TEXT, uid TEXT, split TEXT);
CREATE TABLE IF NOT EXISTS fees(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, amount REAL, currency TEXT, note TEXT, created TEXT, updated TEXT, market TEXT, ticker TEXT, uid TEXT);
CREATE TABLE IF NOT EXISTS balances(id INTEGER PRIMARY KEY AUTOINCREMENT, bucket TEXT, label TEXT, currency TEXT, amount REAL, updated TEXT, aka TEXT, grp TEXT, uid TEXT);
CREATE TABLE IF NOT EXISTS account_tx(id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, date TEXT, amount REAL, price REAL, note TEXT, auto INTEGER DEFAULT 0, created TEXT, rule_id INTEGER, kind TEXT, gross REAL, withholding REAL, updated TEXT, link INTEGER, rate REAL, uid TEXT);
CREATE TABLE IF NOT EXISTS debts(id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT, name TEXT, currency TEXT, balance REAL, as_of TEXT, rate REAL, payment REAL, start TEXT, note TEXT, updated TEXT, auto_from INTEGER, auto_how TEXT, auto_amount REAL, auto_node TEXT, auto_since TEXT, auto_last TEXT, due_day INTEGER, property_id INTEGER, due_date TEXT, uid TEXT);
)";

class TaxHome : public testutil::ConnTest {
 protected:
  void ledger() { conn().executescript(LEDGER_TABLES); }
  void set(const char* key, const std::string& text) {
    db::set_setting(conn(), key, text);
    conn().commit();
  }
  void drop(const char* key) {
    conn().execute("DELETE FROM settings WHERE key=?", {key});
    conn().commit();
  }
  std::optional<std::string> setting(const char* key) { return db::get_setting(conn(), key); }
};

TEST(TaxHomeGuess, TimeZoneFirstThenLanguageThenCountry) {
  struct Case {
    const char* tz;
    std::vector<std::string> langs;
    const char* country;
    const char* home;
    const char* why;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Europe/Istanbul", {"en-US"}, "", "TR", "From your computer: English (US), Istanbul time"},
           {"Europe/Berlin", {"tr-TR"}, "", "OTHER", "From your computer: Turkish, Berlin"},
           {"Asia/Istanbul", {"tr"}, "", "OTHER", "From your computer: Turkish, Istanbul"},
           {"UTC", {"tr-TR"}, "TR", "OTHER", "From your computer: Turkish, UTC"},
           {"America/Indiana/Indianapolis", {}, "", "US", "From your computer: Indianapolis"},
           {"America/New_York", {"en-US"}, "", "US", "From your computer: English (US), Eastern Time"},
           {"US/Hawaii", {}, "", "US", "From your computer: Hawaii"},
           {"America/Argentina/Buenos_Aires", {}, "US", "OTHER", "From your computer: Buenos Aires"},
           {"", {"tr_TR.UTF-8"}, "", "TR", "From your computer: Turkish"},
           {"", {"", "TR@euro"}, "", "TR", "From your computer: TR"},
           {"", {"en-us"}, "", "OTHER", "From your computer: en-us"},
           {"", {"en-US", "tr"}, "", "US", "From your computer: English (US)"},
           {"", {"de-DE"}, "US", "US", "From where you signed up"},
           {"", {}, "US", "US", "From where you signed up"},
           {"", {}, "OTHER", "OTHER", "No hint from your computer"},
           {"", {}, "", "OTHER", "No hint from your computer"}}) {
    auto [home, why] = taxhome::guess(c.tz, c.langs, c.country);
    EXPECT_EQ(home, c.home) << c.tz << " " << (c.langs.empty() ? "" : c.langs[0]);
    EXPECT_EQ(why, c.why) << c.tz << " " << (c.langs.empty() ? "" : c.langs[0]);
  }
}

TEST_F(TaxHome, StoredAnswerAndPlanCountries) {
  struct Case { const char* stored; std::optional<json> raw; const char* home; bool asked; };
  for (const Case& c : std::initializer_list<Case>{{nullptr, std::nullopt, "TR", false},
                                                    {"\"US\"", json("US"), "US", true},
                                                    {"\"OTHER\"", json("OTHER"), "OTHER", true},
                                                    {"\"us\"", json("us"), "TR", false},
                                                    {"null", std::nullopt, "TR", false},
                                                    {"", std::nullopt, "TR", false},
                                                    {"US", std::nullopt, "TR", false},
                                                    {"5", json(5), "TR", false}}) {
    if (c.stored) set("tax_home", c.stored);
    EXPECT_EQ(taxhome::raw(conn()), c.raw) << (c.stored ? c.stored : "none");
    EXPECT_EQ(taxhome::get(conn()), c.home) << (c.stored ? c.stored : "none");
    EXPECT_EQ(taxhome::asked(conn()), c.asked) << (c.stored ? c.stored : "none");
  }
  struct Plans { const char* stored; std::vector<std::string> want; };
  for (const Plans& c : std::initializer_list<Plans>{{nullptr, {}},
                                                      {R"(["US", "OTHER", "TR", "US"])", {"US", "TR", "US"}},
                                                      {R"("US")", {}},
                                                      {"not json", {}},
                                                      {"", {}}}) {
    if (c.stored) set("foreign_plans", c.stored);
    EXPECT_EQ(taxhome::foreign_plans(conn()), c.want) << (c.stored ? c.stored : "none");
  }
}

TEST_F(TaxHome, InfoRecord) {
  set("tax_home", "\"US\"");
  set("foreign_plans", R"(["TR"])");
  json info = taxhome::info(conn(), "Europe/Istanbul", {"en-US"});
  EXPECT_EQ(info.dump(),
            R"({"home":"US","asked":true,"plans":["TR"],"guess":"TR",)"
            R"("why":"From your computer: English (US), Istanbul time",)"
            R"("homes":[["TR","Türkiye","🇹🇷"],["US","United States","🇺🇸"],["OTHER","Somewhere else","🌍"]],)"
            R"("plan_countries":[["TR","Türkiye"],["US","United States"]]})");
}

TEST_F(TaxHome, SaveKeepsTheAnswerWithoutTheHomeAmongThePlans) {
  json info = taxhome::save(conn(), {{"home", "TR"}, {"plans", {"TR", "US", "US"}}});
  EXPECT_EQ(setting("tax_home"), "\"TR\"");
  EXPECT_EQ(setting("foreign_plans"), R"(["US"])");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(info["home"], "TR");
  EXPECT_EQ(info["asked"], true);
  EXPECT_EQ(info["guess"], "OTHER");
  EXPECT_EQ(info["why"], "No hint from your computer");
  EXPECT_FALSE(setting("default_ccy"));

  set("foreign_plans", R"(["TR", "US"])");
  taxhome::save(conn(), {{"home", "US"}});  // no plans: the stored ones, less the home
  EXPECT_EQ(setting("foreign_plans"), R"(["TR"])");
}

TEST_F(TaxHome, SaveAppliesTheHomesDefaults) {
  set("ccy_pair", R"({"main": "TRY", "beside": "EUR"})");
  taxhome::save(conn(), {{"home", "US"}, {"apply_defaults", true}});
  EXPECT_EQ(setting("default_ccy"), "\"USD\"");
  EXPECT_EQ(setting("number_format"), "\"en\"");
  EXPECT_EQ(setting("ccy_pair"), "null");

  set("ccy_pair", R"({"main": "EUR", "beside": "USD"})");
  taxhome::save(conn(), {{"home", "US"}, {"apply_defaults", "yes"}});
  EXPECT_EQ(setting("ccy_pair"), R"({"main": "EUR", "beside": "USD"})");

  taxhome::save(conn(), {{"home", "TR"}, {"apply_defaults", 1}});
  EXPECT_EQ(setting("default_ccy"), "\"TRY\"");
  EXPECT_EQ(setting("number_format"), "\"tr\"");
  EXPECT_EQ(setting("ccy_pair"), "null");

  set("number_format", "\"tr\"");
  for (json off : {json(false), json(0), json(""), json::array(), json(nullptr)}) {
    taxhome::save(conn(), {{"home", "US"}, {"apply_defaults", off}});
    EXPECT_EQ(setting("number_format"), "\"tr\"") << off.dump();
  }
}

TEST_F(TaxHome, SaveRefusesAWrongAnswerAndWritesNothing) {
  struct Case { json body; const char* msg; };
  for (const Case& c : std::initializer_list<Case>{
           {{{"home", "tr"}}, "Choose Türkiye, United States or Somewhere else"},
           {json::object(), "Choose Türkiye, United States or Somewhere else"},
           {json("TR"), "Choose Türkiye, United States or Somewhere else"},
           {{{"home", "TR"}, {"plans", {"OTHER"}}}, "Unknown country for plans"},
           {{{"home", "TR"}, {"plans", nullptr}}, "Unknown country for plans"},
           {{{"home", "TR"}, {"plans", "US"}}, "Unknown country for plans"},
           {{{"home", "TR"}, {"plans", {"us"}}}, "Unknown country for plans"}}) {
    try {
      taxhome::save(conn(), c.body);
      ADD_FAILURE() << c.body.dump() << " was kept";
    } catch (const checks::Refusal& e) {
      EXPECT_EQ(std::string(e.what()), c.msg) << c.body.dump();
    }
    EXPECT_FALSE(setting("tax_home"));
    EXPECT_FALSE(setting("foreign_plans"));
  }
}

TEST_F(TaxHome, SaveWhileSignedInWithTheServerUnreachableStillAnswers) {
  set("server_token", "tok");
  cloudbackup::set_server_url("http://127.0.0.1:1");
  EXPECT_EQ(taxhome::save(conn(), {{"home", "OTHER"}})["home"], "OTHER");
  cloudbackup::set_server_url("");
  EXPECT_EQ(taxhome::save(conn(), {{"home", "US"}})["home"], "US");
}

TEST_F(TaxHome, FromAccountOnlyWhileUnanswered) {
  taxhome::from_account(conn(), nullptr);
  taxhome::from_account(conn(), {{"profile", {{"tax_home", "XX"}}}});
  EXPECT_FALSE(setting("tax_home"));
  taxhome::from_account(conn(),
                        {{"profile", {{"tax_home", "US"}, {"foreign_plans", {"TR", "OTHER", 3}}}}});
  EXPECT_EQ(setting("tax_home"), "\"US\"");
  EXPECT_EQ(setting("foreign_plans"), R"(["TR"])");
  EXPECT_EQ(setting("default_ccy"), "\"USD\"");
  taxhome::from_account(conn(), {{"profile", {{"tax_home", "TR"}}}});
  EXPECT_EQ(setting("tax_home"), "\"US\"");
}

TEST_F(TaxHome, SettleExistingMakesAnInstallWithDataTurkish) {
  // Only some ledger tables exist: the missing ones are skipped.
  conn().executescript(
      "CREATE TABLE IF NOT EXISTS fees(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, amount REAL, currency TEXT, note TEXT, "
      "created TEXT, updated TEXT, market TEXT, ticker TEXT, uid TEXT);"
      "CREATE TABLE IF NOT EXISTS quotes(market TEXT, symbol TEXT, price REAL, ts TEXT, source TEXT, manual INTEGER DEFAULT 0, "
      "PRIMARY KEY(market, symbol));"
      "INSERT INTO quotes(market, symbol, price) VALUES('FX','USDTRY',40)");
  set("language", "\"en\"");
  taxhome::settle_existing(conn());
  EXPECT_FALSE(setting("tax_home"));

  conn().execute("INSERT INTO fees(date, amount, currency) VALUES('2024-01-01', 5, 'TRY')");
  taxhome::settle_existing(conn());
  EXPECT_EQ(setting("tax_home"), "\"TR\"");

  set("tax_home", "\"XX\"");  // a decodable value is left as it is
  taxhome::settle_existing(conn());
  EXPECT_EQ(setting("tax_home"), "\"XX\"");
}

TEST_F(TaxHome, TurkishRules) {
  ledger();
  set("tax_home", "\"US\"");
  conn().execute("INSERT INTO trades(market, ticker) VALUES('US', 'AAPL')");
  conn().execute("INSERT INTO balances(bucket, currency, amount) VALUES('USD_DEMAND', 'USD', 10)");
  conn().commit();
  EXPECT_FALSE(taxhome::tr_home(conn()));
  EXPECT_FALSE(taxhome::holds_tr(conn()));
  EXPECT_FALSE(taxhome::tr_rules(conn()));
  conn().execute("INSERT INTO balances(bucket, currency, amount) VALUES('TRY_DEMAND', 'TRY', 0)");
  conn().commit();
  EXPECT_TRUE(taxhome::holds_tr(conn()));
  EXPECT_TRUE(taxhome::tr_rules(conn()));

  struct Case { const char* table; const char* sql; };
  for (const Case& c : std::initializer_list<Case>{
           {"trades", "INSERT INTO trades(market, ticker) VALUES('EB', 'X')"},
           {"trades", "INSERT INTO trades(market, ticker) VALUES('FN', 'X')"},
           {"balances", "INSERT INTO balances(bucket, currency) VALUES('BES', 'USD')"},
           {"balances", "INSERT INTO balances(bucket, currency) VALUES('TR_CASH', 'USD')"}}) {
    conn().execute("DELETE FROM balances WHERE currency='TRY'");
    conn().execute("DELETE FROM trades WHERE market<>'US'");
    conn().execute("DELETE FROM balances WHERE bucket IN ('BES','TR_CASH')");
    conn().execute(c.sql);
    conn().commit();
    EXPECT_TRUE(taxhome::holds_tr(conn())) << c.sql;
  }
  drop("tax_home");
  EXPECT_TRUE(taxhome::tr_home(conn()));  // an open question counts as TR
}

TEST_F(TaxHome, ReferenceSets) {
  EXPECT_EQ(taxhome::refs(conn()).dump(),
            R"({"ccy":"TRY","cpi":"CPI","cpi_label":"Turkish inflation","cpi_source":"TÜİK CPI, via TCMB EVDS",)"
            R"("index":["IDX","BIST100","BIST 100"],"gold":["METAL","GOLD","Gram gold"],"fx":["FX","USDTRY","US dollar"]})");
  set("tax_home", "\"OTHER\"");
  set("sample", "1");
  json r = taxhome::refs(conn());
  EXPECT_EQ(r["ccy"], "USD");
  EXPECT_EQ(r["cpi_source"], "Made up for the sample portfolio");
  EXPECT_EQ(r["fx"].dump(), R"(["IDX","NASDAQ","Nasdaq"])");
  set("sample", "1 ");
  EXPECT_EQ(taxhome::refs(conn())["cpi_source"], "US BLS CPI-U, via FRED");
}

TEST_F(TaxHome, ShareWithheldFromUsDividends) {
  struct Case { const char* home; const char* stored; double want; };
  for (const Case& c : std::initializer_list<Case>{{"\"US\"", nullptr, 0.0},
                                                    {"\"TR\"", nullptr, 0.2},
                                                    {"\"OTHER\"", nullptr, 0.15},
                                                    {nullptr, nullptr, 0.2},
                                                    {"\"US\"", "0.15", 0.15},
                                                    {"\"OTHER\"", "0.3", 0.3},
                                                    {"\"TR\"", "\" 0.1 \"", 0.1},
                                                    {"\"US\"", "null", 0.0},
                                                    {"\"OTHER\"", "not json", 0.15},
                                                    {"\"OTHER\"", "\"abc\"", 0.15},
                                                    {"\"OTHER\"", "true", 0.15}}) {
    if (c.home) set("tax_home", c.home); else drop("tax_home");
    if (c.stored) set("us_withholding", c.stored); else drop("us_withholding");
    EXPECT_DOUBLE_EQ(taxhome::us_withholding(conn()), c.want)
        << (c.home ? c.home : "none") << " " << (c.stored ? c.stored : "none");
  }
}

TEST_F(TaxHome, OldTwentyPercentOfAUsHomeBecomesZeroOnce) {
  struct Case { const char* home; const char* stored; const char* after; bool marked; };
  for (const Case& c : std::initializer_list<Case>{{"\"US\"", "0.2", "0.0", true},
                                                    {"\"US\"", "\"0.2\"", "0.0", true},
                                                    {"\"US\"", "0.21", "0.21", false},
                                                    {"\"TR\"", "0.2", "0.2", false},
                                                    {"\"US\"", "oops", "oops", false},
                                                    {"\"US\"", nullptr, nullptr, false}}) {
    drop("us_wh_v0384");
    set("tax_home", c.home);
    if (c.stored) set("us_withholding", c.stored); else drop("us_withholding");
    taxhome::migrate_us_withholding(conn());
    conn().commit();
    EXPECT_EQ(setting("us_withholding"), c.after ? std::optional<std::string>(c.after) : std::nullopt)
        << c.home << " " << (c.stored ? c.stored : "none");
    EXPECT_EQ(setting("us_wh_v0384").has_value(), c.marked) << c.home << " " << (c.stored ? c.stored : "none");
  }
  set("us_withholding", "0.2");
  taxhome::migrate_us_withholding(conn());
  set("us_withholding", "0.2");  // typed after the change: kept
  taxhome::migrate_us_withholding(conn());
  EXPECT_EQ(setting("us_withholding"), "0.2");
}

TEST_F(TaxHome, PastUsDividendsWithTwentyPercentWithheld) {
  ledger();
  set("tax_home", "\"US\"");
  struct Row { const char* market; double gross, withholding; bool listed; };
  std::vector<Row> rows{{"US", 100, 20, true},   {"US", 100, 19.6, true}, {"US", 100, 20.4, true},
                        {"US", 100, 19.4, false}, {"US", 100, 20.6, false}, {"US", 0, 0, false},
                        {"TR", 100, 20, false}};
  std::vector<int64_t> want;
  for (const Row& r : rows) {
    conn().execute("INSERT INTO dividends(market, ticker, gross, withholding, amount) VALUES(?, 'X', ?, ?, ?)",
                   {r.market, r.gross, r.withholding, r.gross - r.withholding});
    if (r.listed) want.push_back(conn().last_insert_rowid());
  }
  conn().commit();
  EXPECT_EQ(taxhome::us_wh_past(conn()), want);
  set("tax_home", "\"TR\"");
  EXPECT_TRUE(taxhome::us_wh_past(conn()).empty());
  set("tax_home", "\"US\"");

  EXPECT_EQ(taxhome::us_wh_past_answer(conn(), true).dump(), R"({"ok":true,"changed":3})");
  EXPECT_EQ(conn().scalar("SELECT count(*) FROM dividends WHERE withholding=0 AND amount=gross AND gross=100"), 3);
  EXPECT_TRUE(taxhome::us_wh_past(conn()).empty());
  EXPECT_EQ(taxhome::us_wh_past_answer(conn(), true).dump(), R"({"ok":true,"changed":0})");
}

TEST_F(TaxHome, AnsweringNoChangesNoDividend) {
  ledger();
  set("tax_home", "\"US\"");
  conn().execute("INSERT INTO dividends(market, ticker, gross, withholding, amount) VALUES('US', 'X', 100, 20, 80)");
  conn().commit();
  EXPECT_EQ(taxhome::us_wh_past_answer(conn(), false).dump(), R"({"ok":true,"changed":0})");
  EXPECT_EQ(conn().scalar("SELECT withholding FROM dividends"), 20.0);
  EXPECT_EQ(setting("us_wh_past_done"), "1");
  EXPECT_TRUE(taxhome::us_wh_past(conn()).empty());
}

}  // namespace
