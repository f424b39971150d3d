#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/db.hpp"
#include "program.hpp"
#include "start.hpp"
#include "testutil.hpp"

namespace fs = std::filesystem;

namespace {

// Makes renaming inside `dir` fail while it lives: read-only for an ordinary
// user, immutable for root (who may rename in any folder it can write).
class RenameBlocker {
 public:
  explicit RenameBlocker(const fs::path& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
      on_ = true;
    } else {
      on_ = immutable(true);
    }
  }
  ~RenameBlocker() { release(); }
  bool on() const { return on_; }
  void release() {
    if (!on_) return;
    if (::geteuid() != 0) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    else immutable(false);
    on_ = false;
  }

 private:
  bool immutable(bool set) {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = set ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  fs::path dir_;
  bool on_ = false;
};

struct Outcome {
  int status;
  std::string err;
};

// Runs the program with `args` (the first is what it sees as its own path),
// standard input empty, and the environment changed by `env` (nullopt
// removes a variable).
Outcome run_vorn(const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env, const fs::path& err_file) {
  program::Child child(args, env, err_file);
  child.close_in();
  child.rest();
  auto st = child.wait();
  return {st.value_or(-1), child.err()};
}

fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

class Start : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    base_ = home_ / ".local" / "share";
    fs::create_directories(base_);
    env_.set("HOME", home_.string());
  }
  // An early copies' folder holding a database file.
  void early_copy() {
    fs::create_directories(base_ / "Tesk");
    std::ofstream(base_ / "Tesk" / "tesk.db") << "ledger";
  }
  Outcome run(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env) {
    env.emplace("HOME", home_.string());
    env.emplace("VORN_DATA", std::nullopt);
    env.emplace("APP_SANDBOX_CONTAINER_ID", std::nullopt);
    return run_vorn(args, env, tmp_.path() / "stderr.txt");
  }

  testutil::TempDir tmp_;
  testutil::EnvGuard env_;
  fs::path home_, base_;
};

TEST_F(Start, DataDirRenamesTheEarlyFolderOnlyWhenItHoldsTheDatabaseAndNoVornExists) {
  enum Vorn { NoVorn, VornFolder, VornFile };
  enum Tesk { NoTesk, TeskWithDb, TeskWithDbFolder, TeskWithoutDb };
  struct Case { Vorn vorn; Tesk tesk; bool renamed; };
  for (const Case& c : std::initializer_list<Case>{{NoVorn, TeskWithDb, true},
                                                   {NoVorn, TeskWithDbFolder, true},
                                                   {NoVorn, TeskWithoutDb, false},
                                                   {NoVorn, NoTesk, false},
                                                   {VornFolder, TeskWithDb, false},
                                                   {VornFile, TeskWithDb, false}}) {
    SCOPED_TRACE(testing::Message() << "vorn " << c.vorn << ", tesk " << c.tesk);
    fs::remove_all(base_);
    fs::create_directories(base_);
    if (c.vorn == VornFolder) fs::create_directories(base_ / "Vorn");
    if (c.vorn == VornFile) std::ofstream(base_ / "Vorn") << "x";
    if (c.tesk != NoTesk) fs::create_directories(base_ / "Tesk");
    if (c.tesk == TeskWithDb) std::ofstream(base_ / "Tesk" / "tesk.db") << "ledger";
    if (c.tesk == TeskWithDbFolder) fs::create_directories(base_ / "Tesk" / "tesk.db");
    if (c.tesk == TeskWithoutDb) std::ofstream(base_ / "Tesk" / "notes.txt") << "n";

    EXPECT_EQ(start::data_dir(), base_ / "Vorn");
    EXPECT_EQ(fs::exists(base_ / "Tesk"), c.tesk != NoTesk && !c.renamed);
    EXPECT_EQ(fs::exists(base_ / "Vorn" / "tesk.db"), c.renamed);
    // data_dir never creates the folder itself.
    EXPECT_EQ(fs::exists(base_ / "Vorn"), c.vorn != NoVorn || c.renamed);
    EXPECT_EQ(fs::is_regular_file(base_ / "Vorn"), c.vorn == VornFile);
  }
}

TEST_F(Start, FailedRenameUsesTheEarlyFolderAndTheNextStartTriesAgain) {
  early_copy();
  RenameBlocker block(base_);
  if (!block.on()) GTEST_SKIP() << "this file system cannot refuse a rename here";
  EXPECT_EQ(start::data_dir(), base_ / "Tesk");
  EXPECT_TRUE(fs::exists(base_ / "Tesk" / "tesk.db"));
  block.release();
  EXPECT_EQ(start::data_dir(), base_ / "Vorn");
  EXPECT_TRUE(fs::exists(base_ / "Vorn" / "tesk.db"));
  EXPECT_FALSE(fs::exists(base_ / "Tesk"));
}

TEST_F(Start, FirstPortReadsVornPort) {
  struct Case { std::optional<std::string> value; std::optional<int> want; };
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, 8000},
                                                   {"", 8000},
                                                   {" 8001 ", 8001},
                                                   {"\t8002\n", 8002},
                                                   {"+8003", 8003},
                                                   {"70000", 70000},
                                                   {"80a0", std::nullopt},
                                                   {"abc", std::nullopt},
                                                   {"   ", std::nullopt},
                                                   {"8001.0", std::nullopt},
                                                   {"+-8001", std::nullopt},
                                                   {"+", std::nullopt},
                                                   {"99999999999999999999", std::nullopt}}) {
    env_.set("VORN_PORT", c.value);
    if (c.want) {
      EXPECT_EQ(start::first_port(), *c.want) << c.value.value_or("(unset)");
    } else {
      EXPECT_THROW(start::first_port(), std::invalid_argument) << *c.value;
    }
  }
}

TEST_F(Start, EmptyVariableCountsAsUnset) {
  env_.set("VORN_DATA", "");
  EXPECT_EQ(start::env("VORN_DATA"), std::nullopt);
  env_.set("VORN_DATA", std::nullopt);
  EXPECT_EQ(start::env("VORN_DATA"), std::nullopt);
  env_.set("VORN_DATA", " ");
  EXPECT_EQ(start::env("VORN_DATA"), " ");
}

// The start below ends at the port with a failure, after the data folder is
// settled and before any window: that shows which road it took.
TEST_F(Start, ConnectorRoadTouchesNoFolder) {
  early_copy();
  fs::path data = tmp_.path() / "d";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"vorn", "--mcp"}, {"vorn", "x", "--mcp", "y"}}) {
    Outcome r = run(args, {{"VORN_PORT", "bad"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(base_ / "Vorn"));
    EXPECT_TRUE(fs::exists(base_ / "Tesk" / "tesk.db"));
    r = run(args, {{"VORN_PORT", "bad"}, {"VORN_DATA", data.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(data));
  }
}

TEST_F(Start, OnlyTheExactWordAfterTheProgramPathSelectsTheConnector) {
  fs::path data = tmp_.path() / "d";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"vorn", "--MCP"}, {"vorn", "--mcp=1"}, {"--mcp"}, {"vorn", "mcp"}}) {
    fs::remove_all(data);
    Outcome r = run(args, {{"VORN_PORT", "80a"}, {"VORN_DATA", data.string()}});
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_NE(r.err.find("VORN_PORT"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(data)) << args.back();
  }
}

TEST_F(Start, VornDataIsUsedAsWrittenAndLeavesTheEarlyFolderAlone) {
  early_copy();
  fs::path data = tmp_.path() / "a" / "b" / "data";
  Outcome r = run({"vorn"}, {{"VORN_PORT", "x"}, {"VORN_DATA", data.string()}});
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_TRUE(fs::is_directory(data));
  EXPECT_EQ(mode(data), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(base_ / "Tesk" / "tesk.db"));
  EXPECT_FALSE(fs::exists(base_ / "Vorn"));
}

TEST_F(Start, EmptyVornDataTakesThePerUserFolder) {
  early_copy();
  Outcome r = run({"vorn"}, {{"VORN_PORT", "x"}, {"VORN_DATA", ""}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(fs::exists(base_ / "Vorn" / "tesk.db"));
  EXPECT_FALSE(fs::exists(base_ / "Tesk"));
}

TEST_F(Start, NewDataFolderIsTheOwnersOnly) {
  Outcome r = run({"vorn"}, {{"VORN_PORT", "x"}});
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_TRUE(fs::is_directory(base_ / "Vorn"));
  EXPECT_EQ(mode(base_ / "Vorn"), fs::perms::owner_all);
}

TEST_F(Start, AFileNamedVornEndsTheStartBeforeThePort) {
  early_copy();
  std::ofstream(base_ / "Vorn") << "x";
  Outcome r = run({"vorn"}, {{"VORN_PORT", "x"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find("VORN_PORT"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_regular_file(base_ / "Vorn"));
  EXPECT_TRUE(fs::exists(base_ / "Tesk" / "tesk.db"));
}

}  // namespace
