// The transaction import: template bytes, numbers and dates, the CSV and
// workbook readers, the table, rows into entries, duplicates, the checks
// over time and the commit.
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/db.hpp"
#include "core/errlog.hpp"
#include "exports/exporter.hpp"
#include "imports/txio.hpp"
#include "test_routes_acct_fixture.hpp"
#include "testutil.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace {

using txio::json;

json S(const char* s) { return json(s); }

std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(TxioTemplate, BytesAsGiven) {
  struct Case {
    bool comma;
    const char* home;
    const char* lang;
    size_t size;
    std::string text;
  };
  const std::string bom = "\xEF\xBB\xBF";
  for (const Case& c : std::initializer_list<Case>{
           {false, "TR", "en", 383,
            "Date,Type,Market,Ticker,Quantity,Price,Fee,Amount,Withholding,Currency,Note,Account\n"
            "2026-01-02,Deposit,Cash,TRY demand deposit,,,,50000.00,,TRY,example,My bank\n"
            "2026-01-05,Buy,TR,THYAO,100,265.40,2.50,,,TRY,example,Midas\n"
            "2026-01-15,Buy,US,AAPL,10,185.50,1.00,,,USD,example,\n"
            "2026-03-10,Sell,US,AAPL,5,172.30,1.00,,,USD,example,\n"
            "2026-05-17,Dividend,US,AAPL,,,,1.25,0.19,USD,example,\n"},
           {true, "TR", "tr", 396,
            "Tarih;İşlem;Piyasa;Kod;Adet;Fiyat;Komisyon;Tutar;Stopaj;Para birimi;Açıklama;Hesap\n"
            "02.01.2026;Para yatırma;Nakit;TL vadesiz mevduat;;;;50000,00;;TRY;örnek;Bankam\n"
            "05.01.2026;Alış;TR;THYAO;100;265,40;2,50;;;TRY;örnek;Midas\n"
            "15.01.2026;Alış;US;AAPL;10;185,50;1,00;;;USD;örnek;\n"
            "10.03.2026;Satış;US;AAPL;5;172,30;1,00;;;USD;örnek;\n"
            "17.05.2026;Temettü;US;AAPL;;;;1,25;0,19;USD;örnek;\n"},
           {false, "US", "en", 382,
            "Date,Type,Market,Ticker,Quantity,Price,Fee,Amount,Withholding,Currency,Note,Account\n"
            "2026-01-02,Deposit,Cash,USD demand deposit,,,,5000.00,,USD,example,My bank\n"
            "2026-01-05,Buy,US,VOO,5,590.20,0.00,,,USD,example,My broker\n"
            "2026-01-15,Buy,US,AAPL,10,185.50,1.00,,,USD,example,\n"
            "2026-03-10,Sell,US,AAPL,5,172.30,1.00,,,USD,example,\n"
            "2026-05-17,Dividend,US,AAPL,,,,1.25,0.19,USD,example,\n"},
       }) {
    std::string got = txio::template_csv(c.comma, c.home, c.lang);
    EXPECT_EQ(got, bom + c.text) << c.home << c.lang;
    EXPECT_EQ(got.size(), c.size) << c.home << c.lang;
  }
  EXPECT_EQ(txio::template_csv(false, "OTHER", "de"), txio::template_csv(false, "US", "en"));
  std::string us_tr = txio::template_csv(true, "US", "tr");
  EXPECT_EQ(us_tr.size(), 401u);
  EXPECT_NE(us_tr.find("02.01.2026;Para yatırma;Nakit;USD vadesiz mevduat;;;;5000,00;;USD;örnek;Bankam\n"),
            std::string::npos);
  EXPECT_NE(us_tr.find(";0,00;"), std::string::npos);
  EXPECT_NE(txio::template_csv(false, "TR", "tr").find("\n02.01.2026,Para yatırma,Nakit,TL vadesiz mevduat,,,,50000.00,,TRY,örnek,Bankam\n"),
            std::string::npos);
}

TEST(TxioNum, ReadsAsPeopleType) {
  struct Case {
    const char* text;
    std::optional<bool> dot;
    std::optional<double> want;
  };
  const auto N = std::nullopt;
  for (const Case& c : std::initializer_list<Case>{
           {"1,234.56", N, 1234.56}, {"1.234,56", N, 1234.56}, {"1234,5", N, 1234.5},  {"$12.30", N, 12.3},
           {"(5)", N, -5},           {"−5", N, -5},            {"5-", N, -5},          {"(−5)", N, -5},
           {"+5", N, 5},             {"007", N, 7},            {"1.000", true, 1000},  {"1.234", true, 1234},
           {"25,5", true, 25.5},     {"1,000", true, 1},       {"0.500", true, 0.5},   {"1234.567", true, 1234.567},
           {"1.378", false, 1.378},  {"1,000", false, 1000},   {"0,500", false, 0.5},  {"1234,567", false, 1234.567},
           {",5", false, 0.5},       {"1,000", N, 1000},       {"1.000", N, 1},        {"1,234,567", true, 1234567},
           {"1,234,567", false, 1234567}, {"1,234,567", N, 1234567}, {"1.234.567,89", N, 1234567.89},
           {"12.34.56", N, N},       {"1,2,3", N, N},          {"1 234,56", N, 1234.56}, {"1'234.56", N, 1234.56},
           {"TL 1.234,56", N, 1234.56}, {"€1.234,56", N, 1234.56}, {"1.234,56 TRY", N, 1234.56},
           {"12,5 TL.", N, 12.5},    {"USD. 12", N, 12},       {"US$ 5", N, 5},        {"12$30", N, 1230},
           {"5USD", N, 5},           {"(USD 5)", N, -5},       {"USD (5)", N, N},      {"(5) TL", N, N},
           {"ABCD 5", N, N},         {"5%", N, N},             {"1-2", N, N},          {"--5", N, N},
           {"abc", N, N},            {"EUR", N, N},            {"(1e3)", N, N},        {"1.5E3", N, 1500},
           {"1,5e-3", N, 0.0015},    {"−2e2", N, -200},        {"1e400", N, N},        {"5.", N, 5},
           {"1\u00a0234,56", N, 1234.56}, {"1\u202f234,56", N, 1234.56}, {".", N, N}, {",", N, N}, {"", N, N},
           // An unbalanced bracket is no number, not +5.
           {"(5", N, N},             {"5)", N, N},             {"((5))", N, N},
       }) {
    auto got = txio::num(json(c.text), c.dot);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text << " gave " << *got;
    }
  }
  EXPECT_FALSE(txio::num(json(std::string(400, '9'))));
  EXPECT_FALSE(txio::num(json(true)));
  EXPECT_EQ(txio::num(json(3)), 3.0);
  EXPECT_FALSE(txio::num(json(NAN)));
}

TEST(TxioDates, ReadsDaysAndSettlesTheOrder) {
  // Without a file's order: month first only when the second part is above 12.
  for (auto [text, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"2026-01-05", "2026-01-05"}, {"2026/1/5", "2026-01-05"}, {"2026-01-05 10:30", "2026-01-05"},
           {"2026-01-05T10:30:00", "2026-01-05"}, {"05.01/2026", "2026-01-05"}, {"2026-02-30", ""},
           {"5 Jan 2026", ""}, {"2026-1-5x", ""}, {"05/01/2026", "2026-01-05"}, {"12/25/2026", "2026-12-25"},
           {"25.12.2026", "2026-12-25"}, {"12.25.2026", ""}, {"12-25-2026", ""}, {"  2026-01-05 ", "2026-01-05"}})
    EXPECT_EQ(txio::parse_date(json(text)).value_or(""), want) << text;
  EXPECT_FALSE(txio::parse_date(json(45000)));
  EXPECT_FALSE(txio::parse_date(json(nullptr)));
  EXPECT_EQ(txio::parse_date(json{{"day", "2026-01-05"}}).value_or(""), "2026-01-05");

  auto body = [](std::initializer_list<const char*> days) {
    std::vector<txio::TableRow> b;
    for (auto d : days) {
      txio::TableRow r;
      r.has = 1;
      r.cells[txio::DATE] = d;
      b.push_back(r);
    }
    return b;
  };
  EXPECT_FALSE(txio::date_order(body({"13/01/2026", "01/02/2026"})));
  EXPECT_TRUE(txio::date_order(body({"01/13/2026"})));
  EXPECT_TRUE(txio::date_order(body({"01/02/2026"}), true));
  EXPECT_FALSE(txio::date_order(body({"01/02/2026"})));
  EXPECT_FALSE(txio::date_order(body({"01.02.2026"}), true));
  EXPECT_TRUE(txio::date_order(body({"13/45/2026"}), true));
  EXPECT_TRUE(txio::date_order(body({"29/02/2025", "02/29/2024"})));
  EXPECT_FALSE(txio::date_order(body({"2026-01-05"}), true));
}

TEST(TxioLocale, WeighsTheNumberCells) {
  auto body = [](std::initializer_list<json> prices) {
    std::vector<txio::TableRow> b;
    for (const auto& p : prices) {
      txio::TableRow r;
      r.has = 1u << txio::PRICE;
      r.cells[txio::PRICE] = p;
      b.push_back(r);
    }
    return b;
  };
  EXPECT_EQ(txio::detect_locale(body({S("25,5")})), true);
  EXPECT_EQ(txio::detect_locale(body({S("25.5")})), false);
  EXPECT_EQ(txio::detect_locale(body({S("1.000")})), std::nullopt);
  EXPECT_EQ(txio::detect_locale(body({S("1,000")})), std::nullopt);
  EXPECT_EQ(txio::detect_locale(body({json(25.5)})), std::nullopt);
  EXPECT_EQ(txio::detect_locale(body({S("1 234,5")})), true);
  EXPECT_EQ(txio::detect_locale(body({S("$1,234.50")})), false);
  EXPECT_EQ(txio::detect_locale(body({S("1.2345")})), false);
  EXPECT_EQ(txio::detect_locale(body({S("1.234.567,89")})), true);
  EXPECT_EQ(txio::detect_locale(body({S("25,5"), S("2,5"), S("2.5")})), true);
  EXPECT_EQ(txio::detect_locale(body({S("25,5"), S("2.5")})), std::nullopt);
}

TEST(TxioCsv, EncodingsSeparatorsAndQuotes) {
  using txio::detail::rows_from_csv;
  auto rows = rows_from_csv("\xEF\xBB\xBF" "Date,Ticker\n2026-01-05,THYAO\n");
  EXPECT_EQ(rows[0][0], "Date");
  // cp1254: ş (0xFE), ğ (0xF0), İ (0xDD).
  rows = rows_from_csv("Hisse;Not\nX;\xFE\xF0\xDD\n");
  EXPECT_EQ(rows[1][1], "şğİ");
  // 0x81 is no character of cp1254: Latin-1.
  rows = rows_from_csv("a,b\n\x81,\xE9\n");
  EXPECT_EQ(rows[1][0], "\u0081");
  EXPECT_EQ(rows[1][1], "é");
  auto sep = [](const std::string& text) { return rows_from_csv(text)[0].size(); };
  EXPECT_EQ(sep(std::string(10, ';') + std::string(10, ',')), 11u);  // comma wins the tie
  EXPECT_EQ(sep(std::string(11, ';') + std::string(10, ',')), 12u);
  EXPECT_EQ(sep("a\tb\tc"), 3u);
  EXPECT_EQ(sep("abc"), 1u);
  rows = rows_from_csv("a,\"b,\"\"c\"\"\nd\",e\r\n\nf,g");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "b,\"c\"\nd");
  EXPECT_EQ(rows[0][2], "e");
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rows[2][1], "g");
  EXPECT_THROW(rows_from_csv("a,b\rc,d\n"), std::exception);
}

TEST(TxioCsv, Unguard) {
  using txio::detail::unguard;
  EXPECT_EQ(unguard(S("'=SUM(A1)")), "=SUM(A1)");
  EXPECT_EQ(unguard(S("''x")), "'x");
  EXPECT_EQ(unguard(S("'+1")), "+1");
  EXPECT_EQ(unguard(S("'\tx")), "\tx");
  for (const json& same : {S("'abc"), S("'"), S("x'="), json(5)}) EXPECT_EQ(unguard(same), same);
}

class TxioTest : public testutil::DayTest {
 protected:
  void SetUp() override {
    DayTest::SetUp();
    txio::detail::forget_checked();
    txio::detail::set_lookup([](std::string_view, std::string_view) { return txio::detail::Lookup{false, "", "URLError"}; });
  }
  void TearDown() override {
    txio::detail::set_lookup(nullptr);
    txio::detail::set_before_write(nullptr);
    txio::detail::set_marker_hook(nullptr);
    txio::detail::set_slice(0);
    DayTest::TearDown();
  }
  json items(const std::string& csv, const std::string& name = "f.csv", const txio::Mapping& m = {}) {
    return txio::analyse(conn(), csv, name, m).items;
  }
  json entry(const std::string& csv) {
    json it = items(csv);
    EXPECT_EQ(it.size(), 1u) << it.dump();
    EXPECT_EQ(it[0]["status"], "ok") << it.dump();
    return it[0]["entry"];
  }
  std::string error(const std::string& csv) {
    json it = items(csv);
    EXPECT_EQ(it.size(), 1u);
    return it[0].value("error", "");
  }
  int64_t count(const char* table) { return conn().scalar(std::string("SELECT COUNT(*) FROM ") + table).get<int64_t>(); }
};

TEST_F(TxioTest, TableFindsHeaderColumnsAndExamples) {
  // Title lines above the header are dropped; rows are numbered from the header.
  auto t = txio::read_table("Report\nAccount 12\n İşlem Tarihi ,Hisse,Adet\n05.01.2025,THYAO,10\n", "x.csv");
  ASSERT_EQ(t.body.size(), 1u);
  EXPECT_EQ(t.body[0].line, 2);
  EXPECT_EQ(t.colmap, (std::vector<std::pair<std::string, int>>{{"date", 0}, {"ticker", 1}, {"quantity", 2}}));
  // A file without a header reads in the template's order.
  t = txio::read_table("2025-01-05,Buy,US,AAPL,1,100\n", "x.csv");
  EXPECT_EQ(t.body[0].line, 2);
  EXPECT_EQ(t.body[0].at(txio::TICKER), "AAPL");
  EXPECT_EQ(failure([] { txio::read_table("Date,Ticker\n", "x.csv"); }),
            "No transaction rows found (the file needs a header row and at least one row)");
  EXPECT_EQ(failure([] { txio::read_table("", "x.csv"); }), "The file is empty");
  EXPECT_EQ(failure([] { txio::read_table(std::string(txio::MAX_BYTES + 1, 'a'), "x.csv"); }), "File is larger than 10 MB");
  // A B/S column is offered as the Type column; a column with other words is not.
  try {
    txio::read_table("Date,Ticker,Quantity,B/S\n2025-01-05,AAPL,1,B\n2025-01-06,AAPL,1,S\n", "x.csv");
    ADD_FAILURE();
  } catch (const txio::NeedsColumns& e) {
    EXPECT_EQ(std::string(e.what()), "Vorn thinks “B/S” says which rows are buys and which are sales. Check it below and read the file.");
    EXPECT_EQ(e.columns[3].field.value_or(""), "type");
  }
  try {
    txio::read_table("Date,Ticker,Quantity,B/S\n2025-01-05,AAPL,1,B\n2025-01-06,AAPL,1,X\n", "x.csv");
    ADD_FAILURE();
  } catch (const txio::NeedsColumns& e) {
    EXPECT_FALSE(e.columns[3].field);
  }
  // A mapping gives the columns; a taken column and a bad index are ignored.
  txio::Mapping m{{{"date", 0}, {"ticker", 0}, {"amount", 7}, {"quantity", 2}, {"market", "US"}}};
  EXPECT_EQ(failure([&] { txio::read_table("a,b,c\n2025-01-05,AAPL,1\n", "x.csv", m); }),
            "Vorn did not recognize the Ticker column. Match the file's columns below.");
  m = txio::Mapping{{{"date", 0}, {"ticker", 1}, {"quantity", 2}, {"market", "US"}}};
  t = txio::read_table("a,b,c\n2025-01-05,AAPL,1\n", "x.csv", m);
  EXPECT_EQ(t.body[0].at(txio::MARKET), "US");
  // The template as downloaded holds only examples.
  EXPECT_EQ(failure([] { txio::read_table(txio::template_csv(), "t.csv"); }),
            "This file has only the template's example rows. Add your own rows under them (or delete the word "
            "“example” in their Note), then read the file again.");
  t = txio::read_table(txio::template_csv() + "2025-01-05,Buy,US,AAPL,1,100,,,,USD,,\n", "t.csv");
  EXPECT_EQ(t.body.size(), 1u);
  EXPECT_EQ(t.examples, 5);
}

// Real-world shapes to the entries they make.
TEST_F(TxioTest, CsvShapesToEntries) {
  struct Case {
    const char* what;
    std::string csv;
    json want;  // fields the first entry must hold
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Turkish headers, semicolons, decimal comma, day first",
            "Tarih;İşlem;Hisse;Adet;Fiyat;Komisyon;Para birimi\n05.03.2025;Alış;THYAO;1.000;265,40;2,50;TL\n",
            {{"type", "Buy"}, {"date", "2025-03-05"}, {"market", "TR"}, {"ticker", "THYAO"}, {"qty", 1000.0},
             {"price", 265.4}, {"fee", 2.5}}},
           {"English headers, month first by its own dates",
            "Date,Action,Symbol,Quantity,Price,Currency\n03/15/2025,Buy,AAPL,10,185.50,USD\n04/01/2025,Sell,AAPL,5,190,USD\n",
            {{"type", "Buy"}, {"date", "2025-03-15"}, {"market", "US"}, {"qty", 10.0}, {"price", 185.5}}},
           {"day first with slashes",
            "Date;Type;Ticker;Quantity;Price;Currency\n15/03/2025;Buy;AAPL;10;185,5;USD\n",
            {{"date", "2025-03-15"}, {"price", 185.5}}},
           {"byte order mark and a broker suffix",
            "\xEF\xBB\xBF" "Date,Type,Ticker,Quantity,Price\n2025-01-06,Buy,GARAN.E,3,100\n",
            {{"ticker", "GARAN"}, {"market", "TR"}}},
           {"Windows-1254 Turkish words",
            "Tarih;\xDD\xFElem;Kod;Adet;Fiyat;Piyasa\n06.01.2025;Al\xFD\xFE;ASELS;3;50;BIST\n",
            {{"type", "Buy"}, {"ticker", "ASELS"}}},
           {"a deposit to a Turkish-named account",
            "Tarih;İşlem;Kod;Tutar;Hesap\n06.01.2025;Para yatırma;TRY;1.500,00;Bankam\n",
            {{"acct", true}, {"type", "Deposit"}, {"account_type", "TRY_DEMAND"}, {"name", "Bankam"}, {"units", 1500.0}}},
           {"a dividend, Turkish withholding worked out",
            "Date,Type,Market,Ticker,Amount\n2023-05-10,Dividend,TR,THYAO,100.00\n",
            {{"type", "Dividend"}, {"gross", 100.0}, {"withholding", 10.0}}},
       }) {
    json it = items(c.csv);
    ASSERT_FALSE(it.empty()) << c.what;
    const json& e = it[0]["entry"];
    EXPECT_EQ(it[0]["status"], "ok") << c.what << ": " << it[0].dump();
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(e.value(k, json()), v) << c.what << " " << k << " in " << e.dump();
  }
}

TEST_F(TxioTest, RowRefusals) {
  struct Case {
    std::string row;
    const char* want;
  };
  const std::string head = "Date,Type,Market,Ticker,Quantity,Price,Fee,Amount,Withholding,Currency\n";
  for (const Case& c : std::initializer_list<Case>{
           {"2025-01-05,Buy,US,AAPL,-5,1,,,,", "The quantity must be more than zero"},
           {"2025-01-05,Buy,US,AAPL,5,abc,,,,", "Price: 'abc' is not a number"},
           {"2025-01-05,Deposit,,TRY,,,,(5,,", "Amount: '(5' is not a number"},
           {"2025-01-05,Buy,TR,THYAO,5,1,,,,EUR", "Currency EUR does not match market TR, whose prices are in TRY: check the row"},
           {"2025-01-05,Split,US,AAPL,1,,,,,", "Check the ratio: new shares per old share, such as 2 for a 100% bonus issue or 0.1 for a 1-for-10 reverse split"},
           {"2025-01-05,Fee,,,,,,2,,GBP", "Fee currency must be TRY, USD or EUR"},
           {"2025-01-05,Dividend,CR,BTC,,,,5,,", "Crypto does not pay dividends"},
           {"2025-01-05,Deposit,,XYZ bank,,,,5,,", "Asset 'XYZ bank' not recognized. Use the names from the entry form, for example 'TRY demand deposit', 'USD time deposit', 'BES', 'Broker cash account (TRY)' or 'Gold'"},
           {"2025-01-05,Buy,,ZZZQ,5,1,,,,", "Market missing: add a Market column (TR or US) or a Currency column"},
           {"2025-13-05,Buy,US,AAPL,5,1,,,,", "Date not understood (use YYYY-MM-DD or DD.MM.YYYY)"},
       }) {
    json it = items(head + c.row + "\n");
    EXPECT_EQ(it[0]["status"], "error") << c.row;
    EXPECT_EQ(it[0].value("error", ""), c.want) << c.row;
  }
}

TEST_F(TxioTest, HoldingsChecksOverTime) {
  const std::string head = "Date,Type,Market,Ticker,Quantity,Price\n";
  json it = items(head + "2025-01-06,Sell,US,AAPL,10,1\n2025-01-06,Buy,US,AAPL,10,1\n");
  EXPECT_EQ(it[0]["status"], "ok");  // a day's buys come first
  it = items(head + "2025-01-01,Buy,US,AAPL,10,1\n2025-01-02,Sell,US,AAPL,6,1\n2025-01-03,Sell,US,AAPL,6,1\n"
                    "2025-01-04,Sell,US,AAPL,4,1\n");
  EXPECT_EQ(it[1]["status"], "ok");
  EXPECT_EQ(it[2]["status"], "error");
  EXPECT_NE(it[2]["error"].get<std::string>().find("only 4 held"), std::string::npos) << it[2]["error"];
  EXPECT_EQ(it[3]["status"], "ok");
  it = items("Date,Type,Ticker,Amount\n2025-01-02,Deposit,TRY,100\n2025-01-03,Withdrawal,TRY,150\n");
  EXPECT_EQ(it[1]["status"], "error");
}

TEST_F(TxioTest, ReimportAddsNothingTwiceAndKeepsBackup) {
  const std::string csv =
      "Date,Type,Market,Ticker,Quantity,Price,Fee,Amount,Withholding,Currency,Note,Account\n"
      "2025-01-02,Deposit,Cash,TRY demand deposit,,,,5000,,TRY,,My bank\n"
      "2025-01-05,Buy,US,AAPL,10,185.50,1,,,USD,,\n"
      "2025-03-10,Sell,US,AAPL,5,172.30,1,,,USD,,\n"
      "2025-05-17,Dividend,US,AAPL,,,,1.25,0.19,USD,,\n"
      "2025-05-18,Fee,,,,,,3,,TRY,,\n"
      "2025-06-01,Transfer out,,TRY demand deposit,,,,1000,,TRY,,My bank\n"
      "2025-06-01,Transfer in,,TRY demand deposit,,,,1000,,TRY,,Other bank\n";
  json r = txio::commit(conn(), csv, "mine.csv", "mine.csv");
  EXPECT_EQ(r["imported"], 7);
  ASSERT_TRUE(r["backup"].is_string());
  EXPECT_TRUE(std::filesystem::exists(db::BACKUPS / r["backup"].get<std::string>()));
  EXPECT_EQ(count("trades"), 2);
  EXPECT_EQ(conn().scalar("SELECT qty FROM trades WHERE qty<0"), -5.0);
  EXPECT_EQ(conn().scalar("SELECT note FROM trades LIMIT 1"), "imported (mine.csv)");
  EXPECT_EQ(count("dividends"), 1);
  EXPECT_EQ(count("fees"), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx WHERE link IS NOT NULL"), 2);
  EXPECT_EQ(db::get_setting(conn(), "past_dividends_done").value_or(""), "after-import");

  json again = txio::analyse(conn(), csv, "mine.csv").items;
  for (const auto& it : again) EXPECT_EQ(it["status"], "duplicate") << it.dump();
  EXPECT_EQ(failure([&] { txio::commit(conn(), csv, "mine.csv", "mine.csv"); }),
            "Nothing to import: no valid new rows in this file");
  EXPECT_EQ(count("trades"), 2);
}

TEST_F(TxioTest, DuplicateCountsAndNearTrades) {
  conn().execute("INSERT INTO trades(market,date,ticker,qty,price,fee,income) VALUES('US','2025-01-05','AAPL',3,33.33,0,0)");
  conn().commit();
  json it = items("Date,Type,Market,Ticker,Quantity,Price\n2025-01-05,Buy,US,AAPL,3,33.333333\n"
                  "2025-01-05,Buy,US,AAPL,3,33.333333\n");
  EXPECT_EQ(it[0]["status"], "duplicate");
  EXPECT_EQ(it[1]["status"], "ok");
  it = items("Date,Type,Market,Ticker,Quantity,Price\n2025-01-05,Buy,US,AAPL,3,33.34\n");
  EXPECT_EQ(it[0]["status"], "ok");  // two quoted prices are two orders
}

TEST_F(TxioTest, FailedCommitLeavesLedgerAsItWas) {
  conn().execute("INSERT INTO trades(market,date,ticker,qty,price,fee,income) VALUES('US','2025-01-02','MSFT',1,10,0,0)");
  conn().commit();
  txio::detail::set_before_write([](size_t n) {
    if (n == 2) throw std::runtime_error("disk gone");
  });
  const std::string csv = "Date,Type,Market,Ticker,Quantity,Price,Amount,Account\n"
                          "2025-01-03,Deposit,Cash,USD demand deposit,,,100,New bank\n"
                          "2025-01-05,Buy,US,AAPL,1,10,,Fresh broker\n"
                          "2025-01-06,Buy,US,AAPL,1,10,,\n";
  EXPECT_EQ(failure([&] { txio::commit(conn(), csv, "x.csv", "x.csv"); }), "disk gone");
  EXPECT_EQ(count("trades"), 1);
  EXPECT_EQ(count("account_tx"), 0);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM balances WHERE label='New bank'"), 0);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM inv_accounts WHERE name='Fresh broker'"), 0);
  bool pre = false;
  for (const auto& f : db::list_backups()) pre = pre || f.find("pre-import") != std::string::npos;
  EXPECT_TRUE(pre);
}

// The copy is made while the rows are written: it must still hold the ledger
// from before the import, and a copy that fails must leave nothing written.
TEST_F(TxioTest, BackupHoldsTheLedgerBeforeTheImportAndItsFailureWritesNothing) {
  conn().execute("INSERT INTO trades(market,date,ticker,qty,price,fee,income) VALUES('US','2025-01-02','MSFT',1,10,0,0)");
  conn().commit();
  std::string csv = "Date,Type,Market,Ticker,Quantity,Price,Amount,Account\n"
                    "2025-01-03,Deposit,Cash,USD demand deposit,,,100,New bank\n";
  for (int i = 0; i < 300; ++i) csv += "2025-01-05,Buy,US,AAPL," + std::to_string(i + 1) + ",10,,Fresh broker\n";
  json r = txio::commit(conn(), csv, "x.csv", "x.csv");
  EXPECT_EQ(r["imported"], 301);
  auto [file, temp] = db::backup_file(r["backup"].get<std::string>());
  {
    db::Conn copy(file, db::Conn::Mode::ReadOnly);
    EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM trades"), 1);
    EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM account_tx"), 0);
    EXPECT_EQ(copy.scalar("SELECT COUNT(*) FROM inv_accounts WHERE name='Fresh broker'"), 0);
  }
  if (temp) db::remove_db(file);
  EXPECT_EQ(count("trades"), 301);

  // A file where the backups folder belongs: the copy cannot be made.
  std::filesystem::remove_all(db::BACKUPS);
  std::ofstream(db::BACKUPS) << "not a folder";
  const std::string more = "Date,Type,Market,Ticker,Quantity,Price,Amount,Account\n"
                           "2025-01-07,Deposit,Cash,USD demand deposit,,,50,Other bank\n"
                           "2025-01-08,Buy,US,MSFT,2,10,,\n";
  EXPECT_NE(failure([&] { txio::commit(conn(), more, "y.csv", "y.csv"); }), "");
  EXPECT_EQ(count("trades"), 301);
  EXPECT_EQ(count("account_tx"), 1);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM balances WHERE label='Other bank'"), 0);
  std::filesystem::remove(db::BACKUPS);
}

TEST_F(TxioTest, MarkerFailureStillAnswersCommitted) {
  txio::detail::set_marker_hook([] { throw std::runtime_error("settings locked"); });
  json r = txio::commit(conn(), "Date,Type,Market,Ticker,Quantity,Price\n2025-01-05,Buy,US,AAPL,1,10\n", "x.csv", "x.csv");
  EXPECT_EQ(r["imported"], 1);
  EXPECT_EQ(count("trades"), 1);
  auto log = db::read_file(errlog::path());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("settings locked"), std::string::npos);
}

TEST_F(TxioTest, LegsRelinkInSlices) {
  // More legs than one statement binds: relinked whole, nothing rolled back.
  txio::detail::set_slice(3);
  std::string csv = "Date,Type,Ticker,Amount,Account\n2025-01-01,Deposit,TRY,100000,A\n";
  for (int d = 2; d <= 9; ++d) {
    std::string day = "2025-01-0" + std::to_string(d);
    csv += day + ",Transfer out,TRY," + std::to_string(100 * d) + ",A\n";
    csv += day + ",Transfer in,TRY," + std::to_string(100 * d) + ",B\n";
  }
  csv += "2025-01-10,Transfer out,TRY,50,A\n";  // no other half
  json r = txio::commit(conn(), csv, "legs.csv", "legs.csv");
  EXPECT_EQ(r["imported"], 18);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx WHERE link IS NOT NULL"), 16);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM account_tx WHERE amount=-50 AND kind IS NULL"), 1);
}

TEST_F(TxioTest, PairLegsRules) {
  auto leg = [&](const char* label, const char* bucket, const char* cur, double amount, const char* kind) {
    auto id = conn().scalar("SELECT id FROM balances WHERE label=?", {label});
    if (id.is_null()) {
      conn().execute("INSERT INTO balances(bucket,label,amount,currency) VALUES(?,?,0,?)", {bucket, label, cur});
      id = conn().last_insert_rowid();
    }
    conn().execute("INSERT INTO account_tx(account_id,date,amount,kind,auto) VALUES(?,?,?,?,0)",
                   {id, "2025-01-02", amount, kind});
    return conn().last_insert_rowid();
  };
  std::vector<int64_t> ids = {leg("a", "TRY_DEMAND", "TRY", -1000, "transfer"), leg("b", "TRY_DEMAND", "TRY", 1004, "transfer"),
                              leg("a", "TRY_DEMAND", "TRY", -3500, "exchange"), leg("u", "USD_DEMAND", "USD", 100, "exchange"),
                              leg("a", "TRY_DEMAND", "TRY", -500, "transfer"), leg("b", "TRY_DEMAND", "TRY", 506, "transfer")};
  EXPECT_EQ(txio::pair_legs(conn(), ids), 2);
  EXPECT_DOUBLE_EQ(conn().scalar("SELECT rate FROM account_tx WHERE id=?", {ids[2]}).get<double>(), 100.0 / 3500);
  EXPECT_TRUE(conn().scalar("SELECT kind FROM account_tx WHERE id=?", {ids[4]}).is_null());
  EXPECT_EQ(txio::pair_legs(conn(), {}), 0);
}

// ---- Workbooks ---------------------------------------------------------------------

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, text] : parts) {
    char* copy = static_cast<char*>(std::malloc(text.size() ? text.size() : 1));
    std::memcpy(copy, text.data(), text.size());
    zip_source_t* s = zip_source_buffer(z, copy, text.size(), 1);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

const std::string WORKBOOK =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const std::string RELS =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";

TEST_F(TxioTest, WorkbookFromOurWriterReadsLikeTheCsv) {
  std::vector<std::vector<json>> rows = {
      {"2025-01-05", "Buy", "US", "AAPL", 10, 185.5, 1, nullptr, nullptr, "USD", "", ""},
      {"2025-02-05", "Sell", "US", "AAPL", 4, 190.25, 1, nullptr, nullptr, "USD", "first sale", ""},
      {"2025-03-01", "Deposit", "Cash", "TRY demand deposit", nullptr, nullptr, nullptr, 1500, nullptr, "TRY", "", "My bank"}};
  std::string book = exporter::xlsx({exporter::Sheet{"Transactions", exporter::TEMPLATE_HEADER, rows, {4, 5, 6, 7, 8}}});
  std::string csv = exporter::csv(exporter::TEMPLATE_HEADER, rows);
  json from_book = items(book, "book.xlsx"), from_csv = items(csv, "book.csv");
  ASSERT_EQ(from_book.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(from_book[i]["status"], "ok") << from_book[i].dump();
    EXPECT_EQ(from_book[i]["entry"], from_csv[i]["entry"]);
  }
}

TEST_F(TxioTest, WorkbookSavedByLibreOfficeReadsTheSame) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "soffice (LibreOffice) is not installed; the LibreOffice round trip is not checked";
  testutil::TempDir tmp;
  std::string csv = "Date,Type,Market,Ticker,Quantity,Price\n2025-01-05,Buy,US,AAPL,10,185.5\n";
  std::ofstream(tmp.path() / "in.csv") << csv;
  std::string cmd = "cd '" + tmp.path().string() + "' && HOME='" + tmp.path().string() +
                    "' soffice --headless --convert-to xlsx in.csv >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto book = db::read_file(tmp.path() / "in.xlsx");
  ASSERT_TRUE(book);
  json a = items(*book, "in.xlsx"), b = items(csv, "in.csv");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["entry"], b[0]["entry"]);
}

// A workbook laid out as LibreOffice Calc saves one: every package part,
// cells with explicit styles and types, days as serial numbers styled by a
// custom format in Calc's upper-case codes, empty cells left out, a formula
// with its value kept. Its strings are shared, or written inline with no
// shared-strings part and no workbook properties (so no 1904 flag).
std::string calc_book(bool inline_strings) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string rns = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::vector<std::string> strings;
  auto text = [&](const std::string& ref, const std::string& s) {
    if (inline_strings) return "<c r=\"" + ref + "\" s=\"0\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + s + "</t></is></c>";
    strings.push_back(s);
    return "<c r=\"" + ref + "\" s=\"0\" t=\"s\"><v>" + std::to_string(strings.size() - 1) + "</v></c>";
  };
  auto number = [](const std::string& ref, const std::string& v, int style = 2) {
    return "<c r=\"" + ref + "\" s=\"" + std::to_string(style) + "\" t=\"n\"><v>" + v + "</v></c>";
  };
  auto row = [](int r, const std::string& cells) {
    return "<row r=\"" + std::to_string(r) +
           R"(" customFormat="false" ht="12.8" hidden="false" customHeight="false" outlineLevel="0" collapsed="false">)" +
           cells + "</row>";
  };
  std::string head;
  const char* cols = "ABCDEFGHIJKL";
  for (size_t i = 0; i < 12; ++i) head += text(std::string(1, cols[i]) + "1", std::string(exporter::TEMPLATE_HEADER[i]));
  std::string rows = row(1, head);
  // 45662 is 2025-01-05 counted from 1899-12-30.
  rows += row(2, number("A2", "45662", 1) + text("B2", "Buy") + text("C2", "US") + text("D2", "AAPL") +
                     number("E2", "10") + number("F2", "185.5") + number("G2", "1") + text("J2", "USD"));
  rows += row(3, number("A3", "45693", 1) + text("B3", "Sell") + text("C3", "US") + text("D3", "AAPL") +
                     number("E3", "4") + number("F3", "190.25") + number("G3", "1") + text("J3", "USD") +
                     text("K3", "first sale"));
  rows += row(4, number("A4", "45717", 1) + text("B4", "Deposit") + text("C4", "Cash") +
                     text("D4", "TRY demand deposit") + R"(<c r="H4" s="2" t="n"><f>1000+500</f><v>1500</v></c>)" +
                     text("J4", "TRY") + text("L4", "My bank"));
  std::string sheet = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      "\n<worksheet " + ns + " " + rns +
                      R"(><sheetPr filterMode="false"><pageSetUpPr fitToPage="false"/></sheetPr><dimension ref="A1:L4"/>)"
                      R"(<sheetViews><sheetView showFormulas="false" showGridLines="true" tabSelected="true" zoomScale="100" workbookViewId="0"><selection pane="topLeft" activeCell="A1" sqref="A1"/></sheetView></sheetViews>)"
                      R"(<sheetFormatPr defaultColWidth="11.53515625" defaultRowHeight="12.8" zeroHeight="false" outlineLevelRow="0" outlineLevelCol="0"/>)"
                      R"(<cols><col collapsed="false" customWidth="false" hidden="false" outlineLevel="0" max="12" min="1" style="0" width="11.52"/></cols>)"
                      "<sheetData>" + rows + "</sheetData>" +
                      R"(<printOptions headings="false" gridLines="false" gridLinesSet="true" horizontalCentered="false" verticalCentered="false"/>)"
                      R"(<pageMargins left="0.7875" right="0.7875" top="1.05277777777778" bottom="1.05277777777778" header="0.7875" footer="0.7875"/></worksheet>)";
  std::string styles = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                       "\n<styleSheet " + ns +
                       R"(><numFmts count="2"><numFmt numFmtId="164" formatCode="General"/><numFmt numFmtId="165" formatCode="YYYY\-MM\-DD"/></numFmts>)"
                       R"(<fonts count="1"><font><sz val="10"/><name val="Arial"/><family val="2"/></font></fonts>)"
                       R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
                       R"(<borders count="1"><border diagonalUp="false" diagonalDown="false"><left/><right/><top/><bottom/><diagonal/></border></borders>)"
                       R"(<cellStyleXfs count="1"><xf numFmtId="164" fontId="0" fillId="0" borderId="0" applyFont="true" applyBorder="true" applyAlignment="true" applyProtection="true"/></cellStyleXfs>)"
                       R"(<cellXfs count="3"><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyFont="false" applyBorder="false" applyAlignment="false" applyProtection="false"/>)"
                       R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyFont="false" applyBorder="false" applyAlignment="false" applyProtection="false"/>)"
                       R"(<xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyFont="false" applyBorder="false" applyAlignment="false" applyProtection="false"/></cellXfs>)"
                       R"(<cellStyles count="1"><cellStyle name="Default" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
  std::string workbook = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                         "\n<workbook " + ns + " " + rns + R"(><fileVersion appName="Calc"/>)" +
                         (inline_strings ? "" : R"(<workbookPr backupFile="false" showObjects="all" date1904="false"/>)") +
                         R"(<workbookProtection/><bookViews><workbookView showHorizontalScroll="true" showVerticalScroll="true" showSheetTabs="true" xWindow="0" yWindow="0" windowWidth="16384" windowHeight="8192" tabRatio="500" firstSheet="0" activeTab="0"/></bookViews>)"
                         R"(<sheets><sheet name="Sheet1" sheetId="1" state="visible" r:id="rId2"/></sheets><calcPr iterateCount="100" refMode="A1" iterate="false" iterateDelta="0.001"/></workbook>)";
  std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                     "\n" R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
                     R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)" +
                     std::string(inline_strings ? "" : R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)") +
                     "</Relationships>";
  std::string types = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      "\n" R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                      R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
                      R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
                      R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)";
  std::string root_rels = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                          "\n" R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
                          R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
                          R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/></Relationships>)";
  std::vector<std::pair<std::string, std::string>> parts = {
      {"_rels/.rels", root_rels},
      {"docProps/app.xml", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                           "\n" R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Template></Template><TotalTime>0</TotalTime></Properties>)"},
      {"docProps/core.xml", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                            "\n" R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:language>en-US</dc:language><cp:revision>1</cp:revision></cp:coreProperties>)"},
      {"xl/_rels/workbook.xml.rels", rels},
      {"xl/workbook.xml", workbook},
      {"xl/styles.xml", styles},
      {"xl/worksheets/sheet1.xml", sheet}};
  if (!inline_strings) {
    std::string sst = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      "\n<sst " + ns + " count=\"" + std::to_string(strings.size()) + "\" uniqueCount=\"" +
                      std::to_string(strings.size()) + "\">";
    for (const auto& s : strings) sst += "<si><t xml:space=\"preserve\">" + s + "</t></si>";
    parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
  }
  parts.emplace_back("[Content_Types].xml", types);
  return zip_of(parts);
}

TEST_F(TxioTest, WorkbookLaidOutAsCalcSavesItReadsLikeOurs) {
  std::vector<std::vector<json>> rows = {
      {"2025-01-05", "Buy", "US", "AAPL", 10, 185.5, 1, nullptr, nullptr, "USD", "", ""},
      {"2025-02-05", "Sell", "US", "AAPL", 4, 190.25, 1, nullptr, nullptr, "USD", "first sale", ""},
      {"2025-03-01", "Deposit", "Cash", "TRY demand deposit", nullptr, nullptr, nullptr, 1500, nullptr, "TRY", "", "My bank"}};
  std::string ours = exporter::xlsx({exporter::Sheet{"Transactions", exporter::TEMPLATE_HEADER, rows, {4, 5, 6, 7, 8}}});
  json want = items(ours, "ours.xlsx");
  ASSERT_EQ(want.size(), 3u);
  for (bool inline_strings : {false, true}) {
    json got = items(calc_book(inline_strings), "calc.xlsx");
    ASSERT_EQ(got.size(), 3u) << inline_strings;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i]["status"], "ok") << inline_strings << " " << got[i].dump();
      EXPECT_EQ(got[i]["entry"], want[i]["entry"]) << inline_strings;
    }
  }
}

TEST_F(TxioTest, WorkbookGuards) {
  const std::string sheet_head =
      R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  // An entity that names a file outside is refused, never resolved.
  std::string xxe = R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>)"
                    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                    R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&e;</t></is></c></row></sheetData></worksheet>)";
  std::string bad = zip_of({{"xl/workbook.xml", WORKBOOK}, {"xl/_rels/workbook.xml.rels", RELS}, {"xl/worksheets/sheet1.xml", xxe}});
  EXPECT_EQ(failure([&] { txio::read_table(bad, "x.xlsx"); }),
            "Could not read the file (DTDForbidden). Use a .csv or .xlsx file.");
  // A part that inflates past the limit while its directory claims little.
  std::string big(txio::MAX_UNPACKED + 1024, ' ');
  std::string bomb = zip_of({{"xl/workbook.xml", WORKBOOK}, {"xl/_rels/workbook.xml.rels", RELS}, {"xl/worksheets/sheet1.xml", sheet_head + big}});
  big.clear();
  big.shrink_to_fit();
  const std::string too_big =
      "This Excel file unpacks to more than 100 MB, far more than a list of transactions; it was not read.";
  EXPECT_EQ(failure([&] { txio::read_table(bomb, "x.xlsx"); }), too_big);
  // Make the directory lie: every declared size of the large part becomes 100.
  std::string lying = bomb;
  auto patch = [&](size_t at, uint32_t v) { std::memcpy(lying.data() + at, &v, 4); };
  for (size_t p = 0; (p = lying.find("PK\x01\x02", p)) != std::string::npos; p += 4)
    if (lying.compare(p + 46, 24, "xl/worksheets/sheet1.xml") == 0) patch(p + 24, 100);
  for (size_t p = 0; (p = lying.find("PK\x03\x04", p)) != std::string::npos; p += 4)
    if (lying.compare(p + 30, 24, "xl/worksheets/sheet1.xml") == 0) patch(p + 22, 100);
  EXPECT_EQ(failure([&] { txio::read_table(lying, "x.xlsx"); }), too_big);
  // Damaged bytes are refused with the kind of their failure.
  EXPECT_EQ(failure([] { txio::read_table("PK\x03\x04garbage", "x.csv"); }),
            "Could not read the file (BadZipFile). Use a .csv or .xlsx file.");
}

TEST_F(TxioTest, WorkbookRowLimitAndFirstSheet) {
  numfmt::use("en");
  const std::string head =
      R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  std::string rows = R"(<row r="1"><c t="inlineStr"><is><t>Date</t></is></c><c t="inlineStr"><is><t>Ticker</t></is></c><c t="inlineStr"><is><t>Quantity</t></is></c></row>)";
  rows += R"(<row r="100000"><c t="inlineStr"><is><t>2025-01-05</t></is></c><c t="inlineStr"><is><t>AAPL</t></is></c><c><v>1</v></c></row>)";
  std::string ok = zip_of({{"xl/workbook.xml", WORKBOOK}, {"xl/_rels/workbook.xml.rels", RELS},
                           {"xl/worksheets/sheet1.xml", head + rows + "</sheetData></worksheet>"}});
  EXPECT_EQ(txio::read_table(ok, "x.xlsx").body.size(), 1u);
  std::string more = head + rows + R"(<row r="100001"><c><v>1</v></c></row></sheetData></worksheet>)";
  std::string over = zip_of({{"xl/workbook.xml", WORKBOOK}, {"xl/_rels/workbook.xml.rels", RELS}, {"xl/worksheets/sheet1.xml", more}});
  EXPECT_EQ(failure([&] { txio::read_table(over, "x.xlsx"); }),
            "This file has more than 100,000 rows. Split it into smaller files and import them one by one.");
}

}  // namespace

// ---- Routes ---------------------------------------------------------------------------


namespace {

class TxioRoutes : public acctroutes::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    txio::detail::forget_checked();
    txio::detail::set_lookup([](std::string_view, std::string_view) { return txio::detail::Lookup{false, "", "URLError"}; });
  }
  void TearDown() override {
    txio::detail::set_lookup(nullptr);
    RoutesTest::TearDown();
  }
};

TEST_F(TxioRoutes, TemplatePreviewAndCommit) {
  auto tpl = req("GET", "/api/tx-template");
  EXPECT_EQ(tpl.status, 200);
  EXPECT_NE(tpl.head.find("vorn-transactions-template.csv"), std::string::npos);
  EXPECT_EQ(tpl.body.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(req("GET", "/api/tx-template?format=xls").body, tpl.body);
  auto book = req("GET", "/api/tx-template?format=xlsx");
  EXPECT_EQ(book.body.substr(0, 2), "PK");

  const std::string csv = "Date,Type,Market,Ticker,Quantity,Price,Account\n"
                          "2026-01-05,Buy,US,AAPL,10,150,New broker\n"
                          "2026-01-06,Sell,US,AAPL,50,150,New broker\n";
  auto p = json::parse(req("POST", "/api/tx-import/preview?name=t.csv", csv).body);
  EXPECT_EQ(p["total"], 2);
  EXPECT_EQ(p["ok"], 1);
  EXPECT_EQ(p["problems"].size(), 1u);
  EXPECT_EQ(p["new_accounts"], json::array({"New broker"}));
  EXPECT_TRUE(p["accounts"].is_array());
  EXPECT_EQ(p["unchecked"], json::array({"AAPL"}));

  // Unknown headings: the preview asks, the commit refuses.
  const std::string odd = "When,Paper,Units,Each\n2026-01-05,AAPL,1,10\n";
  auto ask = json::parse(req("POST", "/api/tx-import/preview?name=o.csv", odd).body);
  EXPECT_EQ(ask["needs_columns"], true);
  EXPECT_EQ(ask["file_columns"].size(), 4u);
  auto r = req("POST", "/api/tx-import/commit?name=o.csv", odd);
  EXPECT_EQ(r.status, 400);
  // The matching travels as JSON; text that is no JSON is refused.
  auto mapped = json::parse(
      req("POST", "/api/tx-import/preview?name=o.csv&map=%7B%22date%22%3A0%2C%22ticker%22%3A1%2C%22quantity%22%3A2%2C%22price%22%3A3%2C%22market%22%3A%22%20US%20%22%7D", odd).body);
  EXPECT_EQ(mapped["ok"], 1) << mapped.dump();
  auto bad = req("POST", "/api/tx-import/preview?name=o.csv&map=%7B", odd);
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("The column matching could not be read. Try again."), std::string::npos);

  auto c = json::parse(req("POST", "/api/tx-import/commit?name=t.csv", csv).body);
  EXPECT_EQ(c["imported"], 1);
  EXPECT_EQ(c["errors"], 1);
  EXPECT_TRUE(c["backup"].is_string());
  EXPECT_EQ(count("trades"), 1);
  EXPECT_EQ(scalar("SELECT note FROM trades"), "imported (t.csv)");
  auto again = req("POST", "/api/tx-import/commit?name=t.csv", csv);
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("Nothing to import"), std::string::npos);
}

}  // namespace
