// What a stopped restore or backup leaves behind, and a data file whose
// header a restore once spoiled: the program's next start puts both right.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/db.hpp"
#include "core/db_disk.hpp"
#include "desktop/desktop.hpp"
#include "program.hpp"
#include "testutil.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void set_field(const fs::path& p, uint32_t v) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(56);
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  f.write(b, 4);
}

// The id of a process that has ended.
pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return pid;
}

int free_port() {
  std::mt19937 g(std::random_device{}());
  std::uniform_int_distribution<int> d(20000, 60000);
  for (int i = 0; i < 500; ++i) {
    int p = d(g);
    if (desktop::port_free(p) && desktop::port_free(p + 1)) return p;
  }
  throw std::runtime_error("no free port");
}

class Leftovers : public testutil::DataTest {};

TEST_F(Leftovers, TheNextStartClearsWhatAStoppedCopyLeftAndMendsTheHeader) {
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-15','AAPL',10,185.5)");
    c.commit();
  }
  db::reset();
  set_field(db::DB_PATH, 284);  // what a bad restore once copied in
  fs::path tmp = tmp_.path() / "tmp";
  const std::string dead = "vorn-" + std::to_string(ended_pid()) + "-aB3dE9.db";
  const std::string alive = "vorn-" + std::to_string(::getpid()) + "-aB3dE9.db";  // a running copy's
  for (const std::string& name : {dead, dead + "-wal", alive, std::string("vorn-oLd123.db"),
                                  std::string("vorn-neW123.db"), std::string("notes.db")})
    write_file(tmp / name, "x");
  auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(tmp / "vorn-oLd123.db", two_days_ago);
  // Stopped while packing, and while copying (a copy still holding its sign-in settings).
  const std::vector<std::string> halves{"vorn-20240101-120000-manual.db.xz.part", "vorn-20240102-120000-manual.db.part",
                                        "vorn-20240102-120000-manual.db.part-journal"};
  for (const std::string& name : halves) write_file(db::BACKUPS / name, "half");
  EXPECT_EQ(db::list_backups(), std::vector<std::string>{});
  write_file(db::BACKUPS / "vorn-20240101-120000-weekly.db", "kept");

  testutil::TempDir home;
  // Asked to open the page, the stand-in browser does nothing.
  write_file(home.path() / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(home.path() / "xdg-open", fs::perms::owner_all);
  program::Child vorn({"vorn"},
                      {{"VORN_DATA", db::DATA.string()},
                       {"VORN_PORT", std::to_string(free_port())},
                       {"VORN_BROWSER", "1"},
                       {"TMPDIR", tmp.string()},
                       {"HOME", home.path().string()},
                       {"PATH", (home.path()).string() + ":/usr/bin:/bin"},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"LANG", "C"}},
                      tmp_.path() / "vorn.err");
  ASSERT_TRUE(vorn.line()) << vorn.err();

  // The program's own jobs may make copies meanwhile: each name is looked at alone.
  for (const std::string& name : {dead, dead + "-wal", std::string("vorn-oLd123.db")})
    EXPECT_FALSE(fs::exists(tmp / name)) << name;
  for (const std::string& name : {alive, std::string("vorn-neW123.db"), std::string("notes.db")})
    EXPECT_TRUE(fs::exists(tmp / name)) << name;
  for (const std::string& name : halves) EXPECT_FALSE(fs::exists(db::BACKUPS / name)) << name;
  EXPECT_TRUE(fs::exists(db::BACKUPS / "vorn-20240101-120000-weekly.db"));
  EXPECT_EQ(db::encoding_field(db::DB_PATH), 1u);

  vorn.signal(SIGTERM);
  EXPECT_EQ(vorn.wait(), 0) << vorn.err();
  // The mended file copies again, and its rows are all there.
  EXPECT_TRUE(db::backup("manual"));
  db::Conn c = db::connect();
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM trades"), 1);
}

// Copies of this process stay; the pattern takes nothing that is not ours.
TEST_F(Leftovers, CleaningTakesOnlyEndedCopiesByName) {
  testutil::EnvGuard env;
  fs::path tmp = tmp_.path() / "tmp";
  fs::create_directories(tmp);
  env.set("TMPDIR", tmp.string());
  fs::path mine = db::make_temp_db();
  EXPECT_EQ(mine.parent_path(), tmp);
  const std::string dead = "vorn-" + std::to_string(ended_pid()) + "-Zz0000.db";
  for (const std::string& name : {dead, dead + "-journal", dead + "-shm", dead + ".bak",
                                  std::string("vorn-12x-Zz0000.db"), std::string("vorn-Zz0000.db.txt")})
    write_file(tmp / name, "x");
  EXPECT_EQ(db::clean_leftovers(), 3);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{mine.filename().string(), dead + ".bak", "vorn-12x-Zz0000.db",
                                         "vorn-Zz0000.db.txt"}));
}

}  // namespace
