#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testutil.hpp"
#include "desktop/winshell.hpp"
#include "desktop/winshell_module.hpp"
#include "xvfb.hpp"

#ifdef VORN_HAVE_WEBKIT
#include <glib.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace module = winshell::module;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

// The text of `p` once it has appeared and stopped growing (the launched
// program runs on its own), or "" after 60 s (a loaded machine is slow).
std::string await_file(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
      std::this_thread::sleep_for(100ms);
      return xvfb::read_file(p);
    }
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

// Puts `dir` first on PATH for the life of the object.
class PathFirst {
 public:
  explicit PathFirst(const fs::path& dir) {
    const char* p = std::getenv("PATH");
    saved_ = p ? p : "";
    ::setenv("PATH", (dir.string() + ":" + saved_).c_str(), 1);
  }
  ~PathFirst() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(WinshellLaunch, TellsWhetherTheProgramStarted) {
  testutil::TempDir tmp;
  EXPECT_TRUE(winshell::launch({"true"}));
  EXPECT_FALSE(winshell::launch({}));
  EXPECT_FALSE(winshell::launch({"vorn-no-such-program"}));
  EXPECT_FALSE(winshell::launch({(tmp.path() / "missing").string()}));
  // Found and executable, but its interpreter is missing: the exec fails.
  fs::path broken = tmp.path() / "broken";
  std::ofstream(broken) << "#!/nonexistent/interpreter\n";
  fs::permissions(broken, fs::perms::owner_all);
  EXPECT_FALSE(winshell::launch({broken.string()}));
}

TEST(WinshellLaunch, ArgumentsArriveAsTheyAreWithNoShellBetween) {
  testutil::TempDir tmp;
  fs::path out = tmp.path() / "args.txt";
  fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  write_script(bin / "xdg-open", "printf '%s\\n' \"$#\" \"$@\" > \"" + out.string() + "\"");
  PathFirst first(bin);
  const std::string url = "http://127.0.0.1:8000/open/k?a=1&b=$(touch " + (tmp.path() / "pwned").string() +
                          ");`id` 'q' \"d\"";
  ASSERT_TRUE(winshell::open_in_browser(url));
  EXPECT_EQ(await_file(out), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
  fs::remove(out);
  EXPECT_NO_THROW(winshell::open_folder("/some folder/with space"));
  EXPECT_EQ(await_file(out), "1\n/some folder/with space\n");
}

TEST(WinshellLaunch, NoOpenerMeansFalseOrAnError) {
  testutil::TempDir tmp;
  const char* p = std::getenv("PATH");
  std::string saved = p ? p : "";
  ::setenv("PATH", tmp.path().c_str(), 1);
  bool opened = winshell::open_in_browser("http://127.0.0.1:1/");
  bool threw = false;
  try {
    winshell::open_folder("/tmp");
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(threw);
}

TEST(WinshellLaunch, TheStartedProgramHoldsNoneOfOurFiles) {
  testutil::TempDir tmp;
  // An inheritable descriptor, as a listening socket left open by mistake would be.
  fs::path held = tmp.path() / "held.txt";
  std::ofstream(held) << "x";
  int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 3);
  fs::path out = tmp.path() / "fds.txt";
  fs::path prog = tmp.path() / "list-fds";
  write_script(prog, "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"" + out.string() + ".part\"; mv \"" +
                         out.string() + ".part\" \"" + out.string() + "\"");
  ASSERT_TRUE(winshell::launch({prog.string()}));
  std::string listed = await_file(out);
  ::close(fd);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.find(held.string()), std::string::npos) << listed;
}

TEST(WinshellLaunch, TheStartedProgramGetsTheStopSignalsAsUsual) {
  testutil::TempDir tmp;
  fs::path out = tmp.path() / "mask.txt";
  fs::path prog = tmp.path() / "show-masks";
  // Read by the shell's own builtins: a shell blocks every signal while it
  // forks a command, and a command that reads the shell's status then sees
  // that passing mask.
  write_script(prog, "while read -r k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\";; esac; done < /proc/$$/status > \"" +
                         out.string() + ".part\"; mv \"" + out.string() + ".part\" \"" + out.string() + "\"");
  // The program blocks them for its signal thread and may ignore some;
  // launch from such a thread.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  std::thread t([&] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    EXPECT_TRUE(winshell::launch({prog.string()}));
  });
  t.join();
  sigaction(SIGPIPE, &saved, nullptr);
  std::string masks = await_file(out);
  ASSERT_EQ(masks.substr(0, 25), "SigBlk: 0000000000000000\n") << masks;
  // Signals 1 to 31 at their default; the C library keeps two of its own
  // above them (32 and 33) for itself.
  ASSERT_EQ(masks.substr(25, 8), "SigIgn: ") << masks;
  EXPECT_EQ(std::stoull(masks.substr(33), nullptr, 16) & 0x7fffffffull, 0u) << masks;
}

// A stand-in child of the run below; it only notes that it ran.
TEST(XvfbChild, Runs) {
  const char* dir = std::getenv("VORN_X_CHILD");
  if (!dir) GTEST_SKIP() << "runs under XvfbRun only";
  std::ofstream(fs::path(dir) / "ran") << "yes";
}

TEST(XvfbRun, TheChildRunsItsTestsInAShardedRun) {
  if (!xvfb::have("xvfb-run") || !xvfb::have("Xvfb")) GTEST_SKIP() << "xvfb-run is not installed";
  testutil::TempDir tmp;
  // As the sharded suite sets them: this one test is the first of two shards.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* v : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}) {
    const char* was = std::getenv(v);
    saved.emplace_back(v, was ? std::optional<std::string>(was) : std::nullopt);
  }
  ::setenv("GTEST_TOTAL_SHARDS", "2", 1);
  ::setenv("GTEST_SHARD_INDEX", "1", 1);
  auto [rc, out] = xvfb::run("XvfbChild.*", {"VORN_X_CHILD=" + tmp.path().string()}, tmp.path() / "child.log");
  for (const auto& [v, was] : saved)
    if (was) ::setenv(v, was->c_str(), 1);
    else ::unsetenv(v);
  EXPECT_FALSE(xvfb::ran_no_test(out)) << out;
  if (out.find("[ RUN      ] XvfbChild") == std::string::npos) GTEST_SKIP() << "no X server could be started:\n" << out;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(fs::exists(tmp.path() / "ran")) << out;
}

TEST(WinshellWindowsLooks, AnswerAsFailuresOnThisSystem) {
  EXPECT_TRUE(winshell::program_windows("Vorn").empty());
  EXPECT_FALSE(winshell::set_dark_title(nullptr, true));
  EXPECT_EQ(winshell::apps_dark(), std::nullopt);
}

TEST(WinshellLoad, NoDisplayMeansUnavailable) {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if ((x && *x) || (wl && *wl)) GTEST_SKIP() << "a display is there";
  EXPECT_THROW(winshell::load(), winshell::Unavailable);
}

#ifdef VORN_HAVE_WEBKIT

// The module beside the test program is the one built with it.
fs::path built_module() { return fs::read_symlink("/proc/self/exe").parent_path() / module::FILE_NAME; }

TEST(WinshellModule, AMissingOrForeignFileIsRefused) {
  testutil::TempDir tmp;
  fs::path text = tmp.path() / "text.so";
  std::ofstream(text) << "not a shared object\n";
  fs::path empty = tmp.path() / "empty.so";
  std::ofstream{empty};
  // A real shared object that lacks the entry point.
  fs::path foreign = "/lib/x86_64-linux-gnu/libz.so.1";
  struct Case {
    const char* what;
    fs::path file;
  };
  for (const Case& c : {Case{"missing", tmp.path() / "vorn-window.so"}, Case{"not an object", text},
                        Case{"empty", empty}, Case{"no entry", foreign}}) {
    if (c.file == foreign && !fs::exists(foreign)) continue;
    try {
      winshell::detail::open_module(c.file);
      ADD_FAILURE() << c.what << " was taken";
    } catch (const winshell::ModuleMissing& e) {
      EXPECT_NE(std::string(e.what()).find(c.file.filename().string()), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(WinshellModule, TheBuiltModuleIsOfThisBuild) {
  ASSERT_TRUE(fs::exists(built_module()));
  const module::Table* t = winshell::detail::open_module(built_module());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->version, module::VERSION);
}

TEST(ShellUnderX, WindowsBridgeAndEvents) {
  if (!xvfb::have("xvfb-run") || !xvfb::have("Xvfb")) GTEST_SKIP() << "xvfb-run is not installed";
  testutil::TempDir tmp;
  fs::path png = xvfb::shots() / "shell-window.png";
  fs::remove(png);
  auto [rc, out] = xvfb::run("ShellXChild.*",
                             {"VORN_X_CHILD=" + tmp.path().string(), "VORN_X_SHOT=" + png.string(),
                              "HOME=" + tmp.path().string()},
                             tmp.path() / "child.log");
  ASSERT_FALSE(xvfb::ran_no_test(out)) << out;
  if (out.find("[ RUN      ] ShellXChild") == std::string::npos)
    GTEST_SKIP() << "no X server could be started:\n" << out;
  if (out.find("[  SKIPPED ] ShellXChild") != std::string::npos)
    GTEST_SKIP() << "the shell could not be loaded under Xvfb:\n" << out;
  ASSERT_EQ(rc, 0) << out;
  EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0);
  EXPECT_TRUE(fs::exists(tmp.path() / "storage"));
}

// Runs inside the virtual X server only.
TEST(ShellXChild, WindowsBridgeAndEvents) {
  const char* dir = std::getenv("VORN_X_CHILD");
  if (!dir) GTEST_SKIP() << "runs under ShellUnderX only";
  winshell::Shell* shell = nullptr;
  try {
    shell = &winshell::load();
  } catch (const winshell::Unavailable& e) {
    GTEST_SKIP() << e.what();
  }
  auto screens = shell->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].x, 0);
  EXPECT_EQ(screens[0].width, 1600);
  EXPECT_EQ(screens[0].height, 1000);

  // The page calls the bridge three ways, then reports what it saw.
  static std::mutex mu;
  static std::vector<std::string> seen;
  auto note = [](const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(s);
  };
  winshell::WindowSpec spec;
  spec.title = "Vorn";
  spec.width = 1000;
  spec.height = 680;
  spec.x = 40;
  spec.y = 30;
  spec.background = "#F4F6F9";
  spec.html =
      "<!doctype html><meta charset=utf-8><body style='font:18px sans-serif'><h2>Shell test</h2><p id=r></p>"
      "<script>"
      "var r=document.getElementById('r');"
      "window.vorn.echo(1,'a',{b:true},null).then(function(v){"
      "  r.textContent='echo '+JSON.stringify(v);"
      "  return window.vorn.boom();"
      "}).then(function(){window.vorn.report('boom answered');},"
      "        function(e){window.vorn.report(r.textContent+' / boom refused: '+e.message);});"
      "</script>";
  spec.bridge["echo"] = [](const json& args) { return json{{"got", args}}; };
  spec.bridge["boom"] = [](const json&) -> json { throw std::runtime_error("nope"); };
  static std::thread closer;
  static winshell::Window* win = nullptr;
  spec.bridge["report"] = [note](const json& args) {
    note("report " + args[0].get<std::string>());
    winshell::detail::snapshot(*win, std::getenv("VORN_X_SHOT"), [](bool ok) {
      EXPECT_TRUE(ok);
      // Closing works from any thread.
      closer = std::thread([] { win->close(); });
    });
    return json(true);
  };
  winshell::Window& w = shell->create(spec);
  win = &w;
  w.shown.add([note] { note("shown"); });
  w.resized.add([note](double a, double b) { note("resized " + std::to_string(int(a)) + "x" + std::to_string(int(b))); });
  w.moved.add([note](double a, double b) { note("moved " + std::to_string(int(a)) + "," + std::to_string(int(b))); });
  w.closed.add([note] { note("closed"); });
  winshell::StartOptions opts;
  opts.storage = fs::path(dir) / "storage";
  shell->start(opts);
  closer.join();
  w.close();  // after the close: nothing happens

  std::vector<std::string> got;
  {
    std::lock_guard<std::mutex> g(mu);
    got = seen;
  }
  auto has = [&](const std::string& s) { return std::find(got.begin(), got.end(), s) != got.end(); };
  EXPECT_TRUE(has("shown"));
  EXPECT_TRUE(has("resized 1000x680"));
  EXPECT_TRUE(has("moved 40,30"));
  EXPECT_TRUE(has("report echo {\"got\":[1,\"a\",{\"b\":true},null]} / boom refused: nope"));
  EXPECT_EQ(got.back(), "closed");
  EXPECT_EQ(std::count(got.begin(), got.end(), "closed"), 1);

  // A second loop in the same process, as a window after a message window.
  winshell::WindowSpec again;
  again.title = "Vorn";
  again.width = 560;
  again.height = 320;
  again.html = "<p>again</p>";
  winshell::Window& w2 = shell->create(again);
  w2.shown.add([&w2] { w2.close(); });
  winshell::StartOptions priv;
  priv.private_mode = true;
  shell->start(priv);

  // A window closed before its loop starts never shows and holds nothing up.
  winshell::Window& w3 = shell->create(again);
  int shown3 = 0, closed3 = 0;
  w3.shown.add([&] { ++shown3; });
  w3.closed.add([&] { ++closed3; });
  w3.close();
  shell->start(priv);
  EXPECT_EQ(shown3, 0);
  EXPECT_EQ(closed3, 1);
}

#endif  // VORN_HAVE_WEBKIT

}  // namespace
