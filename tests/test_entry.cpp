// The asset box, the typed-line reader, the hint and the warnings.
#include <gtest/gtest.h>

#include "entry/entry.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "testutil.hpp"

namespace {

using json = entry::json;

class EntryTest : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(checks::day("2026-10-20"));
    numfmt::use("tr");
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    numfmt::use("tr");
    i18n::use(i18n::DEFAULT);
    ConnTest::TearDown();
  }
  int64_t account(const char* kind, const char* label, const char* cur, double amount) {
    conn().execute("INSERT INTO balances(bucket, label, currency, amount, updated) VALUES(?,?,?,?,'2026-01-01')",
                   {kind, label, cur, amount});
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  void symbol(const char* mk, const char* code, const char* name) {
    conn().execute("INSERT INTO symbols(market, symbol, name, source) VALUES(?,?,?,'list')", {mk, code, name});
    conn().commit();
  }
  int64_t trade(const char* mk, const char* tk, double qty, const char* date, double price = 10, int income = 0) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee, income) VALUES(?,?,?,?,?,0,?)",
                   {mk, date, tk, qty, price, income});
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  // A shop of the person's accounts and two listed codes.
  void shop() {
    account("TRY_DEMAND", "Garanti", "TRY", 5000);
    account("TRY_DEMAND", "Akbank", "TRY", 1000);
    account("US_CASH", "Broker dollars", "USD", 900);
    account("USD_DEMAND", "Dollar savings", "USD", 100);
    account("GOLD", "Gold box", "GR", 10);
    account("PROPERTY", "Flat", "TRY", 900000);
    symbol("US", "AAPL", "Apple Inc");
    symbol("TR", "THYAO", "Türk Hava Yolları");
  }
};

// What an item stands for in a short form: a code, an account's name, an
// unknown code, or null.
json brief(const json& item) {
  if (!item.is_object()) return nullptr;
  std::string k = item.value("k", "");
  if (item.value("unknown", false)) return "?" + item["ticker"].get<std::string>();
  if (k == "sec") return item["ticker"];
  if (k == "acct") return item["name"];
  if (k == "kind") return "kind:" + item["type"].get<std::string>();
  return "open:" + item.value("aname", std::string());
}

struct Line {
  const char* text;
  json want;  // the keys to compare; asset and to in brief form
};

void expect_lines(db::Conn& c, const std::vector<Line>& lines) {
  for (const auto& l : lines) {
    json got = entry::parse(c, l.text);
    if (l.want.empty()) {
      EXPECT_EQ(got, json::object()) << l.text;
      continue;
    }
    for (const auto& [k, v] : l.want.items()) {
      json have = got.contains(k) ? got[k] : json("(absent)");
      if (k == "asset" || k == "to") have = brief(have);
      EXPECT_EQ(have, v) << l.text << " key " << k << " in " << got.dump();
    }
  }
}

TEST_F(EntryTest, ParsesEnglishLines) {
  shop();
  numfmt::use("en");
  json none = json::array();
  expect_lines(conn(),
               {{"", json::object()},
                {"   ", json::object()},
                {"garanti bank", json::object()},
                {"usd", json::object()},
                {"yesterday", json::object()},
                {"buy 10 aapl 150",
                 {{"type", "Buy"}, {"asset", "AAPL"}, {"qty", 10.0}, {"price", 150.0}, {"missing", none}}},
                {"aapl 10 150", {{"type", "Buy"}, {"asset", "AAPL"}, {"qty", 10.0}, {"price", 150.0}}},
                {"10 aapl", {{"type", "Buy"}, {"qty", 10.0}, {"missing", {"price"}}}},
                {"aapl buy 10", {{"type", "Buy"}, {"asset", "AAPL"}, {"qty", 10.0}}},
                {"buy 10 aapl 150 2", {{"fee", 2.0}}},
                {"buy 10 aapl 150 2 fee 3", {{"fee", 3.0}, {"price", 150.0}}},
                {"buy 10 x 150", {{"qty", 10.0}, {"price", 150.0}, {"asset", nullptr}}},
                {"buy 10@150", {{"qty", 10.0}, {"price", 150.0}}},
                {"buy 1,234 aapl 150.25", {{"qty", 1234.0}, {"price", 150.25}}},
                {"buy 0 aapl 0", {{"qty", 0.0}, {"price", 0.0}, {"missing", none}}},
                {"buy 14/10 10 aapl 150", {{"date", "2026-10-14"}, {"qty", 10.0}}},
                {"deposit 100 garanti fee 5",
                 {{"type", "Deposit"}, {"asset", "Garanti"}, {"amount", 100.0}, {"fee", "(absent)"}}},
                {"100 usd",
                 {{"type", "Exchange"},
                  {"asset", "Dollar savings"},
                  {"to", "Akbank"},
                  {"amount", 100.0},
                  {"missing", {"received"}}}},
                {"exchange 1000 usd @ 34.5", {{"amount", 1000.0}, {"received", 34500.0}, {"missing", none}}},
                {"exchange 1000 usd 34500", {{"received", 34500.0}}},
                {"exchange 100 usd at 34.567", {{"received", 3456.7}}},
                {"transfer 500 garanti",
                 {{"type", "Transfer"}, {"asset", "Garanti"}, {"to", nullptr}, {"missing", {"to"}}}},
                {"usd transfer 100", {{"type", "Transfer"}, {"asset", "Dollar savings"}, {"amount", 100.0}}},
                {"buy 10 aapl usd", {{"asset", "AAPL"}}},
                {"apple usd 100", {{"type", "Buy"}, {"asset", "AAPL"}, {"qty", 100.0}}},
                {"deposit 100 usd", {{"type", "Deposit"}, {"amount", 100.0}, {"currency", "(absent)"}}},
                {"fee 12 usd",
                 {{"type", "Fee"}, {"amount", 12.0}, {"currency", "USD"}, {"asset", nullptr}, {"missing", none}}},
                {"xyz 10", {{"type", "Buy"}, {"asset", "?XYZ"}, {"missing", {"price"}}}},
                {"brk b 2", {{"asset", "?BRKB"}, {"qty", 2.0}}},
                {"14.10", {{"type", "Buy"}, {"qty", 14.1}, {"date", nullptr}}},
                {"withdraw 50 flat", {{"type", "Withdrawal"}, {"asset", "Flat"}}},
                {"transfer 50 flat", {{"asset", nullptr}, {"missing", {"asset", "to"}}}}});
}

TEST_F(EntryTest, ParsesTurkishLines) {
  shop();
  json none = json::array();
  expect_lines(conn(),
               {{"dün", json::object()},
                {"al 100 thyao 45,5 komisyon 12",
                 {{"type", "Buy"}, {"asset", "THYAO"}, {"qty", 100.0}, {"price", 45.5}, {"fee", 12.0}}},
                {"sat 1.000 thyao 50", {{"type", "Sell"}, {"qty", 1000.0}, {"price", 50.0}}},
                {"dün temettü 250 thyao",
                 {{"type", "Dividend"}, {"asset", "THYAO"}, {"gross", 250.0}, {"date", "2026-10-19"}}},
                {"dün yatırdım 5000 akbank",
                 {{"type", "Deposit"}, {"asset", "Akbank"}, {"amount", 5000.0}, {"date", "2026-10-19"}}},
                {"kar payi 100 thyao", {{"type", "Dividend"}, {"asset", nullptr}, {"gross", 100.0}}},
                {"5 gram altın", {{"type", "Buy"}, {"asset", "Gold box"}, {"qty", 5.0}}},
                {"deposit 5 gram altın 2000 3", {{"type", "Buy"}, {"asset", "Gold box"}, {"fee", "(absent)"}}},
                {"100 dolar", {{"type", "Exchange"}, {"asset", "Dollar savings"}, {"to", "Akbank"}}},
                {"döviz 1.000 usd kur 34,5", {{"amount", 1000.0}, {"received", 34500.0}}},
                {"faiz 120 15 garanti", {{"type", "Interest"}, {"gross", 120.0}, {"withholding", 15.0}}},
                {"14Ekim al 3 aapl 200", {{"date", "2026-10-14"}, {"type", "Buy"}, {"qty", 3.0}}},
                {"al 12k thyao ₺1.250", {{"qty", 12000.0}, {"price", 1250.0}}}});
}

// Words the vocabulary knows are read as what they are before the rest
// becomes a code: filler words, days in words, currency words, verbs put
// last and Turkish suffixes after an apostrophe.
TEST_F(EntryTest, KnownWordsNeverBecomePartOfACode) {
  shop();
  struct Case { const char* fmt; Line line; };
  json none = json::array();
  for (const Case& c : std::vector<Case>{
           {"en", {"buy 10 aapl at 180 on 2025-03-03",
                   {{"asset", "AAPL"}, {"qty", 10.0}, {"price", 180.0}, {"date", "2025-03-03"}, {"missing", none}}}},
           {"en", {"buy 10 aapl at 180 3 March 2025",
                   {{"asset", "AAPL"}, {"price", 180.0}, {"fee", "(absent)"}, {"date", "2025-03-03"}}}},
           {"en", {"buy 10 aapl at 180 March 3, 2025", {{"asset", "AAPL"}, {"date", "2025-03-03"}}}},
           {"en", {"sell 2 aapl 190 on 4 March", {{"type", "Sell"}, {"asset", "AAPL"}, {"date", "2026-03-04"}}}},
           {"tr", {"al 100 THYAO 250 TL",
                   {{"type", "Buy"}, {"asset", "THYAO"}, {"qty", 100.0}, {"price", 250.0}, {"missing", none}}}},
           {"tr", {"THYAO 10 adet 250 TL'den aldım",
                   {{"type", "Buy"}, {"asset", "THYAO"}, {"qty", 10.0}, {"price", 250.0}, {"missing", none}}}},
           {"tr", {"THYAO\u2019dan 5 adet 260,5 TL sattım 3 Mart 2025",
                   {{"type", "Sell"}, {"asset", "THYAO"}, {"qty", 5.0}, {"price", 260.5}, {"date", "2025-03-03"}}}},
           {"tr", {"temettü THYAO 120 15 Mayıs 2025",
                   {{"type", "Dividend"}, {"asset", "THYAO"}, {"gross", 120.0}, {"date", "2025-05-15"}}}},
       }) {
    numfmt::use(c.fmt);
    expect_lines(conn(), {c.line});
  }
}

TEST_F(EntryTest, BareCurrencyWithoutAccounts) {
  json got = entry::parse(conn(), "100 usd");
  EXPECT_EQ(got["type"], "Exchange");
  EXPECT_EQ(got["asset"], nullptr);
  EXPECT_EQ(got["to"], nullptr);
  EXPECT_EQ(got["missing"], json({"asset", "to", "received"}));
}

TEST(RankCode, CodeBeforeNameBeforeAnywhere) {
  struct Case {
    const char* q;
    const char* code;
    const char* name;
    std::optional<int> want;
  };
  for (const Case& c : std::vector<Case>{{"thyao", "THYAO", "Türk Hava Yolları", 0},
                                         {"thy", "THYAO", "Türk Hava Yolları", 1},
                                         {"hava", "THYAO", "Türk Hava Yolları", 2},
                                         {"ava", "THYAO", "Türk Hava Yolları", 3},
                                         {"yao", "THYAO", "", 3},
                                         {"turk", "THYAO", "Türk Hava Yolları", 2},
                                         {"xyz", "THYAO", "Türk Hava Yolları", std::nullopt},
                                         {"  ", "THYAO", "", std::nullopt}})
    EXPECT_EQ(entry::detail::rank_code(c.q, c.code, c.name), c.want) << c.q;
}

TEST(GoldQuery, OnlyBeginningsOfGoldWords) {
  for (const auto& [q, want] : std::vector<std::pair<const char*, bool>>{{"alt", true},
                                                                        {"gram alt", true},
                                                                        {"ata", true},
                                                                        {"ceyrek ata", true},
                                                                        {"gold coin", true},
                                                                        {"al", false},
                                                                        {"go", false},
                                                                        {"gold bar", false},
                                                                        {"altinlar", false},
                                                                        {"", false}})
    EXPECT_EQ(entry::detail::gold_q(q), want) << q;
}

std::vector<json> briefs(const std::vector<json>& items) {
  std::vector<json> out;
  for (const auto& i : items) out.push_back(brief(i));
  return out;
}

TEST_F(EntryTest, HeldAndRecentCodesComeFirstAtEqualRank) {
  symbol("US", "AAPB", "");
  symbol("US", "AAPL", "Apple Inc");
  symbol("US", "AAPC", "");
  trade("US", "AAPC", 5, "2025-01-02");  // held, not lately
  trade("US", "AAPL", 5, "2026-10-01");  // held and lately
  auto got = entry::search(conn(), "aap", 12, {"sec"});
  EXPECT_EQ(briefs(got), (std::vector<json>{"AAPL", "AAPC", "AAPB"}));
  EXPECT_EQ(got[0]["held"], 5.0);
  EXPECT_EQ(got[2]["held"], nullptr);
  EXPECT_EQ(got[0]["chip"], "US · USD");
}

TEST_F(EntryTest, EmptyTextListsHoldingsThenAccounts) {
  trade("TR", "THYAO", 5, "2025-01-02");
  trade("US", "AAPL", 5, "2026-10-01");
  trade("US", "MSFT", 5, "2026-01-01");
  trade("US", "MSFT", -5, "2026-02-01");  // sold out
  account("TRY_DEMAND", "Zeta", "TRY", 10);
  account("TRY_DEMAND", "Alpha", "TRY", 5);
  auto got = entry::search(conn(), "");
  EXPECT_EQ(briefs(got), (std::vector<json>{"AAPL", "THYAO", "Alpha", "Zeta"}));
  EXPECT_EQ(got[0]["name"], nullptr);
}

TEST_F(EntryTest, GoldQueryLiftsGoldAccountsAndKinds) {
  account("GOLD_CEYREK", "Coins", "PC", 3);
  account("GOLD", "Bars", "GR", 10);
  account("TRY_DEMAND", "Altın hesabı", "TRY", 50000);
  symbol("TR", "ALTIN", "Darphane altın sertifikası");
  auto got = entry::search(conn(), "altın", 20, {"acct", "kind", "sec"});
  std::vector<json> b = briefs(got);
  ASSERT_GE(b.size(), 6u) << json(b).dump();
  EXPECT_EQ(b[0], "Bars");
  EXPECT_EQ(b[1], "Coins");
  EXPECT_EQ(b[2], "kind:GOLD");  // -2.0
  EXPECT_EQ(b[3], "ALTIN");      // the exact code: -1.95
  EXPECT_EQ(b[4], "kind:GOLD_CEYREK");
  EXPECT_EQ(b[5], "kind:GOLD_YARIM");
  for (const auto& x : b) EXPECT_NE(x, "kind:GOLD_OZ");
}

TEST_F(EntryTest, KindsAndOffers) {
  // Nothing yet: the plain offer is the one item.
  auto none = entry::search(conn(), "", 12, {"acct"});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["k"], "open");
  EXPECT_EQ(entry::search(conn(), "", 12, {"sec", "acct"}).size(), 0u);

  auto demand = briefs(entry::search(conn(), "vadesiz", 40, {"kind"}));
  EXPECT_NE(std::find(demand.begin(), demand.end(), json("kind:TRY_DEMAND")), demand.end());
  for (const auto& x : demand) EXPECT_NE(x, "kind:TRY_TIME");
  EXPECT_EQ(briefs(entry::search(conn(), "401k", 5, {"kind"})), std::vector<json>{"kind:US_RET"});
  EXPECT_EQ(briefs(entry::search(conn(), "emeklilik", 5, {"kind"})), std::vector<json>{"kind:BES"});

  auto named = entry::search(conn(), "Zirve   Finans", 12, {"acct", "kind"}, {}, true);
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named[0]["aname"], "Zirve Finans");
  EXPECT_EQ(named[0]["label"], "Open a new account named Zirve Finans…");
  for (const auto& x : briefs(entry::search(conn(), "Z", 12, {"acct", "kind"}, {}, true)))
    EXPECT_NE(x.get<std::string>().rfind("open:", 0), 0u) << "one letter is too short for the offer";
  std::string long_name(70, 'q');
  auto cut = entry::search(conn(), long_name, 12, {"acct", "kind"}, {}, true);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0]["aname"], std::string(60, 'q'));
  auto bank = briefs(entry::search(conn(), "bank", 40, {"acct", "kind"}, {}, true));
  for (const auto& x : bank) EXPECT_NE(x.get<std::string>().rfind("open:", 0), 0u) << "a kind matched: no offer";

  // A kind already held falls behind one not held at the same rank.
  account("TRY_DEMAND", "Mine", "TRY", 1);
  auto with_acct = entry::search(conn(), "", 12, {"acct", "kind"});
  EXPECT_EQ(briefs(with_acct), (std::vector<json>{"Mine", "open:"}));
}

TEST_F(EntryTest, HintForASecurity) {
  trade("TR", "THYAO", 10, "2026-10-01", 100);
  trade("TR", "THYAO", -3, "2026-10-05", 110);
  trade("TR", "THYAO", -2, "2026-10-06", 120);
  conn().execute("INSERT INTO dividends(market, ticker, pay_date, gross, withholding, source) "
                 "VALUES('TR','THYAO','2026-10-06',50,5,'manual')");
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('TR','THYAO','2026-10-13',250)");
  conn().commit();
  json h = entry::hint(conn(), {{"market", "TR"}, {"ticker", " thyao "}, {"date", "2026-10-20T09:30"}});
  EXPECT_EQ(h["held"], 5.0);
  EXPECT_EQ(h["currency"], "TRY");
  EXPECT_EQ(h["close"], 250.0);
  EXPECT_EQ(h["close_date"], "2026-10-13");
  ASSERT_EQ(h["recent"].size(), 3u);
  EXPECT_EQ(h["recent"][0]["type"], "Sell") << "the trade before the dividend of the same day";
  EXPECT_EQ(h["recent"][1]["type"], "Dividend");

  json buys = entry::hint(conn(), {{"market", "TR"}, {"ticker", "THYAO"}, {"date", "2026-10-20"}, {"type", "Buy"}});
  ASSERT_EQ(buys["recent"].size(), 1u);
  EXPECT_EQ(buys["recent"][0]["qty"], 10.0);
  // Eight days old: no close.
  json old = entry::hint(conn(), {{"market", "TR"}, {"ticker", "THYAO"}, {"date", "2026-10-21"}});
  EXPECT_EQ(old["close"], nullptr);
  EXPECT_EQ(entry::hint(conn(), {{"market", "XX"}, {"ticker", "A"}}), json::object());
  EXPECT_THROW(entry::hint(conn(), {{"date", "14.10.2026"}}), checks::Refusal);
}

TEST_F(EntryTest, HintRateOfAnExchange) {
  json h = entry::hint(conn(), {{"fx_from", "TRY"}, {"fx_to", "TRY"}});
  EXPECT_EQ(h, (json{{"rate", 1.0}, {"rate_approx", false}}));
}

TEST_F(EntryTest, DayCloseUsesQuoteOnlyFromToday) {
  conn().execute("INSERT INTO quotes(market, symbol, price, ts) VALUES('US','AAPL',200,NULL)");
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('US','AAPL','2026-10-11',150)");
  conn().commit();
  using entry::detail::close;
  using C = entry::detail::Close;
  EXPECT_EQ(close(conn(), "US", "AAPL", "2026-10-20"), (C{200.0, "2026-10-20"})) << "a quote without a stamp is today's";
  EXPECT_EQ(close(conn(), "US", "AAPL", "2026-10-18"), (C{150.0, "2026-10-11"})) << "seven days back is still taken";
  EXPECT_EQ(close(conn(), "US", "AAPL", "2026-10-19"), (C{})) << "eight days is too old";
  conn().execute("UPDATE quotes SET price=0");
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('US','AAPL','2026-10-19',160)");
  conn().commit();
  EXPECT_EQ(close(conn(), "US", "AAPL", "2026-10-20"), (C{160.0, "2026-10-19"})) << "a zero quote falls back";
  EXPECT_EQ(entry::detail::near("2026-03-01", 20), (std::pair<std::string, std::string>{"2026-02-09", "2026-03-21"}));
}

TEST_F(EntryTest, DeclaredDividend) {
  trade("US", "KO", 120, "2026-09-01");
  trade("US", "KO", 50, "2026-10-10");  // on the ex-date: not counted
  conn().execute("INSERT INTO calendar(market, ticker, ex_date, pay_date, per_share) "
                 "VALUES('US','KO','2026-10-10','2026-10-25',0.4567)");
  conn().execute("INSERT INTO dividend_history(market, ticker, ex_date, pay_date, amount) "
                 "VALUES('US','KO','2026-10-01','2026-10-15',9)");
  conn().commit();
  // Both five days from 2026-10-20: the person's own calendar row wins.
  json d = entry::detail::declared(conn(), "US", "KO", "2026-10-20");
  EXPECT_EQ(d["per_share"], 0.4567);
  EXPECT_EQ(d["shares"], 120.0);
  EXPECT_EQ(d["gross"], 54.8);
}

TEST_F(EntryTest, WarnsOfADuplicateTrade) {
  int64_t own = trade("US", "AAPL", 10, "2026-10-13");
  trade("US", "AAPL", 10, "2026-10-15");
  trade("US", "AAPL", -10, "2026-10-14");
  trade("US", "AAPL", 10, "2026-10-12");
  i18n::use("en");
  numfmt::use("en");
  json b = {{"date", "2026-10-14"}, {"type", "Buy"}, {"market", "US"}, {"ticker", "aapl"}, {"qty", "10"}};
  json w = entry::check(conn(), b)["warnings"];
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["kind"], "duplicate");
  EXPECT_EQ(w[0]["field"], "qty");
  EXPECT_EQ(w[0]["text"], "This looks like your buy of 10 AAPL on 13 Oct 2026. Save anyway if this is a second one.");
  b["exclude"] = {{"kind", "trade"}, {"id", own}};
  w = entry::check(conn(), b)["warnings"];
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0]["text"].get<std::string>().find("15 Oct"), std::string::npos);
  b["date"] = "2026-13-01";
  EXPECT_EQ(entry::check(conn(), b)["warnings"], json::array());
  b["date"] = "2026-10-14";
  b["qty"] = "abc";
  EXPECT_EQ(entry::check(conn(), b)["warnings"], json::array());
}

TEST_F(EntryTest, WarnsOfAFarPrice) {
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('TR','THYAO','2026-10-13',100)");
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('CR','BTC','2026-10-13',100)");
  conn().commit();
  i18n::use("en");
  numfmt::use("en");
  struct Case {
    const char* market;
    const char* ticker;
    double price;
    std::string want;  // empty: no warning
  };
  for (const Case& c : std::vector<Case>{
           {"TR", "THYAO", 120, "The close on 13 Oct 2026 was ₺100.00; your price is 20% above it. Check the price."},
           {"TR", "THYAO", 86, ""},
           {"TR", "THYAO", 80, "The close on 13 Oct 2026 was ₺100.00; your price is 20% below it. Check the price."},
           {"CR", "BTC", 120, ""},
           {"US", "NONE", 120, ""}}) {
    json b = {{"date", "2026-10-14"}, {"type", "Buy"}, {"market", c.market}, {"ticker", c.ticker}, {"price", c.price}};
    json w = entry::check(conn(), b)["warnings"];
    if (c.want.empty()) {
      EXPECT_TRUE(w.empty()) << c.ticker << " " << c.price;
    } else {
      ASSERT_EQ(w.size(), 1u) << c.ticker << " " << c.price;
      EXPECT_EQ(w[0]["text"], c.want);
    }
  }
}

TEST_F(EntryTest, WarnsOfAnAccountDuplicateButNotOfItsOpposite) {
  int64_t id = account("TRY_DEMAND", "Garanti", "TRY", 500);
  conn().execute("INSERT INTO account_tx(account_id, date, amount, auto) VALUES(?, '2026-10-14', -500, 0)", {id});
  conn().execute("INSERT INTO account_tx(account_id, date, amount, auto) VALUES(?, '2026-10-14', 300, 1)", {id});
  conn().commit();
  json b = {{"date", "2026-10-14"}, {"type", "Deposit"}, {"market", "CASH"}, {"account_type", "TRY_DEMAND"},
            {"name", "Garanti"}, {"amount", 500}};
  EXPECT_TRUE(entry::check(conn(), b)["warnings"].empty()) << "a withdrawal of 500 is no twin of a deposit";
  b["amount"] = 300;
  EXPECT_TRUE(entry::check(conn(), b)["warnings"].empty()) << "automatic entries never count";
  b["type"] = "Withdrawal";
  b["amount"] = 500;
  json w = entry::check(conn(), b)["warnings"];
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["field"], "amount");
}

TEST_F(EntryTest, WarnsOfAFarExchangeRate) {
  conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX','USDTRY','2026-10-14',33.33)");
  conn().commit();
  i18n::use("en");
  numfmt::use("en");
  json b = {{"date", "2026-10-14"},
            {"type", "Exchange"},
            {"amount", 1000},
            {"received", 28},
            {"from", {{"account_type", "TRY_DEMAND"}}},
            {"to", {{"account_type", "USD_DEMAND"}}}};
  json w = entry::check(conn(), b)["warnings"];
  ASSERT_EQ(w.size(), 1u) << w.dump();
  EXPECT_EQ(w[0]["field"], "received");
  EXPECT_EQ(w[0]["text"], "Your rate: 35.71 · the day's: 33.33 (7% lower). Check the amount received.");
  b["received"] = 30;
  EXPECT_TRUE(entry::check(conn(), b)["warnings"].empty()) << "within 5%";
}

}  // namespace
