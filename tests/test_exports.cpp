// Whole-database export and restore, and the CSV and workbook files.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "core/db_disk.hpp"
#include "core/lifecycle.hpp"
#include "exports/exporter.hpp"
#include "testutil.hpp"

namespace {

using exporter::json;
namespace fs = std::filesystem;

// Every data folder gets its own temporary folder too, so leftovers show.
class ExportTest : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    tmpdir_ = tmp_.path() / "tmp";
    fs::create_directories(tmpdir_);
    env_.set("TMPDIR", tmpdir_.string());
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('US','2024-01-15','AAPL',10,185.5,1)");
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR','2024-02-01','THYAO',100,265.4)");
    db::set_setting(conn(), "theme", "\"dark\"");
    db::set_setting(conn(), "server_token", "secret-token-of-this-install");
    db::set_setting(conn(), "sync_after", "12");
    conn().commit();
    // Runs the repairs of preparation over the rows, as the next start would.
    conn_.reset();
    db::reset();
    conn_ = std::make_unique<db::Conn>(db::connect());
  }
  void TearDown() override {
    conn_.reset();
    ConnTest::TearDown();
  }

  // Rows of every table of the file at `p` as text, table by table.
  static std::map<std::string, std::string> tables(const fs::path& p) {
    db::Conn c(p, db::Conn::Mode::ReadOnly);
    std::map<std::string, std::string> out;
    for (const auto& t : c.all("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
      std::string name = t.str("name");
      std::string dump;
      for (const auto& r : c.all("SELECT * FROM " + db::ident(name) + " ORDER BY rowid")) dump += r.object().dump() + "\n";
      out[name] = dump;
    }
    return out;
  }
  fs::path save(const std::string& bytes, const std::string& name) {
    fs::path p = tmp_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string xz(const std::string& plain) {
    std::string out(lzma_stream_buffer_bound(plain.size()), '\0');
    size_t pos = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_SHA256, nullptr, reinterpret_cast<const uint8_t*>(plain.data()),
                                      plain.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
  }
  size_t leftovers() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmpdir_), fs::directory_iterator()));
  }
  std::string refusal(const std::string& raw) {
    try {
      exporter::restore_bytes(raw);
    } catch (const exporter::ExportError& e) {
      return e.what();
    }
    return "(accepted)";
  }

  testutil::EnvGuard env_;
  fs::path tmpdir_;
};

TEST_F(ExportTest, ExportLeavesOutIdentityAndSyncStateAndNoTemporaryFile) {
  std::string bytes = exporter::database_bytes();
  ASSERT_EQ(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(bytes.find("secret-token-of-this-install"), std::string::npos);
  fs::path p = save(bytes, "out.db");
  db::Conn c(p, db::Conn::Mode::ReadOnly);
  EXPECT_FALSE(c.one("SELECT 1 FROM settings WHERE key='server_token' OR key LIKE 'sync^_%' ESCAPE '^'"));
  EXPECT_FALSE(c.one("SELECT 1 FROM sqlite_master WHERE type='trigger' AND name LIKE 'sync^_%' ESCAPE '^'"));
  EXPECT_EQ(c.scalar("SELECT value FROM settings WHERE key='theme'"), "\"dark\"");
  EXPECT_EQ(c.scalar("PRAGMA user_version"), db::DB_VERSION);
  EXPECT_EQ(leftovers(), 0u) << "the copy and its -wal/-shm are gone";
}

TEST_F(ExportTest, AFailedExportLeavesNoTemporaryFile) {
  fs::path saved = db::DB_PATH;
  db::DB_PATH = tmp_.path() / "missing" / "tesk.db";
  EXPECT_THROW(exporter::database_bytes(), db::Error);
  db::DB_PATH = saved;
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(ExportTest, ExportRestoreExportGivesTheSameTables) {
  fs::path first = save(exporter::database_bytes(), "first.db");
  json r = exporter::restore_bytes(*db::read_file(first));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["entries"], 2);
  ASSERT_TRUE(r["backup"].is_string());
  EXPECT_NE(r["backup"].get<std::string>().find("pre-restore"), std::string::npos);
  fs::path second = save(exporter::database_bytes(), "second.db");
  auto a = tables(first), b = tables(second);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, rows] : a) EXPECT_EQ(rows, b[name]) << name;
  EXPECT_EQ(leftovers(), 0u) << "upload file and working copy are gone";
}

TEST_F(ExportTest, RestoreKeepsThisInstallsIdentity) {
  db::set_setting(conn(), "guest_key", "mine");
  conn().commit();
  fs::path f = save(exporter::database_bytes(), "f.db");
  {
    db::Conn c(f);
    c.execute("INSERT OR REPLACE INTO settings VALUES('server_token','someone-else')");
    c.execute("INSERT OR REPLACE INTO settings VALUES('guest_key','theirs')");
    c.execute("INSERT OR REPLACE INTO settings VALUES('guest_mode','true')");
    c.commit();
  }
  db::set_setting(conn(), "server_token", "secret-token-of-this-install");
  conn().execute("DELETE FROM settings WHERE key='guest_mode'");
  conn().commit();
  exporter::restore_bytes(*db::read_file(f));
  db::Conn live = db::connect();
  EXPECT_EQ(db::get_setting(live, "server_token"), "secret-token-of-this-install");
  EXPECT_EQ(db::get_setting(live, "guest_key"), "mine");
  EXPECT_EQ(db::get_setting(live, "guest_mode"), std::nullopt);
}

TEST_F(ExportTest, RestoreOfAnotherPageSize) {
  fs::path f = save(exporter::database_bytes(), "f.db");
  {
    db::Conn c(f);
    c.execute("PRAGMA page_size=16384");
    c.execute("VACUUM");
    ASSERT_EQ(c.scalar("PRAGMA page_size"), 16384);
  }
  int64_t live_page = conn().scalar("PRAGMA page_size").get<int64_t>();
  ASSERT_NE(live_page, 16384);
  conn_.reset();
  json r = exporter::restore_bytes(*db::read_file(f));
  EXPECT_EQ(r["entries"], 2);
  db::Conn live = db::connect();
  EXPECT_EQ(live.scalar("PRAGMA page_size"), live_page);
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM trades"), 2);
}

TEST_F(ExportTest, TriggersAndViewsOfTheFileNeverRun) {
  fs::path f = save(exporter::database_bytes(), "f.db");
  {
    db::Conn c(f);
    // Would fire when the restore writes this install's identity keys.
    c.executescript(
        "CREATE TRIGGER evil AFTER INSERT ON settings BEGIN "
        "INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-01','EVIL',1,1); END;\n"
        "CREATE TRIGGER \"odd\"\"name\" AFTER DELETE ON settings BEGIN DELETE FROM trades; END;\n"
        "CREATE VIEW peek AS SELECT * FROM settings;\n");
  }
  exporter::restore_bytes(*db::read_file(f));
  db::Conn live = db::connect();
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM trades WHERE ticker='EVIL'"), 0);
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM trades"), 2);
  EXPECT_FALSE(live.one("SELECT 1 FROM sqlite_master WHERE name IN ('evil','odd\"name','peek')"));
}

TEST_F(ExportTest, RefusedFilesChangeNothing) {
  std::string good = exporter::database_bytes();
  std::string other;
  {
    fs::path p = tmp_.path() / "other.db";
    db::Conn c(p);
    c.execute("CREATE TABLE notes(x)");
    c.commit();
    c.close();
    other = *db::read_file(p);
  }
  std::string newer;
  {
    fs::path p = save(good, "newer.db");
    db::Conn c(p);
    c.execute("PRAGMA user_version=3");
    c.close();
    newer = *db::read_file(p);
  }
  // A file the program itself made, with one value of the wrong kind.
  auto spoiled = [&](const std::string& sql, const std::string& name) {
    fs::path p = save(good, name);
    db::Conn c(p);
    c.execute(sql);
    c.commit();
    c.close();
    return *db::read_file(p);
  };
  std::string text_qty = spoiled("UPDATE trades SET qty='ten' WHERE ticker='AAPL'", "qty.db");
  std::string blob_price = spoiled("UPDATE trades SET price=x'00ff' WHERE ticker='THYAO'", "price.db");
  std::string text_balance = spoiled("INSERT INTO balances(bucket, amount) VALUES('cash', 'lots')", "bal.db");
  auto wrong_kind = [](const std::string& table, const std::string& column) {
    return "This file holds something other than a number in the column " + column + " of the table " + table +
           ", so it was not restored";
  };
  std::string packed = xz(good);
  const std::string not_ours =
      "This file is not a Vorn export or backup (choose the .db file made by Export everything)";
  struct Case {
    const char* what;
    std::string raw;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"empty", "", not_ours},
           {"csv", "\xEF\xBB\xBF" "Date,Type\n", not_ours},
           {"xz of text", xz("hello"), not_ours},
           {"cut xz", packed.substr(0, packed.size() / 2), "This backup file is damaged and could not be unpacked"},
           {"broken xz", std::string("\xFD" "7zXZ\0", 6) + "garbage", "This backup file is damaged and could not be unpacked"},
           {"another program's", other, "This file is not a Vorn export or backup"},
           {"newer", newer, db::newer_message(3)},
           {"header only", std::string("SQLite format 3\0", 16) + std::string(100, 'x'),
            "This file is damaged or is not a Vorn export or backup"},
           {"text in a quantity", text_qty, wrong_kind("trades", "qty")},
           {"bytes in a price", blob_price, wrong_kind("trades", "price")},
           {"text in a balance", text_balance, wrong_kind("balances", "amount")}}) {
    EXPECT_EQ(refusal(c.raw), c.want) << c.what;
  }
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM trades"), 2);
  EXPECT_TRUE(db::list_backups().empty()) << "a refused file takes no backup";
  EXPECT_EQ(leftovers(), 0u);
}

// The check after replacing fails: the earlier data comes back when there was
// some, and the message never claims so when there was none.
TEST_F(ExportTest, FailedCheckAfterReplacing) {
  fs::path f = save(exporter::database_bytes(), "f.db");
  {
    db::Conn c(f);
    c.execute("DELETE FROM trades WHERE market='TR'");
    c.commit();
  }
  struct Reset {
    ~Reset() { exporter::detail::set_after_replace(nullptr); }
  } reset;
  exporter::detail::set_after_replace([] {
    db::Conn live(db::DB_PATH);
    live.execute("PRAGMA user_version=" + std::to_string(db::DB_VERSION + 1));
  });
  conn_.reset();
  EXPECT_EQ(refusal(*db::read_file(f)),
            "The restored data did not pass its check, so your previous data was put back");
  {
    db::Conn live(db::DB_PATH, db::Conn::Mode::ReadOnly);
    EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM trades"), 2) << "the data as it was before";
  }
  ASSERT_EQ(db::list_backups().size(), 1u) << "the backup taken before stays";

  db::reset();
  db::remove_db(db::DB_PATH);
  EXPECT_EQ(refusal(*db::read_file(f)),
            "The restored data did not pass its check, and there was no earlier data to put back");
  EXPECT_EQ(db::list_backups().size(), 1u) << "nothing to back up";
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(ExportTest, PackedExportRestoresAndTrailingBytesAreIgnored) {
  std::string packed = xz(exporter::database_bytes()) + "trailing";
  json r = exporter::restore_bytes(packed);
  EXPECT_EQ(r["entries"], 2);
}

// A stream whose own index says it is too large is refused before a byte is
// written; one that does not say so (bytes after it) stops at the cap.
TEST_F(ExportTest, UnpackingStopsAtTheCap) {
  std::string big = xz(std::string(5000, 'a'));
  fs::path out = tmp_.path() / "out.db";
  struct Case {
    std::string raw;
    uintmax_t most;
  };
  for (const Case& c : {Case{big, 0}, Case{big + "trailing", 4096}}) {
    std::ofstream(out).close();
    try {
      exporter::detail::unpack_xz(c.raw, out.string(), 4096);
      ADD_FAILURE() << "over the cap was accepted";
    } catch (const exporter::ExportError& e) {
      EXPECT_NE(std::string(e.what()).find("2 GB"), std::string::npos) << e.what();
    }
    EXPECT_LE(fs::file_size(out), c.most) << c.raw.size();
    exporter::detail::unpack_xz(c.raw, out.string(), 5000);  // exactly at the cap is fine
    EXPECT_EQ(fs::file_size(out), 5000u);
  }
}

// An otherwise good export whose header carries stray bits in its text
// encoding field: restored with the live file's field, so backups, restores
// and erasing go on working.
TEST_F(ExportTest, TheTextEncodingFieldOfARestoreIsTheLiveFiles) {
  std::string good = exporter::database_bytes();
  for (uint32_t field : {4u, 284u}) {
    std::string raw = good;
    raw[56] = char(field >> 24);
    raw[57] = char(field >> 16);
    raw[58] = char(field >> 8);
    raw[59] = char(field);
    conn_.reset();
    json r = exporter::restore_bytes(raw);
    EXPECT_EQ(r["entries"], 2) << field;
    EXPECT_EQ(db::encoding_field(db::DB_PATH), 1u) << field;
    EXPECT_TRUE(db::backup("manual")) << field;
    EXPECT_EQ(exporter::restore_bytes(good)["entries"], 2) << field;
    conn_ = std::make_unique<db::Conn>(db::connect());
  }
  // Text kept as UTF-16 would come out garbled: refused.
  std::string utf16 = good;
  utf16[59] = 2;
  conn_.reset();
  EXPECT_NE(refusal(utf16), "(accepted)");
  EXPECT_EQ(db::encoding_field(db::DB_PATH), 1u);
}

TEST_F(ExportTest, RestoreOfALocalBackupByListedNameOnly) {
  std::optional<std::string> name = db::backup("manual");
  ASSERT_TRUE(name);
  conn().execute("DELETE FROM trades");
  conn().commit();
  conn_.reset();
  for (const char* bad : {"../tesk.db", "tesk.db", "vorn-x.db"}) {
    try {
      exporter::restore_backup(bad);
      ADD_FAILURE() << bad;
    } catch (const exporter::ExportError& e) {
      EXPECT_STREQ(e.what(), "Unknown backup");
    }
  }
  json r = exporter::restore_backup(*name);
  EXPECT_EQ(r["entries"], 2);
  db::Conn live = db::connect();
  EXPECT_EQ(live.scalar("SELECT COUNT(*) FROM trades"), 2);
  EXPECT_TRUE(fs::exists(db::BACKUPS / *name)) << "the backup itself stays";
  EXPECT_EQ(leftovers(), 0u) << "the unpacked copy is gone";
}

TEST_F(ExportTest, SecondRestoreWhileOneHoldsTheProgramIsBusy) {
  std::string good = exporter::database_bytes();
  lifecycle::exclusive hold;
  try {
    exporter::restore_bytes(good);
    FAIL();
  } catch (const lifecycle::Busy& e) {
    EXPECT_STREQ(e.what(), "A restore is already in progress");
  }
}

// ---- CSV ---------------------------------------------------------------------------

TEST(ExportNumbers, PlainNumberText) {
  struct Case {
    json x;
    double scale;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{10, 1, "10.00"},
                                         {0, 1, "0.00"},
                                         {185.5, 1, "185.50"},
                                         {1.234, 1, "1.2340"},
                                         {1.2345, 1, "1.2345"},
                                         {0.1, 1, "0.10"},
                                         {0.05, 1, "0.05"},
                                         {0.09999999, 1, "0.09999999"},
                                         {0.000123456789, 1, "0.00012345679"},
                                         {1234.56789123, 1, "1234.56789123"},
                                         {1.000000004, 1, "1.00"},
                                         {-2.5, 1, "-2.50"},
                                         {-0.0, 1, "-0.00"},
                                         {1e-15, 1, "0.000000000000001"},
                                         {1e-25, 1, "0.00"},
                                         {1e20, 1, "100000000000000000000.00"},
                                         {0.985, 100, "98.50"},
                                         {"12.5", 1, "12.50"},
                                         {nullptr, 1, ""}}) {
    EXPECT_EQ(exporter::n(c.x, c.scale), c.want) << c.x.dump();
  }
  EXPECT_THROW(exporter::n("abc"), std::invalid_argument);
}

TEST(ExportNumbers, NumberCells) {
  struct Case {
    double v;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{1500, "1500"},
                                         {12.0, "12"},
                                         {0, "0"},
                                         {-0.0, "-0"},
                                         {1234.5, "1234.5"},
                                         {0.0001, "0.0001"},
                                         {1.0 / 3, "0.3333333333333333"},
                                         {1e15, "1000000000000000.0"},
                                         {2e15, "2000000000000000.0"},
                                         {1e-5, "1e-05"},
                                         {1e16, "1e+16"},
                                         {123456789012345678.0, "1.2345678901234568e+17"}}) {
    EXPECT_EQ(exporter::detail::num(c.v), c.want) << c.v;
  }
}

TEST(ExportCsv, ShapesAndGuards) {
  std::vector<std::vector<json>> rows = {
      {"=SUM(A1)", "+90 555", "@me", "'quoted", "-12.50", -12.5, 0.5, "12.50", "1.5", "2024-01-02", "1.2.3"},
      {"a,b", "a;b", "say \"hi\"", "", nullptr, 1e-5, "x=1", "\tx", 1500, "1e-05", "line\nbreak"}};
  std::vector<std::string> header = {"h1", "h;2", "h3", "h4", "h5", "h6", "h7", "h8", "h9", "h10", "h11"};
  std::string point = exporter::csv(header, rows, false);
  std::string comma = exporter::csv(header, rows, true);
  EXPECT_EQ(point,
            "\xEF\xBB\xBF" "h1,h;2,h3,h4,h5,h6,h7,h8,h9,h10,h11\n"
            "'=SUM(A1),'+90 555,'@me,''quoted,'-12.50,-12.5,0.5,12.50,1.5,2024-01-02,1.2.3\n"
            "\"a,b\",a;b,\"say \"\"hi\"\"\",,,1e-05,x=1,'\tx,1500,1e-05,\"line\nbreak\"\n");
  EXPECT_EQ(comma,
            "\xEF\xBB\xBF" "h1;\"h;2\";h3;h4;h5;h6;h7;h8;h9;h10;h11\n"
            "'=SUM(A1);'+90 555;'@me;''quoted;'-12.50;-12,5;0,5;12,50;1,5;2024-01-02;1.2.3\n"
            "a,b;\"a;b\";\"say \"\"hi\"\"\";;;1e-05;x=1;'\tx;1500;1e-05;\"line\nbreak\"\n");
  EXPECT_EQ(exporter::csv({"A"}, {}, true), "\xEF\xBB\xBF" "A\n");
}

TEST_F(ExportTest, CommaShapeUnlessTheNumberFormatIsEnglish) {
  struct Case {
    std::optional<std::string> stored;
    bool comma;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, true}, {"\"tr\"", true}, {"\"en\"", false},
                                         {"en", true}, {"", true}, {"\"de\"", true}}) {
    conn().execute("DELETE FROM settings WHERE key='number_format'");
    if (c.stored) db::set_setting(conn(), "number_format", *c.stored);
    EXPECT_EQ(exporter::comma_csv(conn()), c.comma) << c.stored.value_or("(none)");
  }
}

TEST_F(ExportTest, LedgerRowsInTheTemplate) {
  conn().execute("DELETE FROM trades");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('TR','2024-03-01','THYAO',-5,270,0)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR','2024-03-01','THYAO',10,250)");
  conn().execute("INSERT INTO corporate_actions(market, date, ticker, ratio) VALUES('TR','2024-03-01','THYAO',2)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price, fee) VALUES('XX','2024-04-01','ODD',1,1,0)");
  conn().commit();
  EXPECT_THROW(exporter::transaction_rows(conn()), std::runtime_error) << "unknown market fails the export";
  conn().execute("DELETE FROM trades WHERE market='XX'");
  conn().commit();
  auto rows = exporter::transaction_rows(conn());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "Split");
  EXPECT_EQ(rows[0][4], "2.00");
  EXPECT_EQ(rows[1][1], "Buy");
  EXPECT_EQ(rows[1][6], "0.00") << "a buy without a fee has Fee 0.00";
  EXPECT_EQ(rows[2][1], "Sell");
  EXPECT_EQ(rows[2][4], "5.00");
  EXPECT_EQ(rows[2][9], "TRY");
}

// ---- Real spreadsheet reader ---------------------------------------------------------

// The first sheet of each file as CSV through LibreOffice, in one run.
std::vector<std::optional<std::string>> read_back(const std::vector<fs::path>& files, const fs::path& dir) {
  std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                    "' soffice --headless --convert-to csv --outdir out";
  for (const auto& f : files) cmd += " '" + f.string() + "'";
  cmd += " >/dev/null 2>&1";
  std::vector<std::optional<std::string>> out;
  if (std::system(cmd.c_str()) != 0) return std::vector<std::optional<std::string>>(files.size());
  for (const auto& f : files) {
    fs::path p = dir / "out" / fs::path(f).filename().replace_extension(".csv");
    out.push_back(db::read_file(p));
  }
  return out;
}

bool have_office() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

TEST_F(ExportTest, WorkbookAndCsvOpenInASpreadsheet) {
  if (!have_office()) GTEST_SKIP() << "soffice is not installed";
  exporter::Sheet s{"Data", {"Date", "Note", "Amount", "date"},
                    {{"2024-01-02", "=1+1", "50000.00", "2024-01-02"},
                     {"2024-02-30", "+x", "", "x"},
                     {"2024-02-29", "", 12.5, ""}},
                    {2}};
  fs::path in = tmp_.path() / "in";
  fs::create_directories(in);
  fs::path book = in / "book.xlsx", tpl = in / "template.xlsx", csv = in / "plain.csv";
  std::ofstream(book, std::ios::binary) << exporter::xlsx({s});
  std::ofstream(tpl, std::ios::binary) << exporter::template_xlsx();
  std::ofstream(csv, std::ios::binary) << exporter::csv({"A", "B"}, {{"=cmd", 1.5}, {"a,b", "x"}});
  auto got = read_back({book, tpl, csv}, tmp_.path());
  ASSERT_TRUE(got[0] && got[1] && got[2]);
  // A real date shown in its format, a formula kept as text, numbers as numbers.
  EXPECT_EQ(*got[0], "Date,Note,Amount,date\n2024-01-02,=1+1,50000,2024-01-02\n2024-02-30,+x,,x\n2024-02-29,,12.5,\n");
  EXPECT_EQ(*got[1], "Date,Type,Market,Ticker,Quantity,Price,Fee,Amount,Withholding,Currency,Note,Account\n");
  std::string back = *got[2];
  if (back.rfind("\xEF\xBB\xBF", 0) == 0) back.erase(0, 3);
  EXPECT_EQ(back, "A,B\n'=cmd,1.5\n\"a,b\",x\n");
}

}  // namespace
