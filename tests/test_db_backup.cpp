#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/db.hpp"
#include "testutil.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using db::json;
using testutil::DataTest;

// 2025-03-01 09:15:00 local time.
const db::LocalTime T0 = local_days{year{2025} / 3 / 1} + hours{9} + minutes{15};
const std::string S0 = "20250301-091500";

// A backup name's stamp for local time `t`.
std::string stamp_at(db::LocalTime t) {
  auto d = floor<days>(t);
  year_month_day ymd{d};
  hh_mm_ss<seconds> hms{t - d};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return buf;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

std::set<std::string> listed() {
  auto v = db::list_backups();
  return {v.begin(), v.end()};
}

// Every row of every user table, as text, for comparing two files.
std::string contents(const fs::path& p) {
  db::Conn c(p, db::Conn::Mode::ReadOnly);
  std::string out = "v" + c.scalar("PRAGMA user_version").dump() + "\n";
  for (const auto& t : c.all("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    out += t.str("name") + ":";
    // Table names come from the file's own schema, not from outside input.
    for (const auto& r : c.all("SELECT * FROM \"" + t.str("name") + "\" ORDER BY 1")) out += r.object().dump() + ";";
    out += "\n";
  }
  return out;
}

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

class Backups : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    const char* t = std::getenv("TMPDIR");
    saved_tmp_ = t ? std::optional<std::string>(t) : std::nullopt;
    fs::create_directories(tmp_.path() / "tmp");
    setenv("TMPDIR", (tmp_.path() / "tmp").c_str(), 1);
    db::detail::set_backup_clock(T0);
  }
  void TearDown() override {
    db::detail::set_backup_clock(std::nullopt);
    if (saved_tmp_) setenv("TMPDIR", saved_tmp_->c_str(), 1);
    else unsetenv("TMPDIR");
    DataTest::TearDown();
  }

  // The person's file with a few rows of data and ordinary settings.
  void make_live() {
    db::Conn c = db::connect();
    c.executescript(
        "CREATE INDEX trades_sym ON trades(ticker);");
    for (int i = 0; i < 50; ++i) c.execute("INSERT INTO trades(ticker, qty) VALUES(?,?)", {"S" + std::to_string(i), i * 1.5});
    db::set_setting(c, "lang", "tr");
    c.commit();
  }

  size_t temp_files() {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp_.path() / "tmp")) ++n;
    return n;
  }

  void touch(const std::string& name) {
    fs::create_directories(db::BACKUPS);
    write_bytes(db::BACKUPS / name, "x");
  }

  std::optional<std::string> saved_tmp_;
};

TEST_F(Backups, RestoredCopyReadsBackEqual) {
  make_live();
  // A connection still open with committed rows in the WAL: the copy sees them.
  db::Conn open = db::connect();
  open.execute("INSERT INTO balances(amount) VALUES(12.5)");
  open.commit();

  auto name = db::backup();
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "vorn-" + S0 + "-manual.db.xz");
  EXPECT_EQ(listed(), std::set<std::string>{*name});

  auto [plain, temp] = db::backup_file(*name);
  EXPECT_TRUE(temp);
  EXPECT_EQ(plain.extension(), ".db");
  EXPECT_EQ(read_bytes(plain).substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(contents(plain), contents(db::DB_PATH));
  EXPECT_TRUE(db::detail::reads(plain));
  fs::remove(plain);
}

TEST_F(Backups, PackedFileIsOneXzStreamWithSha256Check) {
  make_live();
  auto name = db::backup();
  ASSERT_TRUE(name);
  fs::path xz = db::BACKUPS / *name;
  EXPECT_EQ(read_bytes(xz).substr(0, 6), std::string("\xFD" "7zXZ\0", 6));
  EXPECT_EQ(std::system(("xz -t '" + xz.string() + "'").c_str()), 0);

  std::string out;
  FILE* f = ::popen(("xz --robot --list '" + xz.string() + "'").c_str(), "r");
  ASSERT_TRUE(f);
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  EXPECT_EQ(::pclose(f), 0);
  EXPECT_NE(out.find("SHA-256"), std::string::npos) << out;
  EXPECT_NE(out.find("\nfile\t1\t"), std::string::npos) << out;
}

// Packing streams the file through in pieces: sizes around and across the
// piece size come back byte for byte.
TEST_F(Backups, PackingReadsBackEveryByteWhateverTheSize) {
  std::mt19937 rng(7);
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{7} << 19) + 3}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 3 ? rng() & 0xff : 'a');
    fs::path plain = tmp_.path() / ("plain-" + std::to_string(size) + ".db");
    write_bytes(plain, bytes);
    auto xz = db::detail::pack(plain, db::XZ_FAST);
    ASSERT_TRUE(xz) << size;
    EXPECT_FALSE(fs::exists(plain)) << size;
    std::string out;
    FILE* f = ::popen(("xz -dc '" + xz->string() + "'").c_str(), "r");
    ASSERT_TRUE(f);
    char buf[65536];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    EXPECT_EQ(::pclose(f), 0);
    EXPECT_TRUE(out == bytes) << size << " bytes came back as " << out.size();
  }
}

TEST_F(Backups, SignInKeysAreGoneFromTheCopyAndItsBytes) {
  make_live();
  const std::vector<std::string> keys = {"server_token", "server_email", "server_user", "guest_key",
                                         "guest_mode",   "cloud_backup_secret", "sync_key", "evds_key"};
  {
    db::Conn c = db::connect();
    // As in builds of SQLite that leave deleted bytes in place.
    c.scalar("PRAGMA secure_delete=OFF");
    // An older, long token that the live file dropped: its pages sit free in
    // the live file and would travel with a page-by-page copy.
    db::set_setting(c, "server_token", std::string(6000, 'Q') + "OLDTOKEN");
    c.commit();
    for (const auto& k : keys) db::set_setting(c, k, "secret-" + k + "-9f3a");
    c.commit();
    c.scalar("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ASSERT_NE(read_bytes(db::DB_PATH).find("QQQQQQQQOLDTOKEN"), std::string::npos) << "fixture lost its old token";

  auto name = db::backup();
  ASSERT_TRUE(name);
  auto [plain, temp] = db::backup_file(*name);
  {
    db::Conn c(plain, db::Conn::Mode::ReadOnly);
    for (const auto& k : keys) EXPECT_FALSE(db::get_setting(c, k)) << k;
    EXPECT_EQ(db::get_setting(c, "lang"), "tr");
    EXPECT_EQ(c.scalar("SELECT count(*) FROM trades"), 50);
  }
  std::string bytes = read_bytes(plain);
  EXPECT_EQ(bytes.find("OLDTOKEN"), std::string::npos);
  EXPECT_EQ(bytes.find("-9f3a"), std::string::npos);
  fs::remove(plain);
  // The live file keeps its settings.
  db::Conn live = db::connect();
  EXPECT_EQ(db::get_setting(live, "sync_key"), "secret-sync_key-9f3a");
}

TEST_F(Backups, FolderAndFilesAreOwnerOnly) {
  make_live();
  auto name = db::backup();
  ASSERT_TRUE(name);
  EXPECT_EQ(mode_of(db::BACKUPS), fs::perms::owner_all);
  EXPECT_EQ(mode_of(db::BACKUPS / *name), fs::perms::owner_read | fs::perms::owner_write);
  auto [plain, temp] = db::backup_file(*name);
  EXPECT_EQ(mode_of(plain), fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(plain);
}

TEST_F(Backups, NoDatabaseFileWritesNothing) {
  EXPECT_EQ(db::backup(), std::nullopt);
  EXPECT_FALSE(fs::exists(db::BACKUPS));
}

TEST_F(Backups, ReasonMustBeLowerCaseLettersAndHyphens) {
  make_live();
  for (const char* bad : {"", "Manual", "pre_import", "x1", "a/b", "../up", "a b", "manual-unchecked", "é"})
    EXPECT_THROW(db::backup(bad), std::invalid_argument) << bad;
  EXPECT_TRUE(db::list_backups().empty());
  auto name = db::backup("pre-fund-move-undo");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "vorn-" + S0 + "-pre-fund-move-undo.db.xz");
}

TEST_F(Backups, SameSecondCopiesGetACounter) {
  make_live();
  EXPECT_EQ(db::backup(), "vorn-" + S0 + "-manual.db.xz");
  EXPECT_EQ(db::backup(), "vorn-" + S0 + "-manual2.db.xz");
  EXPECT_EQ(db::backup(), "vorn-" + S0 + "-manual3.db.xz");
  EXPECT_EQ(db::backup("weekly"), "vorn-" + S0 + "-weekly.db.xz");
  EXPECT_EQ(db::list_backups().size(), 4u);
}

TEST_F(Backups, AnyFormOfAStemMovesTheCounterOn) {
  make_live();
  for (const char* end : {".db", ".db.xz", "-unchecked.db"}) {
    fs::remove_all(db::BACKUPS);
    std::string first = "vorn-" + S0 + "-manual" + end;
    touch(first);
    EXPECT_EQ(db::backup(), "vorn-" + S0 + "-manual2.db.xz") << end;
    EXPECT_EQ(read_bytes(db::BACKUPS / first), "x") << end;
  }
}

TEST_F(Backups, ConcurrentCopiesAndPackingNeverCollide) {
  make_live();
  ASSERT_TRUE(db::backup("pre-import"));
  // An older plain copy, so the packer has work while the copies are taken.
  {
    auto [plain, temp] = db::backup_file("vorn-" + S0 + "-pre-import.db.xz");
    fs::copy_file(plain, db::BACKUPS / "vorn-20240101-000000-pre-import.db");
    fs::remove(plain);
  }
  constexpr int N = 6;
  std::vector<std::optional<std::string>> names(N);
  std::vector<std::thread> ts;
  for (int i = 0; i < N; ++i) ts.emplace_back([&, i] { names[i] = db::backup(); });
  ts.emplace_back([] {
    for (int i = 0; i < 20; ++i) db::pack_old_backup();
  });
  for (auto& t : ts) t.join();
  std::set<std::string> distinct;
  for (const auto& n : names) {
    ASSERT_TRUE(n);
    distinct.insert(*n);
    EXPECT_TRUE(fs::exists(db::BACKUPS / *n)) << *n;
    EXPECT_TRUE(db::detail::reads(db::BACKUPS / *n)) << *n;
  }
  EXPECT_EQ(distinct.size(), size_t(N));
  for (const auto& n : db::list_backups()) EXPECT_TRUE(n.ends_with(".db.xz")) << n;
}

// Breaks the live file so that the full integrity check fails while the
// quick check, the copy and its rebuild still work: an index whose stored
// definition no longer matches its entries.
void break_an_index() {
  db::Conn c(db::DB_PATH);
  c.executescript(
      "PRAGMA writable_schema=ON;"
      "UPDATE sqlite_master SET sql='CREATE INDEX trades_sym ON trades(qty)' WHERE name='trades_sym';");
}

TEST_F(Backups, CopyThatFailsItsCheckIsKeptUnpackedAndNeverReplaced) {
  make_live();
  db::reset();
  break_an_index();
  std::string first = "vorn-" + S0 + "-manual-unchecked.db";
  std::string second = "vorn-" + S0 + "-manual2-unchecked.db";
  EXPECT_EQ(db::backup(), first);
  EXPECT_EQ(db::backup(), second);
  EXPECT_EQ(listed(), (std::set<std::string>{first, second}));
  EXPECT_FALSE(db::pack_old_backup());

  json rows = db::backup_rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r["reason"], "manual");
    EXPECT_EQ(r["checked"], false);
    EXPECT_EQ(r["why"], "on request; this copy did not pass its check");
  }
  EXPECT_EQ(rows[0]["file"], second);
  EXPECT_EQ(db::detail::reason_of(second), "manual-unchecked");
}

TEST_F(Backups, FailedPackingKeepsThePlainCopyForTheBackgroundPacker) {
  make_live();
  // A folder where the packed file's part would go makes packing fail.
  fs::create_directories(db::BACKUPS / ("vorn-" + S0 + "-manual.db.xz.part"));
  std::string plain = "vorn-" + S0 + "-manual.db";
  EXPECT_EQ(db::backup(), plain);
  EXPECT_FALSE(fs::exists(db::BACKUPS / (plain + ".xz.part")));
  EXPECT_EQ(db::backup_file(plain), std::make_pair(db::BACKUPS / plain, false));
  // Checking a plain copy read-only leaves no side files in the folder.
  EXPECT_TRUE(db::detail::reads(db::BACKUPS / plain));
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(db::BACKUPS)) ++files;
  EXPECT_EQ(files, 1u);

  EXPECT_TRUE(db::pack_old_backup());
  EXPECT_EQ(listed(), std::set<std::string>{plain + ".xz"});
  EXPECT_EQ(std::system(("xz -t '" + (db::BACKUPS / (plain + ".xz")).string() + "'").c_str()), 0);
  EXPECT_FALSE(db::pack_old_backup());
}

TEST_F(Backups, BackgroundPackerTakesTheOldestAndGivesUpOnAFailure) {
  make_live();
  ASSERT_TRUE(db::backup());
  auto [plain, temp] = db::backup_file("vorn-" + S0 + "-manual.db.xz");
  const std::string older = "vorn-20240101-000000-manual.db", newer = "tesk-20240102-000000-manual.db";
  fs::copy_file(plain, db::BACKUPS / older);
  fs::copy_file(plain, db::BACKUPS / newer);
  fs::remove(plain);
  touch("vorn-20231231-000000-weekly-unchecked.db");

  fs::create_directories(db::BACKUPS / (older + ".xz.part") / "stuck");
  EXPECT_FALSE(db::pack_old_backup());  // the oldest fails ...
  EXPECT_TRUE(db::pack_old_backup());   // ... and is passed over from now on
  EXPECT_TRUE(fs::exists(db::BACKUPS / (newer + ".xz")));
  fs::remove_all(db::BACKUPS / (older + ".xz.part"));
  EXPECT_FALSE(db::pack_old_backup());
  EXPECT_TRUE(fs::exists(db::BACKUPS / older));
}

TEST_F(Backups, PruningKeepsWhatEachReasonAllows) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // oldest first
    std::optional<size_t> keep;      // index into files
    std::vector<size_t> gone;
  };
  auto names = [](const std::string& prefix, const std::string& reason, int n, int from = 0) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "202401%02d-0000%02d", 1 + (from + i) / 60, (from + i) % 60);
      v.push_back(prefix + stamp + "-" + reason);
    }
    return v;
  };
  auto cat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const std::vector<Case> cases = {
      {"13 weekly copies keep 12", names("vorn-", "weekly.db.xz", 13), std::nullopt, {0}},
      {"11 manual copies keep 10", names("vorn-", "manual.db.xz", 11), std::nullopt, {0}},
      {"unchecked copies count apart",
       cat({names("vorn-", "manual-unchecked.db", 11), names("vorn-", "manual.db.xz", 3, 20)}),
       std::nullopt,
       {0}},
      {"counters belong to the reason",
       cat({names("vorn-", "manual2.db.xz", 6), names("vorn-", "manual.db.xz", 5, 10)}),
       std::nullopt,
       {0}},
      {"keep stays beyond its limit", names("vorn-", "manual.db.xz", 11), 0, {}},
      {"older prefix pruned alike",
       cat({names("tesk-", "pre-import.db", 6), names("vorn-", "pre-import.db.xz", 5, 10)}),
       std::nullopt,
       {0}},
      {"names that fit no reason share one count", names("vorn-", "Odd.db", 11), std::nullopt, {0}},
  };
  for (const Case& c : cases) {
    fs::remove_all(db::BACKUPS);
    for (const auto& f : c.files) touch(f);
    db::prune_backups(c.keep ? std::optional<std::string>(c.files[*c.keep]) : std::nullopt);
    std::set<std::string> want;
    for (size_t i = 0; i < c.files.size(); ++i)
      if (std::find(c.gone.begin(), c.gone.end(), i) == c.gone.end()) want.insert(c.files[i]);
    EXPECT_EQ(listed(), want) << c.what;
  }
}

TEST_F(Backups, NamesParseWithCountersAndFailedChecks) {
  struct Case {
    const char* name;
    const char* reason;
    bool stamp;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"vorn-20250301-091500-manual.db.xz", "manual", true},
           {"vorn-20250301-091500-manual2.db.xz", "manual", true},
           {"vorn-20250301-091500-manual12.db", "manual", true},
           {"vorn-20250301-091500-manual-unchecked.db", "manual-unchecked", true},
           {"vorn-20250301-091500-manual2-unchecked.db", "manual-unchecked", true},
           {"vorn-20250301-091500-weekly3-unchecked.db", "weekly-unchecked", true},
           {"vorn-20250301-091500-pre-fund-move-undo3.db", "pre-fund-move-undo", true},
           {"tesk-20240101-000000-weekly.db", "weekly", true},
           {"vorn-20250301-091500-Manual.db", "", true},
           {"vorn-20250301-091500-.db", "", true},
           {"vorn-20250301-091500-manual.db\n", "", true},
           {"vorn-20250301-091500-manual.db.xz.part", "", true},
           {"other-20250301-091500-manual.db", "", false},
           {"vorn-20250230-091500-manual.db", "manual", false},
           {"vorn-20250301-241500-manual.db", "manual", false},
           {"vorn-2025030a-091500-x.db", "", false},
           {"vorn-x.db", "", false},
       }) {
    EXPECT_EQ(db::detail::reason_of(c.name), c.reason) << c.name;
    EXPECT_EQ(db::detail::stamp_of(c.name).has_value(), c.stamp) << c.name;
  }
  EXPECT_EQ(db::detail::stamp_of("vorn-20250301-091500-manual.db"), T0);
}

TEST_F(Backups, ListingAndRows) {
  EXPECT_TRUE(db::list_backups().empty());
  EXPECT_EQ(db::backup_rows(), json::array());
  for (const char* f : {"vorn-20250301-091500-manual.db.xz", "vorn-20250301-091500-manual.db",
                        "vorn-20250301-091500-manual2.db.xz", "tesk-20250302-080000-pre-import.db",
                        "vorn-20250228-000000-custom.db.xz", "vorn-garbage.db", "vorn-20250303-000000-x.db.xz.part",
                        "notes.txt", "other-20250304-000000-manual.db"})
    touch(f);
  fs::create_directories(db::BACKUPS / "vorn-20250305-000000-manual.db");
  std::vector<std::string> want = {"vorn-garbage.db",
                                   "tesk-20250302-080000-pre-import.db",
                                   "vorn-20250301-091500-manual2.db.xz",
                                   "vorn-20250301-091500-manual.db.xz",
                                   "vorn-20250301-091500-manual.db",
                                   "vorn-20250228-000000-custom.db.xz"};
  EXPECT_EQ(db::list_backups(), want);

  json rows = db::backup_rows();
  ASSERT_EQ(rows.size(), want.size());
  EXPECT_EQ(rows[0], json({{"file", "vorn-garbage.db"}, {"taken", nullptr}, {"reason", ""}, {"why", ""},
                           {"size", 1}, {"checked", true}}));
  EXPECT_EQ(rows[1]["taken"], "2025-03-02T08:00");
  EXPECT_EQ(rows[1]["why"], "before an import");
  EXPECT_EQ(rows[2]["reason"], "manual");
  EXPECT_EQ(rows[2]["why"], "on request");
  EXPECT_EQ(rows[5]["why"], "custom");
}

TEST_F(Backups, OnlyListedNamesReachAFile) {
  make_live();
  auto name = db::backup();
  ASSERT_TRUE(name);
  for (const std::string& bad : std::initializer_list<std::string>{
           "../tesk.db", "../data/tesk.db", db::DB_PATH.string(), "vorn-20250301-091500-x.db", "./" + *name, ""}) {
    EXPECT_THROW(db::backup_file(bad), checks::Refusal) << bad;
    EXPECT_THROW(db::delete_backup(bad), checks::Refusal) << bad;
  }
  EXPECT_TRUE(fs::exists(db::DB_PATH));
  try {
    db::backup_file("nope");
    FAIL();
  } catch (const checks::Refusal& r) {
    EXPECT_STREQ(r.what(), "Unknown backup");
  }
  EXPECT_EQ(db::delete_backup(*name), json({{"ok", true}}));
  EXPECT_TRUE(db::list_backups().empty());
}

TEST_F(Backups, CorruptPackedFileIsRefusedWithoutLeavingATemporaryFile) {
  touch("vorn-20250301-091500-manual.db.xz");
  write_bytes(db::BACKUPS / "vorn-20250301-091500-manual.db.xz", std::string("\xFD" "7zXZ\0", 6) + "garbage");
  try {
    db::backup_file("vorn-20250301-091500-manual.db.xz");
    FAIL();
  } catch (const checks::Refusal& r) {
    EXPECT_STREQ(r.what(), "This backup could not be unpacked");
  }
  EXPECT_FALSE(db::detail::reads(db::BACKUPS / "vorn-20250301-091500-manual.db.xz"));
  EXPECT_EQ(temp_files(), 0u);
}

class WeeklyDue : public Backups {};

TEST_F(WeeklyDue, OnlyWhenDataExistsAndNoCopyIsAWeekOld) {
  make_live();
  const db::LocalTime now = T0 + days{30};
  auto due = [&] {
    db::Conn c = db::connect();
    return db::weekly_backup_due(c, now);
  };
  auto seconds_before = [&](long s) { return "vorn-" + stamp_at(now - seconds{s}); };
  {
    db::Conn c = db::connect();
    c.execute("DELETE FROM trades");
    c.commit();
  }
  EXPECT_FALSE(due()) << "no data";
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO balances(amount) VALUES(1)");
    c.commit();
  }
  EXPECT_TRUE(due()) << "no backups";

  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"exactly a week", {seconds_before(604800) + "-weekly.db.xz"}, true},
           {"a second younger", {seconds_before(604799) + "-weekly.db.xz"}, false},
           {"a manual copy three days old", {seconds_before(604800 * 2) + "-weekly.db.xz",
                                              seconds_before(3 * 86400) + "-manual.db.xz"}, false},
           {"an unchecked copy counts", {seconds_before(86400) + "-pre-import-unchecked.db"}, false},
           {"a stamp that does not read", {"vorn-20251340-000000-manual.db.xz"}, true},
       }) {
    fs::remove_all(db::BACKUPS);
    for (const auto& f : c.files) touch(f);
    EXPECT_EQ(due(), c.want) << c.what;
  }

  fs::remove_all(db::BACKUPS);
  {
    db::Conn c = db::connect();
    db::set_setting(c, "auto_backup", "0");
    c.commit();
  }
  EXPECT_FALSE(due()) << "auto_backup off";
  {
    db::Conn c = db::connect();
    db::set_setting(c, "auto_backup", "1");
    c.commit();
  }
  db::WEB = true;
  EXPECT_FALSE(due()) << "browser build";
  db::WEB = false;

  db::Conn c = db::connect();
  const fs::path saved = db::DB_PATH;
  db::DB_PATH = db::DATA / "absent.db";
  EXPECT_FALSE(db::weekly_backup_due(c, now)) << "no database file";
  db::DB_PATH = saved;
}

TEST_F(WeeklyDue, WeeklyCopyIsTakenWhenDueAndTrimmed) {
  make_live();
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO balances(amount) VALUES(1)");
    c.commit();
  }
  for (int i = 0; i < 13; ++i) {
    db::LocalTime t = T0 + days{7 * i};
    db::detail::set_backup_clock(t);
    db::Conn c = db::connect();
    ASSERT_TRUE(db::weekly_backup_due(c, t)) << i;
    auto name = db::weekly_backup();
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->ends_with("-weekly.db.xz"));
    EXPECT_FALSE(db::weekly_backup_due(c, t + days{6}));
  }
  auto names = db::list_backups();
  EXPECT_EQ(names.size(), size_t(db::KEEP_WEEKLY));
  EXPECT_EQ(names.back(), "vorn-20250308-091500-weekly.db.xz");
}

class Damage : public Backups {
 protected:
  // A sound file of several pages.
  void make_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    db::Conn c(p);
    c.executescript("CREATE TABLE IF NOT EXISTS t(x); CREATE INDEX tx ON t(x);");
    for (int i = 0; i < 400; ++i) c.execute("INSERT INTO t VALUES(?)", {std::string(200, char('a' + i % 26))});
    c.commit();
  }
  // Overwrites every page after the first with junk.
  static void overwrite_pages(const fs::path& p) {
    std::string b = read_bytes(p);
    ASSERT_GT(b.size(), 8192u);
    for (size_t i = 4096; i < b.size(); ++i) b[i] = char(i * 131 % 251);
    write_bytes(p, b);
  }
  std::string none_text() {
    return "Vorn's data file is damaged, so Vorn can't open it. Nothing was changed. No backup that reads cleanly "
           "was found in " +
           db::BACKUPS.string() + ". Write to " + db::SUPPORT_EMAIL + " and keep the file " + db::DB_PATH.string() +
           " as it is.";
  }
};

TEST_F(Damage, SoundOrMissingFileIsNoDamage) {
  EXPECT_EQ(db::damaged(), std::nullopt);
  make_file(db::DB_PATH);
  EXPECT_EQ(db::damaged(), std::nullopt);
}

TEST_F(Damage, NonDatabaseFileWithNoBackupsAsksForSupport) {
  fs::create_directories(db::DATA);
  std::string junk(20000, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = char(i * 7919 % 256);
  write_bytes(db::DB_PATH, junk);
  EXPECT_EQ(db::damaged(), none_text());
  EXPECT_EQ(read_bytes(db::DB_PATH), junk) << "the check never writes";

  // Files SQLite would take for an empty database are no good backup.
  touch("vorn-20250301-091500-manual.db");
  write_bytes(db::BACKUPS / "vorn-20250301-091501-manual.db", "");
  EXPECT_EQ(db::damaged(), none_text());
}

TEST_F(Damage, NamesTheNewestBackupThatReadsCleanly) {
  make_live();
  db::detail::set_backup_clock(T0 - days{2});
  auto good = db::backup();
  db::detail::set_backup_clock(T0 - days{1});
  auto newer_good = db::backup();
  ASSERT_TRUE(good && newer_good);
  // Newest: a plain copy with broken pages, then a packed copy that does not unpack.
  fs::path broken = db::BACKUPS / ("vorn-" + S0 + "-manual.db");
  make_file(broken);
  overwrite_pages(broken);
  write_bytes(db::BACKUPS / "vorn-20250301-091501-manual.db.xz", "not xz at all");
  // The live file, its pages overwritten in place.
  db::reset();
  make_file(db::DATA / "t.db");
  fs::copy_file(db::DATA / "t.db", db::DB_PATH, fs::copy_options::overwrite_existing);
  overwrite_pages(db::DB_PATH);

  auto msg = db::damaged();
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg, "Vorn's data file is damaged, so Vorn can't open it. Nothing was changed. Your newest good backup "
                  "is " + *newer_good + " in " + db::BACKUPS.string() + ". Close Vorn, put a copy of it in place of " +
                  db::DB_PATH.string() + " and start Vorn again.");
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(Damage, ChecksTheSampleFileWhileItIsShown) {
  make_file(db::DB_PATH);
  write_bytes(db::DATA / "sample.db", "no database here, just text that is long enough to be a header.......");
  write_bytes(db::DATA / "sample.on", "");
  auto msg = db::damaged();
  ASSERT_TRUE(msg);
  EXPECT_NE(msg->find((db::DATA / "sample.db").string()), std::string::npos);
  fs::remove(db::DATA / "sample.on");
  EXPECT_EQ(db::damaged(), std::nullopt);
}

TEST_F(Damage, ReadsTellsGoodBackupsFromBadOnes) {
  make_live();
  auto name = db::backup();
  ASSERT_TRUE(name);
  EXPECT_TRUE(db::detail::reads(db::BACKUPS / *name));
  auto [plain, temp] = db::backup_file(*name);
  EXPECT_TRUE(db::detail::reads(plain));
  overwrite_pages(plain);
  EXPECT_FALSE(db::detail::reads(plain));
  fs::remove(plain);
  EXPECT_FALSE(db::detail::reads(db::BACKUPS / "missing.db"));
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(Damage, IsDamageGoesByTheTextOfSqliteErrors) {
  struct Case {
    int code;
    const char* text;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{11, "database disk image is malformed", true},
                                                   {26, "file is not a database", true},
                                                   {1, "Malformed JSON in the database", true},
                                                   {5, "database is locked", false},
                                                   {13, "database or disk is full", false},
                                                   {19, "UNIQUE constraint failed: t.x", false}})
    EXPECT_EQ(db::is_damage(db::Error(c.code, c.text)), c.want) << c.text;
  EXPECT_FALSE(db::is_damage(std::runtime_error("database disk image is malformed")));

  fs::create_directories(db::DATA);
  write_bytes(db::DB_PATH, std::string(4096, 'z'));
  try {
    db::Conn c(db::DB_PATH, db::Conn::Mode::ReadOnly);
    c.scalar("SELECT count(*) FROM sqlite_master");
    FAIL();
  } catch (const db::Error& e) {
    EXPECT_TRUE(db::is_damage(e)) << e.what();
  }
}

}  // namespace
