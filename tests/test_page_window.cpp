// The page in the desktop window's engine (WebKitGTK) under a virtual X
// server: the built program serves it, the window loads it through
// /open/<secret>, and the page's script must run to its end there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/db.hpp"
#include "desktop/winshell.hpp"
#include "program.hpp"
#include "testutil.hpp"
#include "xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

fs::path bundle() { return db::ROOT / "app" / "web" / "app.js"; }

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

TEST(PageUnderX, TheWindowRunsThePage) {
#ifndef VORN_HAVE_WEBKIT
  GTEST_SKIP() << "built without WebKitGTK";
#endif
  if (!xvfb::have("xvfb-run") || !xvfb::have("Xvfb")) GTEST_SKIP() << "xvfb-run is not installed";
  ASSERT_TRUE(fs::exists(bundle())) << "the page is not built: run scripts/build-web";
  testutil::TempDir tmp;
  fs::path png = xvfb::shots() / "page-window.png";
  fs::remove(png);
  auto [rc, out] = xvfb::run("PageXChild.*",
                             {"VORN_X_CHILD=" + tmp.path().string(), "VORN_X_SHOT=" + png.string(),
                              "HOME=" + tmp.path().string()},
                             tmp.path() / "child.log");
  ASSERT_FALSE(xvfb::ran_no_test(out)) << out;
  if (out.find("[ RUN      ] PageXChild") == std::string::npos)
    GTEST_SKIP() << "no X server could be started:\n" << out;
  if (out.find("[  SKIPPED ] PageXChild") != std::string::npos)
    GTEST_SKIP() << "the shell could not be loaded under Xvfb:\n" << out;
  ASSERT_EQ(rc, 0) << out;
  EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0);
}

#ifdef VORN_HAVE_WEBKIT

// Runs inside the virtual X server only.
TEST(PageXChild, TheWindowRunsThePage) {
  const char* dir = std::getenv("VORN_X_CHILD");
  if (!dir) GTEST_SKIP() << "runs under PageUnderX only";
  winshell::Shell* shell = nullptr;
  try {
    shell = &winshell::load();
  } catch (const winshell::Unavailable& e) {
    GTEST_SKIP() << e.what();
  }

  // The program itself serves the page, with no window of its own; its
  // offer to open a browser goes to an xdg-open that does nothing.
  fs::path data = fs::path(dir) / "data";
  fs::path bin = fs::path(dir) / "bin";
  fs::create_directories(data);
  fs::create_directories(bin);
  {
    std::ofstream f(bin / "xdg-open");
    f << "#!/bin/sh\nexit 0\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  int port = free_port();
  ASSERT_GT(port, 0);
  const char* path = std::getenv("PATH");
  program::Child vorn({"vorn"},
                      {{"VORN_DATA", data.string()},
                       {"VORN_PORT", std::to_string(port)},
                       {"VORN_BROWSER", "1"},
                       {"PATH", bin.string() + ":" + (path ? path : "")},
                       {"ASAN_OPTIONS", "detect_leaks=0"}},
                      fs::path(dir) / "vorn.log");
  std::string key;
  for (auto end = std::chrono::steady_clock::now() + 60s; key.empty() && std::chrono::steady_clock::now() < end;) {
    std::string text = xvfb::read_file(data / "session.key");
    std::string want = std::to_string(port) + " ";
    if (text.rfind(want, 0) == 0) key = text.substr(want.size());
    else std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(key.empty()) << xvfb::read_file(fs::path(dir) / "vorn.log");

  // The page tells its window the theme once it has rendered: the sign that
  // its script ran through in this engine.
  static std::mutex mu;
  static std::condition_variable cv;
  static json told;
  static std::atomic<bool> done{false};
  static winshell::Window* win = nullptr;
  winshell::WindowSpec spec;
  spec.title = "Vorn";
  spec.width = 1200;
  spec.height = 800;
  spec.url = "http://127.0.0.1:" + std::to_string(port) + "/open/" + key;
  spec.bridge["theme"] = [](const json& args) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (!told.is_null()) return json(true);
      told = args;
    }
    winshell::detail::snapshot(*win, std::getenv("VORN_X_SHOT"), [](bool ok) {
      EXPECT_TRUE(ok);
      done = true;
      cv.notify_all();
    });
    return json(true);
  };
  winshell::Window& w = shell->create(spec);
  win = &w;
  // Closing works from any thread: after the snapshot, or after a minute
  // without a sign from the page.
  std::thread closer([] {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, 60s, [] { return done.load(); });
    l.unlock();
    win->close();
  });
  winshell::StartOptions opts;
  opts.private_mode = true;
  shell->start(opts);
  {
    std::lock_guard<std::mutex> g(mu);
    done = true;
  }
  cv.notify_all();
  closer.join();
  vorn.signal(SIGTERM);
  vorn.wait(20s);

  json got;
  {
    std::lock_guard<std::mutex> g(mu);
    got = told;
  }
  ASSERT_TRUE(got.is_array()) << "the page never reached its window: a script error in WebKitGTK?";
  EXPECT_EQ(got[0], "system");  // a new install follows the computer
  EXPECT_TRUE(got[1].is_boolean());
}

#endif  // VORN_HAVE_WEBKIT

}  // namespace
