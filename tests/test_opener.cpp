#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app.hpp"
#include "core/cache.hpp"
#include "fakes/http_server.hpp"
#include "fakes/wait.hpp"
#include "core/opener.hpp"
#include "testutil.hpp"

namespace {

using namespace std::chrono_literals;

// ---- Shown name ----------------------------------------------------------

TEST(ShownName, OnlyStoreCopiesShowThePlainName) {
  struct Case {
    std::string text;
    const char* want;
  };
  for (const Case& c :
       std::initializer_list<Case>{{R"({"install": "store"})", "Vorn"},
                                   {R"({"install": "macstore", "other": 1})", "Vorn"},
                                   {R"({"install": "windows"})", "Vorn Beta"},
                                   {R"({"install": "mac"})", "Vorn Beta"},
                                   {R"({"install": "Store"})", "Vorn Beta"},
                                   {R"({"install": "MACSTORE"})", "Vorn Beta"},
                                   {R"({"install": 1})", "Vorn Beta"},
                                   {R"({})", "Vorn Beta"},
                                   {R"(["store"])", "Vorn Beta"},
                                   {R"("store")", "Vorn Beta"},
                                   {"install = store", "Vorn Beta"},
                                   {"{\"install\": \"store\xff\"}", "Vorn Beta"},
                                   {"", "Vorn Beta"}}) {
    EXPECT_EQ(app::shown_from(c.text), c.want) << c.text;
  }
}

TEST(ShownName, MissingOrUnreadableFileGivesTheBetaName) {
  testutil::TempDir dir;
  EXPECT_EQ(app::detail::shown_at(dir.path() / "build.json"), "Vorn Beta");
  std::filesystem::create_directory(dir.path() / "folder.json");
  EXPECT_EQ(app::detail::shown_at(dir.path() / "folder.json"), "Vorn Beta");
  std::ofstream(dir.path() / "store.json") << R"({"install": "store"})";
  EXPECT_EQ(app::detail::shown_at(dir.path() / "store.json"), "Vorn");
}

// ---- Opener ----------------------------------------------------------------

// One certificate for the whole run, trusted by the opener.
const fakes::TlsIdentity& tls() {
  static testutil::TempDir dir;
  static fakes::TlsIdentity id;
  static bool trusted = [] {
    auto pem = dir.path() / "ca.pem";
    std::ofstream(pem) << id.cert_pem();
    opener::detail::set_ca_file(pem.string());
    return true;
  }();
  (void)trusted;
  return id;
}

// Answers by request target: a redirect to the address given by `to`, or a
// plain answer.
class Routes {
 public:
  void redirect(const std::string& target, int status, std::string location) {
    std::lock_guard<std::mutex> g(mu_);
    replies_[target] = fakes::Reply{status, {{"Location", std::move(location)}}, ""};
  }
  void answer(const std::string& target, fakes::Reply r) {
    std::lock_guard<std::mutex> g(mu_);
    replies_[target] = std::move(r);
  }
  fakes::Handler handler() {
    return [this](const fakes::Received& r) {
      std::lock_guard<std::mutex> g(mu_);
      auto it = replies_.find(r.target);
      if (it == replies_.end()) return fakes::Reply{200, {}, "end of " + r.target};
      return it->second;
    };
  }

 private:
  std::mutex mu_;
  std::map<std::string, fakes::Reply> replies_;
};

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    app::setup();
    tls();
  }
  Routes routes_a_, routes_b_;
  fakes::HttpServer a_{routes_a_.handler(), &tls()};
  fakes::HttpServer b_{routes_b_.handler(), &tls()};

  // The request that reached `server` for `target`, if any.
  static std::optional<fakes::Received> got(const fakes::HttpServer& server,
                                            const std::string& target) {
    for (const auto& r : server.requests())
      if (r.target == target) return r;
    return std::nullopt;
  }
};

TEST_F(Opener, AuthorizationFollowsOnlyToTheSameSchemeHostAndPort) {
  struct Case {
    const char* what;
    const char* from_scheme;
    const char* from_host;
    const char* to_scheme;
    const char* to_host;
    bool other_port;
    bool kept;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http, same address", "http", "127.0.0.1", "http", "127.0.0.1", false, true},
           {"https, same address", "https", "127.0.0.1", "https", "127.0.0.1", false, true},
           {"http to https, same host and port", "http", "127.0.0.1", "https", "127.0.0.1", false,
            false},
           {"https, other port", "https", "127.0.0.1", "https", "127.0.0.1", true, false},
           {"https, host in other letter case", "https", "localhost", "https", "LocalHost", false,
            false},
           {"http, other host", "http", "127.0.0.1", "http", "localhost", false, false}}) {
    SCOPED_TRACE(c.what);
    std::string end = std::string("/end-") + c.what;
    for (char& ch : end)
      if (ch == ' ' || ch == ',') ch = '_';
    const fakes::HttpServer& target = c.other_port ? b_ : a_;
    routes_a_.redirect("/start", 302, target.url(c.to_scheme, end, c.to_host));
    opener::Request req;
    req.url = a_.url(c.from_scheme, "/start", c.from_host);
    req.headers = {{"Authorization", "Bearer secret"}, {"X-Keep", "yes"}};
    opener::Response resp = opener::open(req);
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.url, target.url(c.to_scheme, end, c.to_host));
    auto r = got(target, end);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tls, std::string(c.to_scheme) == "https");
    EXPECT_EQ(r->has("authorization"), c.kept);
    if (c.kept) {
      EXPECT_EQ(r->header("authorization"), "Bearer secret");
    }
    EXPECT_EQ(r->header("x-keep"), "yes");
  }
}

TEST_F(Opener, RelativeRedirectKeepsAuthorization) {
  routes_a_.redirect("/dir/sub/start", 301, "../next?q=1");
  opener::Request req;
  req.url = a_.url("https", "/dir/sub/start");
  req.headers = {{"authorization", "Basic abc"}};
  opener::Response resp = opener::open(req);
  EXPECT_EQ(resp.url, a_.url("https", "/dir/next?q=1"));
  auto r = got(a_, "/dir/next?q=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("authorization"), "Basic abc");
}

TEST_F(Opener, RedirectAwayFromHttpsIsRefused) {
  struct Case {
    int status;
    std::string location;
  };
  for (const Case& c : std::vector<Case>{{302, b_.url("http", "/plain")},
                                         {301, b_.url("http", "/plain")},
                                         {307, "ftp://127.0.0.1/file"},
                                         {308, "HTTP://127.0.0.1/upper"}}) {
    SCOPED_TRACE(c.location);
    routes_a_.redirect("/secure", c.status, c.location);
    opener::Request req;
    req.url = a_.url("https", "/secure");
    try {
      opener::open(req);
      ADD_FAILURE() << "redirect followed";
    } catch (const opener::HttpError& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.reason(), "redirect away from https refused");
      EXPECT_EQ(e.response().header("location"), c.location);
    }
  }
  EXPECT_TRUE(b_.requests().empty());
}

TEST_F(Opener, PostFollowsSeeOtherAsGetButNotATemporaryRedirect) {
  routes_a_.redirect("/form", 303, "/done");
  opener::Request req;
  req.method = "POST";
  req.url = a_.url("http", "/form");
  req.body = "a=1";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Keep", "1"}};
  opener::Response resp = opener::open(req);
  EXPECT_EQ(resp.body, "end of /done");
  auto post = got(a_, "/form");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->method, "POST");
  EXPECT_EQ(post->body, "a=1");
  auto after = got(a_, "/done");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->method, "GET");
  EXPECT_EQ(after->body, "");
  EXPECT_FALSE(after->has("content-type"));
  EXPECT_EQ(after->header("x-keep"), "1");

  routes_a_.redirect("/form307", 307, "/done307");
  req.url = a_.url("http", "/form307");
  try {
    opener::open(req);
    ADD_FAILURE() << "307 after POST followed";
  } catch (const opener::HttpError& e) {
    EXPECT_EQ(e.status(), 307);
  }
  EXPECT_FALSE(got(a_, "/done307"));
}

TEST_F(Opener, RedirectLoopsEnd) {
  struct Case {
    const char* what;
    std::string start;
    size_t requests;
  };
  routes_a_.redirect("/loop", 302, "/loop");
  for (int i = 0; i < 20; ++i)
    routes_a_.redirect("/chain" + std::to_string(i), 302, "/chain" + std::to_string(i + 1));
  for (const Case& c : std::vector<Case>{{"same address again and again", "/loop", 5},
                                         {"ever new addresses", "/chain0", 11}}) {
    SCOPED_TRACE(c.what);
    size_t before = a_.requests().size();
    opener::Request req;
    req.url = a_.url("http", c.start);
    EXPECT_THROW(opener::open(req), opener::HttpError);
    EXPECT_EQ(a_.requests().size() - before, c.requests);
  }
}

TEST_F(Opener, GivesUpTheTurnBeforeEveryHop) {
  // Each request that reaches the server checks that another question could
  // take the turn now.
  std::mutex mu;
  std::vector<bool> free_at_hop;
  std::vector<std::thread> probes;
  fakes::HttpServer server(
      [&](const fakes::Received& r) {
        std::thread probe;
        bool ok = fakes::turn_is_free(probe);
        std::lock_guard<std::mutex> g(mu);
        probes.push_back(std::move(probe));
        free_at_hop.push_back(ok);
        if (r.target == "/one") return fakes::Reply{302, {{"Location", "/two"}}, ""};
        if (r.target == "/two") return fakes::Reply{302, {{"Location", "/three"}}, ""};
        return fakes::Reply{200, {}, "done"};
      },
      &tls());
  {
    cache::Turn::Scope s(cache::CALC);
    opener::Request req;
    req.url = server.url("https", "/one");
    EXPECT_EQ(opener::open(req).body, "done");
    EXPECT_FALSE(cache::CALC.held());
  }
  for (auto& t : probes) t.join();
  EXPECT_EQ(free_at_hop, (std::vector<bool>{true, true, true}));
}

TEST_F(Opener, RequestFromAThreadWithoutTheTurnLeavesTheHolderAlone) {
  cache::Turn::Scope s(cache::CALC);
  std::thread([&] {
    opener::Request req;
    req.url = a_.url("http", "/x");
    EXPECT_EQ(opener::open(req).status, 200);
  }).join();
  EXPECT_TRUE(cache::CALC.held());
}

TEST_F(Opener, GzipIsUndoneAndErrorsCarryTheAnswer) {
  routes_a_.answer("/zipped", {200, {{"Content-Encoding", "gzip"}}, fakes::gzip("plain text")});
  routes_a_.answer("/missing", {404, {{"X-Why", "gone"}}, "nope"});
  opener::Request req;
  req.url = a_.url("https", "/zipped");
  opener::Response resp = opener::open(req);
  EXPECT_EQ(resp.body, "plain text");
  EXPECT_EQ(resp.header("Content-Encoding"), "gzip");
  EXPECT_NE(got(a_, "/zipped")->header("accept-encoding").find("gzip"), std::string::npos);

  req.url = a_.url("http", "/missing");
  try {
    opener::open(req);
    ADD_FAILURE() << "404 taken as an answer";
  } catch (const opener::HttpError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.reason(), "Not Found");
    EXPECT_EQ(e.response().body, "nope");
    EXPECT_EQ(e.response().header("x-why"), "gone");
  }
}

TEST_F(Opener, NoAnswerIsANetError) {
  // A port nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  opener::Request req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  EXPECT_THROW(opener::open(req), opener::NetError);

  // A server that does not answer in time.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  {
    fakes::HttpServer slow([&](const fakes::Received&) {
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [&] { return released; });
      return fakes::Reply{};
    });
    req.url = slow.url("http", "/slow");
    req.timeout = 0.2;
    EXPECT_THROW(opener::open(req), opener::NetError);
    {
      std::lock_guard<std::mutex> g(mu);
      released = true;
    }
    cv.notify_all();
  }

  // A certificate nobody trusts.
  fakes::TlsIdentity stranger;
  fakes::HttpServer untrusted([](const fakes::Received&) { return fakes::Reply{}; }, &stranger);
  req.url = untrusted.url("https", "/");
  req.timeout = 30;
  EXPECT_THROW(opener::open(req), opener::NetError);
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
