#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/db.hpp"
#include "desktop/desktop.hpp"
#include "testutil.hpp"
#include "desktop/winshell.hpp"
#include "http/server.hpp"
#include "program.hpp"
#include "xvfb.hpp"

#ifdef VORN_HAVE_WEBKIT
#include <glib.h>
#endif

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// ---- Loopback listeners ----------------------------------------------------------

bool bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The first of `n` consecutive free loopback ports, picked at random so that
// test processes running side by side rarely meet.
int free_range(int n = 10) {
  std::random_device rd;
  std::mt19937 g(rd());
  std::uniform_int_distribution<int> d(20000, 60000);
  for (int tries = 0; tries < 500; ++tries) {
    int base = d(g);
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) ok = bindable(base + i);
    if (ok) return base;
  }
  throw std::runtime_error("no free port range");
}

std::string http(int status, const std::string& body, const std::string& ctype = "application/json") {
  return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: " + ctype +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A listener on 127.0.0.1. With a handler it answers every request with what
// the handler gives; without one it accepts nothing and never answers.
class Loopback {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  // `keep_open`: the connection stays open after the answer, as the real
  // server keeps an API connection whose body was read in full.
  explicit Loopback(int port, Handler h = nullptr, bool keep_open = false)
      : handler_(std::move(h)), keep_open_(keep_open) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen on " + std::to_string(port));
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (handler_) thread_ = std::thread([this] { loop(); });
  }
  ~Loopback() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : kept_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(req);
      }
      std::string answer = handler_(req);
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (keep_open_) {
        kept_.push_back(c);
      } else {
        ::close(c);
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  Handler handler_;
  bool keep_open_ = false;
  std::vector<int> kept_;  // the loop thread's only
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

std::string header(const std::string& req, const std::string& name) {
  auto p = req.find("\r\n" + name + ": ");
  if (p == std::string::npos) return "<none>";
  p += name.size() + 4;
  return req.substr(p, req.find("\r\n", p) - p);
}

// A copy of the program as the probe sees it: it refuses a wrong secret and
// names its data folder.
Loopback::Handler copy_of(const std::string& folder, const std::string& secret) {
  return [folder, secret](const std::string& req) {
    if (header(req, "X-Vorn-Key") != secret) return http(403, R"({"error": "no key", "code": "no_key"})");
    return http(200, json{{"version", "1.2.3"}, {"name", "Vorn"}, {"data_folder", folder}}.dump());
  };
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- A stand-in window shell ----------------------------------------------------------

class FakeWindow : public winshell::Window {
 public:
  void close() override {
    std::lock_guard<std::mutex> g(mu_);
    closing_ = true;
    cv_.notify_all();
  }
  void wait_closed() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [this] { return closing_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
};

// Shows nothing: start() fires shown, runs `during` and then waits until the
// window is closed (by `during`, another thread or quit()).
class FakeShell : public winshell::Shell {
 public:
  std::vector<winshell::Screen> screens() override {
    if (screens_fail) throw std::runtime_error("no screens");
    return screen_list;
  }
  void allow_downloads() override { downloads = true; }
  void open_links_outside() override { outside = true; }
  winshell::Window& create(const winshell::WindowSpec& spec) override {
    specs.push_back(spec);
    windows.push_back(std::make_unique<FakeWindow>());
    return *windows.back();
  }
  void start(const winshell::StartOptions& opts) override {
    starts.push_back(opts);
    if (start_error) throw std::runtime_error(*start_error);
    FakeWindow& w = *windows.back();
    w.shown.fire();
    if (during) {
      during(w);
    } else {
      w.close();
    }
    w.wait_closed();
    w.closed.fire();
  }

  std::vector<winshell::Screen> screen_list{{0, 0, 1920, 1080}};
  bool screens_fail = false;
  std::optional<std::string> start_error;
  std::function<void(FakeWindow&)> during;
  bool downloads = false, outside = false;
  std::vector<winshell::WindowSpec> specs;
  std::vector<winshell::StartOptions> starts;
  std::vector<std::unique_ptr<FakeWindow>> windows;
};

// ---- A stand-in server ----------------------------------------------------------------

// The last three stop calls. The server thread may log its start after a quick
// window has already asked it to stop; the stop order is what matters.
std::vector<std::string> stop_tail(const std::vector<std::string>& calls) {
  std::vector<std::string> stops;
  for (const auto& c : calls)
    if (c.rfind("serve_forever on ", 0) != 0) stops.push_back(c);
  if (stops.size() < 3) return stops;
  return {stops.end() - 3, stops.end()};
}

// Records what the start asks of it; its listener comes up in serve() or, with
// `listen_in_loop`, only once serve_forever runs.
class FakeServer {
 public:
  bool damaged = false;
  bool listen_in_loop = false;

  desktop::Server hooks() {
    desktop::Server s;
    s.version = "9.8.7";
    s.serve = [this](int port) {
      note("serve " + std::to_string(port));
      if (damaged) throw desktop::Damaged("The file <tesk.db> & co is damaged.");
      port_ = port;
      if (!listen_in_loop) listener_ = std::make_unique<Loopback>(port, [](const std::string&) { return http(404, "{}"); });
      return std::string("k3y");
    };
    s.serve_forever = [this] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      note(std::string("serve_forever on ") + name);
      if (listen_in_loop) listener_ = std::make_unique<Loopback>(port_, [](const std::string&) { return http(404, "{}"); });
      std::unique_lock<std::mutex> g(mu_);
      serving_ = true;
      cv_.wait(g, [this] { return stop_; });
      serving_ = false;
      cv_.notify_all();
    };
    s.shutdown = [this] {
      note("shutdown");
      std::unique_lock<std::mutex> g(mu_);
      stop_ = true;
      cv_.notify_all();
      cv_.wait(g, [this] { return !serving_; });
    };
    s.close = [this] {
      note("close");
      listener_.reset();
    };
    s.closed = [this] { note("closed"); };
    return s;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  bool called(const std::string& prefix) {
    for (const auto& c : calls())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  void note(const std::string& c) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(c);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  bool stop_ = false;
  bool serving_ = false;
  int port_ = 0;
  std::unique_ptr<Loopback> listener_;
};

// Each test gets its own data folder, no real window, no real browser and no
// VORN_BROWSER from outside.
class Desktop : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    fs::create_directories(db::DATA);
    const char* b = std::getenv("VORN_BROWSER");
    if (b) saved_browser_ = b;
    ::unsetenv("VORN_BROWSER");
    desktop::detail::set_shell([this] { return &shell; });
    desktop::detail::set_browser([this](const std::string& url) {
      {
        std::lock_guard<std::mutex> g(mu_);
        opened_.push_back(url);
      }
      if (on_browser) on_browser(url);
      return true;
    });
    desktop::set_server(server.hooks());
  }
  void TearDown() override {
    desktop::detail::set_shell(nullptr);
    desktop::detail::set_browser(nullptr);
    desktop::set_server({});
    if (saved_browser_) {
      ::setenv("VORN_BROWSER", saved_browser_->c_str(), 1);
    } else {
      ::unsetenv("VORN_BROWSER");
    }
    DataTest::TearDown();
  }
  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> g(mu_);
    return opened_;
  }
  void set_theme(const std::string& theme, const std::string& style) {
    db::Conn c = db::connect();
    db::set_setting(c, "theme", json(theme).dump());
    db::set_setting(c, "light_style", json(style).dump());
    c.commit();
  }

  FakeShell shell;
  FakeServer server;
  std::function<void(const std::string&)> on_browser;

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
  std::optional<std::string> saved_browser_;
};

// ---- Port probe and running copy ------------------------------------------------------

TEST(PortProbe, FreePortsAndHeldPorts) {
  int base = free_range(2);
  EXPECT_TRUE(desktop::port_free(base));
  Loopback held(base + 1, [](const std::string&) { return http(200, "{}"); });
  EXPECT_FALSE(desktop::port_free(base + 1));
  // The probe takes nothing from the listener.
  EXPECT_TRUE(desktop::wait_ready(base + 1, 1));
  for (int bad : {0, -5, 65536, 70000}) EXPECT_FALSE(desktop::port_free(bad)) << bad;
}

TEST(PortProbe, WaitReadyAnswersAtOnceOrGivesUp) {
  int base = free_range(2);
  Loopback up(base, [](const std::string&) { return http(200, "{}"); });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(desktop::wait_ready(base));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(desktop::wait_ready(base + 1, 3));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);  // two pauses between three tries
}

TEST(PortProbe, WaitReadySeesAServerThatComesUpLater) {
  int base = free_range(1);
  std::unique_ptr<Loopback> late;
  std::thread t([&] {
    std::this_thread::sleep_for(300ms);
    late = std::make_unique<Loopback>(base, [](const std::string&) { return http(200, "{}"); });
  });
  EXPECT_TRUE(desktop::wait_ready(base, 50));
  t.join();
}

class RunningCopy : public Desktop {};

TEST_F(RunningCopy, NothingListeningMeansNoCopyAndNoRequest) {
  int base = free_range(1);
  write_file(db::DATA / "session.key", std::to_string(base) + " s3cret");
  EXPECT_FALSE(desktop::running_vorn(base));
}

TEST_F(RunningCopy, OurCopyAnswersWithTheSavedSecret) {
  int base = free_range(1);
  write_file(db::DATA / "session.key", std::to_string(base) + " s3cret\n");
  Loopback copy(base, copy_of(db::DATA.string(), "s3cret"));
  EXPECT_TRUE(desktop::running_vorn(base));
  auto reqs = copy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].substr(0, reqs[0].find("\r\n")), "GET /api/about HTTP/1.0");
  EXPECT_EQ(header(reqs[0], "X-Vorn-Key"), "s3cret");
}

TEST_F(RunningCopy, AnAnswerIsReadByItsLengthWhileTheConnectionStaysOpen) {
  int base = free_range(1);
  write_file(db::DATA / "session.key", std::to_string(base) + " s3cret");
  Loopback copy(base, copy_of(db::DATA.string(), "s3cret"), true);
  EXPECT_TRUE(desktop::running_vorn(base));
}

// The program's own server, started as the start starts it, is found on its
// port with the secret it saved, and only there.
TEST_F(RunningCopy, TheRealServerIsFoundWithItsSavedSecret) {
  int base = free_range(2);
  db::connect();  // the file's first preparation, as the start makes it
  server::Server srv(base + 1, {});
  server::start_key(base + 1);
  std::thread loop([&] { srv.serve_forever(); });
  struct Stop {
    server::Server& srv;
    std::thread& loop;
    ~Stop() {
      srv.shutdown();
      loop.join();
      srv.server_close();
      server::detail::reset_key();
    }
  } stop{srv, loop};

  EXPECT_EQ(desktop::find_running(base, 2), base + 1);
  // Another copy's secret is refused by the server.
  std::string ours = read_file(db::DATA / "session.key");
  write_file(db::DATA / "session.key", std::to_string(base + 1) + " not-the-secret");
  EXPECT_FALSE(desktop::running_vorn(base + 1));
  write_file(db::DATA / "session.key", ours);
  EXPECT_TRUE(desktop::running_vorn(base + 1));
}

TEST_F(RunningCopy, AFolderNamedThroughALinkIsTheSameFolder) {
  int base = free_range(1);
  fs::path link = db::DATA.parent_path() / "data-link";
  fs::create_directory_symlink(db::DATA, link);
  write_file(db::DATA / "session.key", std::to_string(base) + " s3cret");
  Loopback copy(base, copy_of(link.string() + "/", "s3cret"));
  EXPECT_TRUE(desktop::running_vorn(base));
}

TEST_F(RunningCopy, WhatIsNotOurCopy) {
  struct Case {
    const char* what;
    std::function<std::string()> answer;
  };
  std::string ours = db::DATA.string();
  fs::path other = db::DATA.parent_path() / "other";
  fs::create_directories(other);
  std::vector<Case> cases{
      {"a copy on another data folder",
       [&] { return http(200, json{{"version", "1"}, {"data_folder", other.string()}}.dump()); }},
      {"an error status", [&] { return http(500, json{{"version", "1"}, {"data_folder", ours}}.dump()); }},
      {"an HTML page", [] { return http(200, "<html><body>hello</body></html>", "text/html"); }},
      {"a JSON list", [&] { return http(200, json::array({ours}).dump()); }},
      {"no version", [&] { return http(200, json{{"data_folder", ours}}.dump()); }},
      {"an empty data folder", [] { return http(200, R"({"version": "1", "data_folder": ""})"); }},
      {"a data folder that is no text", [] { return http(200, R"({"version": "1", "data_folder": 7})"); }},
      {"a body that is not UTF-8", [] { return http(200, "{\"version\": \"1\", \"data_folder\": \"\xff\xfe\"}"); }},
      {"a body shorter than announced",
       [&] {
         std::string b = json{{"version", "1"}, {"data_folder", ours}}.dump();
         return "HTTP/1.0 200 OK\r\nContent-Length: 999\r\n\r\n" + b;
       }},
      {"no HTTP at all", [] { return std::string("SSH-2.0-OpenSSH\r\n\r\n"); }},
  };
  for (const auto& c : cases) {
    int base = free_range(1);
    write_file(db::DATA / "session.key", std::to_string(base) + " s3cret");
    Loopback other_program(base, [&](const std::string&) { return c.answer(); });
    EXPECT_FALSE(desktop::running_vorn(base)) << c.what;
  }
}

TEST_F(RunningCopy, ASecretSavedForAnotherPortIsNotSent) {
  int base = free_range(2);
  write_file(db::DATA / "session.key", std::to_string(base + 1) + " s3cret");
  Loopback copy(base, copy_of(db::DATA.string(), "s3cret"));
  EXPECT_FALSE(desktop::running_vorn(base));
  ASSERT_EQ(copy.requests().size(), 1u);
  EXPECT_EQ(header(copy.requests()[0], "X-Vorn-Key"), "");
}

TEST_F(RunningCopy, BrokenSessionFilesGiveNoSecret) {
  for (const char* text : {"", "onlyone", "a b c", "notaport s3cret", "12x s3cret", "s3cret 12"}) {
    write_file(db::DATA / "session.key", text);
    EXPECT_EQ(desktop::detail::saved_key(12), std::nullopt) << text;
  }
  write_file(db::DATA / "session.key", "  12\ts3cret\n");
  EXPECT_EQ(desktop::detail::saved_key(12), "s3cret");
  fs::remove(db::DATA / "session.key");
  EXPECT_EQ(desktop::detail::saved_key(12), std::nullopt);
}

TEST_F(RunningCopy, AListenerThatNeverAnswersIsGivenUpOn) {
  int base = free_range(1);
  Loopback silent(base);  // listens, never accepts
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(desktop::running_vorn(base));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
}

TEST_F(RunningCopy, FindRunningLooksPastFreePortsAndOtherPrograms) {
  int base = free_range(10);
  write_file(db::DATA / "session.key", std::to_string(base + 3) + " s3cret");
  Loopback other(base + 1, [](const std::string&) { return http(200, "<html></html>", "text/html"); });
  Loopback copy(base + 3, copy_of(db::DATA.string(), "s3cret"));
  EXPECT_EQ(desktop::find_running(base), base + 3);
  EXPECT_EQ(desktop::find_running(base, 3), std::nullopt);
  EXPECT_EQ(desktop::find_running(base + 4), std::nullopt);
}

TEST_F(RunningCopy, OpenUrlTakesTheGivenOrTheSavedSecret) {
  write_file(db::DATA / "session.key", "8003 saved");
  EXPECT_EQ(desktop::open_url(8003), "http://127.0.0.1:8003/open/saved");
  EXPECT_EQ(desktop::open_url(8003, "given"), "http://127.0.0.1:8003/open/given");
  EXPECT_EQ(desktop::open_url(8004), "http://127.0.0.1:8004");
}

// ---- Window state file -----------------------------------------------------------------

class WindowState : public Desktop {};

TEST_F(WindowState, ValuesAreHeldToTheirBounds) {
  struct Case {
    const char* file;
    json want;
  };
  const json dflt = {{"width", 1440}, {"height", 900}, {"x", nullptr}, {"y", nullptr}, {"maximized", false}};
  auto with = [&](json patch) {
    json w = dflt;
    for (auto& [k, v] : patch.items()) w[k] = v;
    return w;
  };
  std::vector<Case> cases{
      {nullptr, dflt},
      {"not json", dflt},
      {"[1, 2]", dflt},
      {"7", dflt},
      {"\xff\xfe{}", dflt},
      {R"({"width": 500, "height": 700})", with({{"height", 700}})},
      {R"({"width": 10000, "height": 640})", with({{"width", 10000}, {"height", 640}})},
      {R"({"width": 10000.5, "height": 10001})", dflt},
      {R"({"width": 1200.5})", with({{"width", 1200.5}})},
      {R"({"width": "1200", "height": null})", dflt},
      {R"({"x": 100})", dflt},
      {R"({"x": "100", "y": 50})", dflt},
      {R"({"x": -20000, "y": 20000})", with({{"x", -20000}, {"y", 20000}})},
      {R"({"x": -20001, "y": 5})", dflt},
      {R"({"x": true, "y": 5})", dflt},
      {R"({"maximized": 1})", with({{"maximized", true}})},
      {R"({"maximized": "yes"})", with({{"maximized", true}})},
      {R"({"maximized": [0]})", with({{"maximized", true}})},
      {R"({"maximized": 0})", dflt},
      {R"({"maximized": ""})", dflt},
      {R"({"maximized": {}})", dflt},
      {R"({"maximized": null, "extra": 1})", dflt},
  };
  for (const auto& c : cases) {
    if (c.file) {
      write_file(desktop::state_file(), c.file);
    } else {
      fs::remove(desktop::state_file());
    }
    EXPECT_EQ(desktop::load_state().dump(), c.want.dump()) << (c.file ? c.file : "no file");
  }
}

TEST_F(WindowState, SavedTextReadsBack) {
  desktop::save_state({{"width", 1000}, {"height", 700}, {"x", -30}, {"y", 12}, {"maximized", true}});
  EXPECT_EQ(read_file(desktop::state_file()),
            R"({"width": 1000, "height": 700, "x": -30, "y": 12, "maximized": true})");
  EXPECT_EQ(desktop::load_state()["x"], -30);
  desktop::save_state({{"width", 1200.5}, {"height", 700.0}, {"maximized", false}});
  EXPECT_EQ(read_file(desktop::state_file()),
            R"({"width": 1200.5, "height": 700.0, "x": null, "y": null, "maximized": false})");
  json back = desktop::load_state();
  EXPECT_TRUE(back["x"].is_null());
  EXPECT_EQ(back["width"], 1200.5);
}

TEST_F(WindowState, AFailedWriteIsSilentAndKeepsTheOldFile) {
  desktop::save_state({{"width", 1000}, {"height", 700}, {"x", 1}, {"y", 2}, {"maximized", false}});
  std::string before = read_file(desktop::state_file());
  ::chmod(db::DATA.c_str(), 0500);
  bool writable = ::access(db::DATA.c_str(), W_OK) == 0;  // root writes anyway
  EXPECT_NO_THROW(desktop::save_state({{"width", 2000}}));
  ::chmod(db::DATA.c_str(), 0700);
  if (!writable) {
    EXPECT_EQ(read_file(desktop::state_file()), before);
  }
  db::set_data_folder(db::DATA / "gone");
  EXPECT_NO_THROW(desktop::save_state({{"width", 2000}}));
  EXPECT_FALSE(fs::exists(desktop::state_file()));
}

TEST(WindowPlace, TheSizeIsHeldToTheScreenItOpensOn) {
  using winshell::Screen;
  std::vector<Screen> screens{{0, 0, 1400, 900}, {1400, 0, 2560, 1440}};
  struct Case {
    json x, y;
    int width, height;
    int want_w, want_h;
  };
  for (const Case& c : std::initializer_list<Case>{{nullptr, nullptr, 1440, 900, 1400, 900},
                                                  {10, 10, 1440, 1000, 1400, 900},
                                                  {1500, 10, 1440, 1000, 1440, 1000},
                                                  {1500, 10, 3000, 1000, 2560, 1000},
                                                  {nullptr, nullptr, 1000, 700, 1000, 700}}) {
    json st = {{"width", c.width}, {"height", c.height}, {"x", c.x}, {"y", c.y}, {"maximized", false}};
    json got = desktop::fit_screen(st, screens);
    EXPECT_EQ(got["width"], c.want_w) << st.dump();
    EXPECT_EQ(got["height"], c.want_h) << st.dump();
    EXPECT_EQ(got["x"], c.x);
  }
  json st = {{"width", 1440}, {"height", 900}, {"x", nullptr}, {"y", nullptr}, {"maximized", false}};
  EXPECT_EQ(desktop::fit_screen(st, {}), st);
}

TEST(WindowPlace, APlaceOnNoScreenIsDropped) {
  using winshell::Screen;
  json st = {{"width", 1000}, {"height", 700}, {"x", 0}, {"y", 0}, {"maximized", true}};
  auto at = [&](double x, double y) {
    json s = st;
    s["x"] = x;
    s["y"] = y;
    return s;
  };
  std::vector<Screen> one{{0, 0, 1920, 1080}};
  std::vector<Screen> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  std::vector<Screen> edgeless{{std::nullopt, std::nullopt, 800, 600}};
  struct Case {
    double x, y;
    const std::vector<Screen>* screens;
    bool stays;
  };
  for (const Case& c : std::initializer_list<Case>{{-40, -40, &one, true},
                                                  {1800, 1000, &one, true},
                                                  {1801, 1000, &one, false},
                                                  {1800, 1001, &one, false},
                                                  {-41, 0, &one, false},
                                                  {2500, 100, &one, false},
                                                  {2500, 100, &two, true},
                                                  {680, 520, &edgeless, true},
                                                  {681, 0, &edgeless, false}}) {
    json got = desktop::on_screen(at(c.x, c.y), *c.screens);
    if (c.stays) {
      EXPECT_EQ(got["x"], c.x) << c.x << "," << c.y;
    } else {
      EXPECT_TRUE(got["x"].is_null() && got["y"].is_null()) << c.x << "," << c.y;
      EXPECT_EQ(got["width"], 1000);
      EXPECT_EQ(got["maximized"], true);
    }
  }
  json centred = {{"width", 1000}, {"height", 700}, {"x", nullptr}, {"y", nullptr}, {"maximized", false}};
  EXPECT_EQ(desktop::on_screen(centred, one), centred);
  EXPECT_EQ(desktop::on_screen(at(99999, 99999), {}), at(99999, 99999));
}

// ---- Native window ---------------------------------------------------------------------

TEST(WindowLooks, BackgroundByAppearance) {
  struct Case {
    const char *theme, *style, *want;
  };
  for (const Case& c : std::initializer_list<Case>{{"dark", "leaf", "#0B0F14"},
                                                  {"light", "classic", "#F4F6F9"},
                                                  {"light", "leaf", "#F4F8F5"},
                                                  {"system", "leaf", "#0B0F14"},
                                                  {"odd", "classic", "#0B0F14"}}) {
    EXPECT_EQ(desktop::background(c.theme, c.style), c.want) << c.theme << "/" << c.style;
  }
}

TEST(WindowLooks, TitleBarCallsAnswerAsFailuresHere) {
  for (const char* mode : {"", "Dark", "blue"}) EXPECT_FALSE(desktop::title_bar(mode)) << mode;
  // No native windows to colour on this system: nothing takes.
  EXPECT_FALSE(desktop::title_bar("dark"));
  EXPECT_FALSE(desktop::Api::theme("light", true));
  EXPECT_TRUE(desktop::system_dark());
  EXPECT_FALSE(desktop::win_icon(desktop::ico()));
}

class NativeWindow : public Desktop {};

TEST_F(NativeWindow, NoShellGivesTheReasonAndFalse) {
  ::setenv("VORN_BROWSER", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(desktop::window("http://127.0.0.1:1/open/k"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening Vorn in your browser: VORN_BROWSER is set.\n");
  EXPECT_TRUE(shell.specs.empty());

  ::setenv("VORN_BROWSER", "", 1);  // empty counts as unset
  EXPECT_TRUE(desktop::window("http://127.0.0.1:1/open/k"));

  desktop::detail::set_shell([]() -> winshell::Shell* { throw winshell::Unavailable("no display"); });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(desktop::window("http://127.0.0.1:1/open/k"));
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.rfind("Opening Vorn in your browser: ", 0), 0u) << line;
  EXPECT_NE(line.find("(no display)"), std::string::npos) << line;

  // A missing or broken window module takes the browser road with its own line.
  desktop::detail::set_shell(
      []() -> winshell::Shell* { throw winshell::ModuleMissing("vorn-window.so: cannot open shared object file"); });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(desktop::window("http://127.0.0.1:1/open/k"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Opening Vorn in your browser: the window module cannot be loaded "
            "(vorn-window.so: cannot open shared object file).\n");
}

TEST_F(NativeWindow, MadeFromTheSavedStateAndLooks) {
  set_theme("light", "leaf");
  desktop::save_state({{"width", 1000}, {"height", 700}, {"x", 30}, {"y", 40}, {"maximized", true}});
  EXPECT_TRUE(desktop::window("http://127.0.0.1:8001/open/k"));
  ASSERT_EQ(shell.specs.size(), 1u);
  const auto& s = shell.specs[0];
  EXPECT_EQ(s.url, "http://127.0.0.1:8001/open/k");
  EXPECT_EQ(s.title, desktop::title());
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(1000, 700));
  EXPECT_EQ(s.x, 30);
  EXPECT_EQ(s.y, 40);
  EXPECT_TRUE(s.maximized);
  EXPECT_EQ(std::make_pair(s.min_width, s.min_height), desktop::MIN_SIZE);
  EXPECT_EQ(s.background, "#F4F8F5");
  EXPECT_TRUE(s.text_select && s.zoom);
  EXPECT_TRUE(s.bridge.count("theme"));
  EXPECT_FALSE(s.bridge.at("theme")(json::array({"light", true})).get<bool>());
  EXPECT_TRUE(shell.downloads && shell.outside);
  ASSERT_EQ(shell.starts.size(), 1u);
  EXPECT_FALSE(shell.starts[0].private_mode);
  EXPECT_EQ(shell.starts[0].storage, db::DATA / "webview");
}

TEST_F(NativeWindow, APlaceOffEveryScreenIsCentredUnlessScreensCannotBeRead) {
  desktop::save_state({{"width", 1000}, {"height", 700}, {"x", 5000}, {"y", 40}, {"maximized", false}});
  EXPECT_TRUE(desktop::window("http://127.0.0.1:8001/"));
  EXPECT_EQ(shell.specs.back().x, std::nullopt);
  EXPECT_EQ(shell.specs.back().y, std::nullopt);
  EXPECT_EQ(shell.specs.back().width, 1000);
  // The close saved the centred place; put the far one back.
  desktop::save_state({{"width", 1000}, {"height", 700}, {"x", 5000}, {"y", 40}, {"maximized", false}});
  shell.screens_fail = true;
  EXPECT_TRUE(desktop::window("http://127.0.0.1:8001/"));
  EXPECT_EQ(shell.specs.back().x, 5000);
}

TEST_F(NativeWindow, EventsAreSavedWhenTheWindowCloses) {
  struct Case {
    const char* what;
    json before;
    std::function<void(FakeWindow&)> events;
    json want;
  };
  json normal = {{"width", 1200}, {"height", 800}, {"x", 10}, {"y", 20}, {"maximized", false}};
  json maxed = normal;
  maxed["maximized"] = true;
  std::vector<Case> cases{
      {"fractions dropped", normal,
       [](FakeWindow& w) {
         w.resized.fire(999.6, 700.2);
         w.moved.fire(-3.7, 15.9);
       },
       {{"width", 999}, {"height", 700}, {"x", -3}, {"y", 15}, {"maximized", false}}},
      {"maximised keeps the normal size", normal,
       [](FakeWindow& w) {
         w.maximized.fire();
         w.resized.fire(1920, 1080);
         w.moved.fire(0, 0);
       },
       maxed},
      {"restored and moved", maxed,
       [](FakeWindow& w) {
         w.restored.fire();
         w.moved.fire(300, 200);
       },
       {{"width", 1200}, {"height", 800}, {"x", 300}, {"y", 200}, {"maximized", false}}},
  };
  for (auto& c : cases) {
    desktop::save_state(c.before);
    shell.during = [&](FakeWindow& w) {
      c.events(w);
      // Nothing is written while the window is open.
      EXPECT_EQ(desktop::load_state().dump(), c.before.dump()) << c.what;
      w.close();
    };
    EXPECT_TRUE(desktop::window("http://127.0.0.1:8001/"));
    EXPECT_EQ(desktop::load_state().dump(), c.want.dump()) << c.what;
  }
}

TEST_F(NativeWindow, QuitClosesTheWindowFromAnotherThread) {
  std::thread closer;
  shell.during = [&](FakeWindow& w) {
    w.resized.fire(1111, 777);
    closer = std::thread([] { desktop::quit(); });
  };
  EXPECT_TRUE(desktop::window("http://127.0.0.1:8001/"));
  closer.join();
  EXPECT_EQ(desktop::load_state()["width"], 1111);
  desktop::quit();  // no window: nothing happens
}

TEST_F(NativeWindow, ALoopThatCannotStartSendsToTheBrowser) {
  shell.start_error = "no GPU";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(desktop::window("http://127.0.0.1:8001/"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The Vorn window could not open (no GPU); opening your browser instead.\n");
}

TEST_F(NativeWindow, TheDamageMessageWindow) {
  EXPECT_TRUE(desktop::fatal("The file <tesk.db> & \"co\" isn't readable."));
  ASSERT_EQ(shell.specs.size(), 1u);
  const auto& s = shell.specs[0];
  EXPECT_EQ(s.title, "Vorn");
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(560, 320));
  EXPECT_TRUE(s.url.empty());
  EXPECT_EQ(s.html.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(s.html.find("<p style=\"user-select:text\">The file &lt;tesk.db&gt; &amp; &quot;co&quot; isn&#x27;t "
                        "readable.</p></body>"),
            std::string::npos)
      << s.html;
  shell.start_error = "broken";
  EXPECT_FALSE(desktop::fatal("x"));
  ::setenv("VORN_BROWSER", "1", 1);
  EXPECT_FALSE(desktop::fatal("x"));
}

// ---- Start and stop ----------------------------------------------------------------------

class DesktopStart : public Desktop {};

TEST_F(DesktopStart, AllTenPortsTakenStopsTheStart) {
  int base = free_range(10);
  std::vector<std::unique_ptr<Loopback>> others;
  for (int i = 0; i < 10; ++i)
    others.push_back(std::make_unique<Loopback>(base + i, [](const std::string&) { return http(404, "{}"); }));
  try {
    desktop::run(base);
    FAIL() << "the start went on";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Ports " + std::to_string(base) + " to " + std::to_string(base + 9) +
                                          " are all in use on this computer, so Vorn can't start.");
  }
  EXPECT_TRUE(server.calls().empty());
  EXPECT_FALSE(fs::exists(db::DB_PATH));
}

TEST_F(DesktopStart, TheWindowRoadServesOnItsOwnThreadAndStopsInOrder) {
  int base = free_range(10);
  Loopback other(base, [](const std::string&) { return http(404, "not here", "text/plain"); });
  testing::internal::CaptureStdout();
  desktop::run(base);
  std::string out = testing::internal::GetCapturedStdout();
  int chosen = base + 1;
  EXPECT_EQ(out, "Vorn 9.8.7 running at http://127.0.0.1:" + std::to_string(chosen) + "\n");
  ASSERT_EQ(shell.specs.size(), 1u);
  EXPECT_EQ(shell.specs[0].url, "http://127.0.0.1:" + std::to_string(chosen) + "/open/k3y");
  auto calls = server.calls();
  EXPECT_EQ(calls.front(), "serve " + std::to_string(chosen));
  EXPECT_TRUE(server.called("serve_forever on vorn-server"));
  EXPECT_EQ(stop_tail(calls), (std::vector<std::string>{"closed", "shutdown", "close"}));
  EXPECT_TRUE(opened().empty());
}

TEST_F(DesktopStart, ARunningCopyIsShownAndNothingStarts) {
  int base = free_range(10);
  write_file(db::DATA / "session.key", std::to_string(base + 3) + " s3cret");
  Loopback copy(base + 3, copy_of(db::DATA.string(), "s3cret"));
  desktop::run(base);
  ASSERT_EQ(shell.specs.size(), 1u);
  EXPECT_EQ(shell.specs[0].url, "http://127.0.0.1:" + std::to_string(base + 3) + "/open/s3cret");
  EXPECT_TRUE(server.calls().empty());
  EXPECT_TRUE(opened().empty());

  ::setenv("VORN_BROWSER", "1", 1);
  testing::internal::CaptureStdout();
  desktop::run(base);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(opened(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(base + 3) + "/open/s3cret"});
  EXPECT_TRUE(server.calls().empty());
}

TEST_F(DesktopStart, ADamagedDatabaseShowsItsMessageWindow) {
  server.damaged = true;
  int base = free_range(10);
  EXPECT_NO_THROW(desktop::run(base));
  ASSERT_EQ(shell.specs.size(), 1u);
  EXPECT_EQ(shell.specs[0].title, "Vorn");
  EXPECT_NE(shell.specs[0].html.find("The file &lt;tesk.db&gt; &amp; co is damaged."), std::string::npos);
  EXPECT_EQ(server.calls(), std::vector<std::string>{"serve " + std::to_string(base)});

  ::setenv("VORN_BROWSER", "1", 1);
  EXPECT_THROW(desktop::run(base), desktop::Damaged);
}

TEST_F(DesktopStart, TheBrowserRoadServesOnTheMainThreadUntilInterrupted) {
  ::setenv("VORN_BROWSER", "1", 1);
  server.listen_in_loop = true;  // the server answers only once its loop runs
  int base = free_range(10);
  std::atomic<bool> accepted{false};
  on_browser = [&](const std::string&) {
    accepted = desktop::wait_ready(base, 1);
    desktop::detail::interrupt();
  };
  char main_name[16] = {};
  pthread_getname_np(pthread_self(), main_name, sizeof main_name);
  testing::internal::CaptureStdout();
  desktop::run(base);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Keep this window open while you use Vorn. Close it to stop Vorn. (Ctrl+C stops it too.)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(opened(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(base) + "/open/k3y"});
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(server.called(std::string("serve_forever on ") + main_name));
  EXPECT_TRUE(server.called("shutdown"));
  EXPECT_TRUE(shell.specs.empty());
}

TEST_F(DesktopStart, SigtermStopsTheBrowserRoad) {
  ::setenv("VORN_BROWSER", "1", 1);
  int base = free_range(10);
  on_browser = [](const std::string&) { ::kill(::getpid(), SIGTERM); };
  testing::internal::CaptureStdout();
  desktop::run(base);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(server.called("shutdown"));
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(DesktopStart, AWindowThatDoesNotOpenFallsBackToTheBrowser) {
  shell.start_error = "no GPU";
  int base = free_range(10);
  auto t0 = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration opened_after{};
  on_browser = [&](const std::string&) {
    opened_after = std::chrono::steady_clock::now() - t0;
    desktop::detail::interrupt();
  };
  testing::internal::CaptureStdout();
  desktop::run(base);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The Vorn window could not open (no GPU); opening your browser instead.\n"), std::string::npos);
  EXPECT_NE(out.find("Keep this window open while you use Vorn. Close it to stop Vorn.\n"), std::string::npos);
  EXPECT_EQ(out.find("Ctrl+C"), std::string::npos);
  EXPECT_EQ(opened().size(), 1u);
  EXPECT_GE(opened_after, 500ms);
  EXPECT_TRUE(server.called("serve_forever on vorn-server"));
  EXPECT_TRUE(server.called("shutdown"));
  EXPECT_FALSE(server.called("closed"));
}

TEST_F(DesktopStart, AnInterruptWhileTheWindowIsOpenClosesIt) {
  int base = free_range(10);
  std::thread sender;
  shell.during = [&](FakeWindow&) { sender = std::thread([] { ::kill(::getpid(), SIGINT); }); };
  testing::internal::CaptureStdout();
  desktop::run(base);
  testing::internal::GetCapturedStdout();
  sender.join();
  EXPECT_EQ(stop_tail(server.calls()), (std::vector<std::string>{"closed", "shutdown", "close"}));
}

// ---- The program as a person starts it ---------------------------------------------------

// The built program on the browser road, its own data folder and ports, a
// stand-in for xdg-open that notes what it was asked to open, no display.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.path() / "data";
    bin_ = tmp_.path() / "bin";
    fs::create_directories(bin_);
    fs::create_directories(tmp_.path() / "home");
    write_file(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + opened_file().string() + "\"\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    base_ = free_range(10);
  }
  // On the browser road unless `window`: then with the display it was given.
  // Without `browser_set`, the road is taken for want of a display alone.
  std::unique_ptr<program::Child> start(const std::string& name, bool window = false, bool browser_set = true) {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::optional<std::string>> env{
        {"VORN_DATA", data_.string()},
        {"VORN_PORT", std::to_string(base_)},
        {"VORN_BROWSER", window || !browser_set ? std::nullopt : std::optional<std::string>("1")},
        {"HOME", (tmp_.path() / "home").string()},
        {"PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"LANG", "C"},
        {"LANGUAGE", std::nullopt}};
    if (!window) {
      env["DISPLAY"] = std::nullopt;
      env["WAYLAND_DISPLAY"] = std::nullopt;
    }
    return std::make_unique<program::Child>(std::vector<std::string>{"vorn"}, env, tmp_.path() / (name + ".err"));
  }
  // Ctrl+C and SIGTERM, each as soon as the program has set itself up to take
  // them (before the web engine's libraries start their threads) and once it
  // serves: each time it stops through its own stop, with status 0 and
  // nothing left listening.
  void stop_signals(bool window) {
    auto blocked = [](pid_t pid) -> uint64_t {
      std::ifstream in("/proc/" + std::to_string(pid) + "/status");
      for (std::string l; std::getline(in, l);)
        if (l.rfind("SigBlk:", 0) == 0) return std::stoull(l.substr(7), nullptr, 16);
      return 0;
    };
    const uint64_t stop = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    for (int sig : {SIGINT, SIGTERM}) {
      for (bool serving : {false, true}) {
        SCOPED_TRACE(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + (serving ? " while serving" : " at once"));
        fs::remove_all(data_);
        fs::remove(opened_file());
        // A fresh range each time: other tests take ports while this one runs.
        base_ = free_range(10);
        auto vorn = start("stop", window);
        if (serving) {
          ASSERT_TRUE(vorn->line()) << vorn->err();
        } else {
          for (int i = 0; i < 6000 && (blocked(vorn->pid()) & stop) != stop; ++i) std::this_thread::sleep_for(1ms);
        }
        vorn->signal(sig);
        EXPECT_EQ(vorn->wait(), 0) << vorn->err();
        for (int p = base_; p < base_ + 2; ++p) EXPECT_TRUE(desktop::port_free(p)) << p;
      }
    }
  }
  fs::path opened_file() const { return tmp_.path() / "opened.txt"; }
  // The address the stand-in browser was asked to open, once it was.
  // The stand-in creates the file before it writes the line: wait for the whole line.
  std::string opened() {
    std::string got;
    for (int i = 0; i < 3000; ++i) {
      if (fs::exists(opened_file())) got = read_file(opened_file());
      if (!got.empty() && got.back() == '\n') break;
      std::this_thread::sleep_for(10ms);
    }
    return got;
  }

  testutil::TempDir tmp_;
  fs::path data_, bin_;
  int base_ = 0;
};

TEST_F(Program, TheBrowserRoadNeverMapsTheWebEngine) {
  auto vorn = start("maps", false, false);
  ASSERT_TRUE(vorn->line()) << vorn->err();
  std::string maps = read_file("/proc/" + std::to_string(vorn->pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* lib : {"webkit", "javascriptcore", "libgtk", "vorn-window"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  vorn->signal(SIGTERM);
  EXPECT_EQ(vorn->wait(), 0) << vorn->err();
}

TEST_F(Program, ASecondStartShowsTheRunningCopyAndStartsNothing) {
  auto first = start("first");
  std::string port = std::to_string(base_);
  ASSERT_EQ(first->line(), "Vorn " + server::VERSION() + " running at http://127.0.0.1:" + port) << first->err();
  std::string key = read_file(data_ / "session.key");
  std::string first_page = opened();
  ASSERT_EQ(first_page.rfind("http://127.0.0.1:" + port + "/open/", 0), 0u) << first_page;
  fs::remove(opened_file());

  auto second = start("second");
  EXPECT_EQ(second->wait(), 0) << second->err();
  EXPECT_EQ(second->rest(), "Opening Vorn in your browser: VORN_BROWSER is set.\n");
  // It opened the first copy's page and left its secret and ports alone.
  EXPECT_EQ(opened(), first_page);
  EXPECT_EQ(read_file(data_ / "session.key"), key);
  EXPECT_TRUE(desktop::port_free(base_ + 1));

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0) << first->err();
}

TEST_F(Program, StopSignalsStopItCleanlyRightAfterTheStartAndLater) { stop_signals(false); }

// A stop while the weekly backup is being packed waits for the backup and
// ends cleanly: the packing's hash must not outlive the libraries' own
// clean-up at exit.
TEST_F(Program, AStopWhileTheWeeklyBackupIsPackedEndsCleanly) {
  auto first = start("make");
  ASSERT_TRUE(first->line()) << first->err();
  first->signal(SIGTERM);
  ASSERT_EQ(first->wait(), 0) << first->err();
  {
    // Something to keep (a backup is due) and bytes that take a while to pack.
    db::Conn c(data_ / "tesk.db");
    c.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('TRY_DEMAND','bank','TRY',10)");
    c.executescript(
        "CREATE TABLE filler(b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<128) "
        "INSERT INTO filler SELECT randomblob(65536) FROM n;");
    c.commit();
  }
  auto vorn = start("pack");
  ASSERT_TRUE(vorn->line()) << vorn->err();
  const fs::path backups = data_ / "backups";
  auto with_end = [&](std::string_view end) {
    std::error_code ec;
    if (fs::is_directory(backups, ec))
      for (const auto& e : fs::directory_iterator(backups, ec))
        if (e.path().filename().string().ends_with(end)) return true;
    return false;
  };
  for (int i = 0; i < 6000 && !with_end(".xz.part"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(with_end(".xz.part")) << "the weekly backup should be packing";
  vorn->signal(SIGTERM);
  EXPECT_EQ(vorn->wait(), 0) << vorn->err();
  EXPECT_TRUE(with_end(".db.xz"));
  EXPECT_FALSE(with_end(".part"));
}

#ifdef VORN_HAVE_WEBKIT
// ---- The real window under a virtual X server ------------------------------------------

TEST(DesktopUnderX, TheWindowOpensOnALocalPageAndSavesItsState) {
  if (!xvfb::have("xvfb-run") || !xvfb::have("Xvfb")) GTEST_SKIP() << "xvfb-run is not installed";
  testutil::TempDir tmp;
  fs::path data = tmp.path() / "data", home = tmp.path() / "home", bin = tmp.path() / "bin";
  fs::create_directories(data);
  fs::create_directories(home / ".config");
  fs::create_directories(bin);
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  // A stand-in for xdg-open that notes what it was asked to open.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (tmp.path() / "opened.txt").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  write_file(data / "window.json", R"({"width": 1000, "height": 700, "x": 120, "y": 90, "maximized": false})");
  fs::path png = xvfb::shots() / "desktop-window.png";
  fs::path damaged = xvfb::shots() / "desktop-damaged.png";
  fs::remove(png);
  fs::remove(damaged);

  const char* path = std::getenv("PATH");
  auto [rc, out] = xvfb::run("DesktopXChild.*",
                                  {"VORN_X_CHILD=" + data.string(), "VORN_X_SHOT=" + png.string(),
                                   "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                   "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
                                   "VORN_BROWSER="},
                                  tmp.path() / "child.log");
  ASSERT_FALSE(xvfb::ran_no_test(out)) << out;
  if (out.find("[ RUN      ] DesktopXChild") == std::string::npos)
    GTEST_SKIP() << "no X server could be started:\n" << out;
  if (out.find("[  SKIPPED ] DesktopXChild") != std::string::npos)
    GTEST_SKIP() << "the window shell could not be loaded under Xvfb:\n" << out;
  ASSERT_EQ(rc, 0) << out;

  json st = json::parse(read_file(data / "window.json"));
  EXPECT_EQ(st["width"], 1000) << st;
  EXPECT_EQ(st["height"], 700) << st;
  EXPECT_EQ(st["x"], 120) << st;  // no window manager moves it under Xvfb
  EXPECT_EQ(st["y"], 90) << st;
  EXPECT_EQ(st["maximized"], false);
  EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0) << png;
  EXPECT_TRUE(fs::exists(damaged)) << damaged;
  // The page's download landed in the Downloads folder; its outside link went to xdg-open.
  EXPECT_EQ(read_file(home / "Downloads" / "ledger.csv"), "a,b\n1,2\n") << out;
  EXPECT_EQ(read_file(tmp.path() / "opened.txt"), "https://192.0.2.1/help\n");
  std::cout << "screenshot: " << png << "\n";
}

// Runs inside the virtual X server only.
TEST(DesktopXChild, WindowOnALocalPage) {
  const char* data = std::getenv("VORN_X_CHILD");
  if (!data) GTEST_SKIP() << "runs under DesktopUnderX only";
  db::set_data_folder(data);
  auto [shell, reason] = desktop::webview();
  if (!shell) GTEST_SKIP() << *reason;

  const std::string page =
      "<!doctype html><meta charset=utf-8><title>t</title>"
      "<body style='background:#0B0F14;color:#eee;font:20px sans-serif'><h1>Vorn test page</h1>"
      "<p id=r>waiting</p><a id=dl href='/ledger.csv'>csv</a> <a id=out href='https://192.0.2.1/help'>help</a>"
      "<script>"
      "window.vorn.theme('dark').then(function(v){"
      "document.getElementById('r').textContent='bridge answered '+v;"
      "return fetch('/bridged?'+v);"
      "}).then(function(){"
      "document.getElementById('out').click();"
      "setTimeout(function(){document.getElementById('dl').click();},300);});"
      "</script>";
  static std::atomic<bool> bridged{false};
  Loopback site(0, [&](const std::string& req) {
    std::string line = req.substr(0, req.find("\r\n"));
    if (line.rfind("GET /ledger.csv ", 0) == 0)
      return std::string(
          "HTTP/1.0 200 OK\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; "
          "filename=\"ledger.csv\"\r\nContent-Length: 8\r\n\r\na,b\n1,2\n");
    if (line.rfind("GET /bridged?false ", 0) == 0) {
      bridged = true;
      return http(200, "{}");
    }
    // The page's cookie, as the server's /open/ answer sets its secret's.
    std::string answer = http(200, page, "text/html");
    return answer.insert(answer.find("\r\n") + 2, "Set-Cookie: vorn_key=k; Path=/; Max-Age=3600\r\n");
  });
  std::string url = "http://127.0.0.1:" + std::to_string(site.port()) + "/open/k";

  // Once the page has used the bridge and its download has landed, picture it
  // and close the window through quit() from another thread, as the
  // self-update does.
  static std::thread closer;
  static int waited = 0;
  winshell::detail::when_loaded([](winshell::Window& w) {
    g_timeout_add(
        100,
        [](gpointer p) -> gboolean {
          // The download runs on its own; wait for it too before closing.
          static const fs::path csv = fs::path(std::getenv("HOME")) / "Downloads" / "ledger.csv";
          bool downloaded = fs::exists(csv) && fs::file_size(csv) == 8;
          if (!(bridged && downloaded) && ++waited < 400) return G_SOURCE_CONTINUE;
          auto& win = *static_cast<winshell::Window*>(p);
          winshell::detail::snapshot(win, std::getenv("VORN_X_SHOT"), [](bool ok) {
            EXPECT_TRUE(ok);
            fs::path root = fs::path(std::getenv("VORN_X_SHOT")).replace_filename("desktop-screen.png");
            EXPECT_TRUE(winshell::detail::screenshot(root));
            closer = std::thread([] { desktop::quit(); });
          });
          return G_SOURCE_REMOVE;
        },
        &w);
  });
  EXPECT_TRUE(desktop::window(url));
  if (closer.joinable()) closer.join();
  EXPECT_TRUE(bridged);
  EXPECT_TRUE(fs::exists(db::DATA / "window.json"));
  EXPECT_TRUE(fs::exists(db::DATA / "webview" / "cookies.sqlite"));

  // The damage message in its own small window, pictured and closed by hand.
  winshell::detail::when_loaded([](winshell::Window& w) {
    fs::path png = fs::path(std::getenv("VORN_X_SHOT")).replace_filename("desktop-damaged.png");
    winshell::detail::snapshot(w, png, [&w](bool ok) {
      EXPECT_TRUE(ok);
      w.close();
    });
  });
  EXPECT_TRUE(desktop::fatal("Vorn's data file is damaged, so Vorn can't open it. <tesk.db> & \"co\" stay as "
                             "they are."));
}

TEST(ProgramUnderX, StopSignalsCloseTheWindowCleanly) {
  if (!xvfb::have("xvfb-run") || !xvfb::have("Xvfb")) GTEST_SKIP() << "xvfb-run is not installed";
  testutil::TempDir tmp;
  auto [rc, out] = xvfb::run("ProgramXChild.*", {"VORN_X_PROGRAM=1"}, tmp.path() / "child.log");
  ASSERT_FALSE(xvfb::ran_no_test(out)) << out;
  if (out.find("[ RUN      ] ProgramXChild") == std::string::npos)
    GTEST_SKIP() << "no X server could be started:\n" << out;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[       OK ] ProgramXChild.StopSignals"), std::string::npos) << out;
}

class ProgramXChild : public Program {};

// Runs inside the virtual X server only: the window road.
TEST_F(ProgramXChild, StopSignals) {
  if (!std::getenv("VORN_X_PROGRAM")) GTEST_SKIP() << "runs under ProgramUnderX only";
  stop_signals(true);
}

#endif  // VORN_HAVE_WEBKIT

}  // namespace
