#include <sys/socket.h>

#include <atomic>
#include <latch>

#include "core/cache.hpp"
#include "core/cache_ask.hpp"
#include "core/db_disk.hpp"
#include "cloud/cloudbackup.hpp"
#include "core/errlog.hpp"
#include "core/lifecycle.hpp"
#include "fakes/wait.hpp"
#include "test_server_fixture.hpp"

namespace {

using namespace servertest;
using server::Match;
using server::Query;
using server::Result;

Result echo(db::Conn&, const std::string& body, const Query& qs, const Match& m) {
  json q = json::object();
  for (const auto& [k, v] : qs.items()) q[k] = v;
  return json{{"body", body}, {"q", q}, {"groups", m.size()}};
}

class Pipeline : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    routes({route("POST", "/api/echo", echo), route("GET", "/api/echo", echo),
            route("POST", "/api/tx-import/preview", echo), route("PUT", "/api/goals/(\\d+)", echo)});
  }
};

TEST_F(Pipeline, SecurityHeadersCloseEveryKindOfAnswer) {
  start();
  const std::string tail =
      "\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: default-src 'self'; script-src 'self'; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; "
      "base-uri 'none'; form-action 'self'; frame-ancestors 'none'\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer";
  for (const std::string& req : std::vector<std::string>{
           "GET /api/echo HTTP/1.0\r\n" + page_headers() + "\r\n", "GET /app.js HTTP/1.0\r\nHost: localhost\r\n\r\n",
        std::string("HEAD / HTTP/1.0\r\n\r\n"), std::string("GET /api/echo HTTP/1.0\r\n\r\n"),
        std::string("GET / HTTP/3.0\r\n\r\n")}) {
    auto r = http(req);
    ASSERT_GE(r.head.size(), tail.size()) << req;
    EXPECT_EQ(r.head.substr(r.head.size() - tail.size()), tail) << req;
    EXPECT_EQ(r.count("X-Frame-Options"), 1) << req;
  }
  auto api = http("GET /api/echo?a=1 HTTP/1.0\r\n" + page_headers() + "\r\n");
  EXPECT_EQ(api.status_line, "HTTP/1.0 200 OK");
  EXPECT_NE(api.head.find("\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                          std::to_string(api.body.size()) + "\r\nETag: " + api.header("ETag") +
                          "\r\nCache-Control: private, no-cache\r\nX-Vorn-Version: "),
            std::string::npos)
      << api.head;
}

TEST_F(Pipeline, ContentLengthForms) {
  start();
  struct Case {
    std::string header;  // the Content-Length line, or "" for none
    std::string body;
    int status;
    std::string code;  // for refusals
  };
  for (const Case& c : std::vector<Case>{
           {"", "", 200, ""},
           {"Content-Length: 0\r\n", "", 200, ""},
           {"Content-Length:\r\n", "", 200, ""},
           {"Content-Length:  12 \r\n", "{\"a\":\"1234\"}", 200, ""},
           {"Content-Length: 012\r\n", "{\"a\":\"1234\"}", 200, ""},
           {"Content-Length: +5\r\n", "12345", 400, "bad_length"},
           {"Content-Length: -1\r\n", "", 400, "bad_length"},
           {"Content-Length: 1e3\r\n", "", 400, "bad_length"},
           {"Content-Length: 0x10\r\n", "", 400, "bad_length"},
           {"Content-Length: 5.0\r\n", "", 400, "bad_length"},
           {"Content-Length: \xC2\xB2\r\n", "", 400, "bad_length"},
           {"Content-Length: 0000000000001\r\n", "x", 400, "bad_length"},
           {"Content-Length: 999999999999\r\n", "", 413, "too_large"},
           {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "abc", 411, "length_required"},
       }) {
    testclient::Client cl(port());
    cl.send("POST /api/echo HTTP/1.0\r\n" + page_headers() + c.header + "\r\n" + c.body);
    auto r = cl.read_response();
    EXPECT_EQ(r.status, c.status) << c.header << r.body;
    if (c.status == 200) {
      EXPECT_EQ(json::parse(r.body)["body"], c.body) << c.header;
      cl.shut_write();
    } else {
      EXPECT_EQ(json::parse(r.body)["code"], c.code) << c.header;
      EXPECT_TRUE(cl.wait_closed(5)) << "a refusal closes the connection: " << c.header;
    }
  }
}

TEST_F(Pipeline, OversizedBodiesAreDrainedThenRefused) {
  start();
  {
    testclient::Client cl(port());
    cl.send("POST /api/echo HTTP/1.0\r\n" + page_headers() + "Content-Length: 1048576\r\n\r\n" +
            std::string(1048576, 'x'));
    auto r = cl.read_response();
    EXPECT_EQ(r.status, 200);
  }
  for (auto [path, size, mb] : std::vector<std::tuple<std::string, size_t, int>>{
           {"/api/echo", 1048577, 1}, {"/api/nothing-here", 1048577, 1}, {"/api/tx-import/preview", 11 << 20, 10}}) {
    testclient::Client cl(port());
    std::thread sender([&] {
      cl.send("POST " + path + " HTTP/1.0\r\n" + page_headers() + "Content-Length: " + std::to_string(size) +
              "\r\n\r\n" + std::string(size, 'x'));
    });
    auto r = cl.read_response();
    sender.join();
    EXPECT_EQ(r.status, 413) << path;
    EXPECT_EQ(json::parse(r.body)["error"], "Too large: this request may be " + std::to_string(mb) + " MB at most");
  }
}

TEST_F(Pipeline, ShortAndStalledBodies) {
  start(0.3);
  testclient::Client shortc(port());
  shortc.send("POST /api/echo HTTP/1.0\r\n" + page_headers() + "Content-Length: 100\r\n\r\n" + std::string(60, 'x'));
  shortc.shut_write();
  auto r = shortc.read_response();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["code"], "short_body");

  testclient::Client stalled(port());
  stalled.send("POST /api/echo HTTP/1.0\r\n" + page_headers() + "Content-Length: 100\r\n\r\n" +
               std::string(60, 'x'));
  EXPECT_EQ(stalled.read_all(5), "");
  EXPECT_TRUE(stalled.closed());
}

TEST_F(Pipeline, ConnectionStaysOpenOnlyAfterAnApiAnswerWithItsWholeBody) {
  start();
  testclient::Client cl(port());
  cl.send("POST /api/echo HTTP/1.0\r\n" + page_headers() + "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(cl.read_response().status, 200);
  cl.send("GET /api/echo?x=1 HTTP/1.0\r\n" + page_headers() + "Connection: keep-alive\r\n\r\n");
  auto second = cl.read_response();
  EXPECT_EQ(second.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(json::parse(second.body)["q"]["x"][0], "1");
  cl.send("GET /app.js HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(cl.read_response().body, "let a = 1;");
  EXPECT_TRUE(cl.wait_closed(5)) << "a page answer closes the connection";
}

TEST_F(Pipeline, DispatchAnswers) {
  start();
  struct Case {
    std::string req;
    int status;
    std::string body;
  };
  const std::string h = page_headers();
  for (const Case& c : std::vector<Case>{
           {"POST / HTTP/1.0\r\n" + h + "\r\n", 405, "{\"error\":\"method not allowed\"}"},
           {"DELETE /app.js HTTP/1.0\r\n" + h + "\r\n", 405, "{\"error\":\"method not allowed\"}"},
           {"GET /api HTTP/1.0\r\n" + h + "\r\n", 404, "not found"},
           {"GET /apix HTTP/1.0\r\n" + h + "\r\n", 404, "not found"},
           {"GET /api/nothing HTTP/1.0\r\n" + h + "\r\n", 404, "{\"error\":\"not found\"}"},
           {"GET /api/goals/7 HTTP/1.0\r\n" + h + "\r\n", 404, "{\"error\":\"not found\"}"},
           {"GET /api/mcp HTTP/1.0\r\n" + h + "\r\n", 404, "{\"error\":\"not found\"}"},
           {"GET /api/mcp HTTP/1.0\r\nHost: localhost\r\n\r\n", 403,
            "{\"error\":\"This page was opened before Vorn last started. Open Vorn from its icon.\",\"code\":\"no_key\"}"},
           {"GET /app.js HTTP/1.0\r\nHost: evil.example\r\n\r\n", 403,
            "Request refused: it was not addressed to this computer"},
           {"GET /api/echo HTTP/1.0\r\n" + h + "Origin: http://evil.example\r\n\r\n", 403,
            "{\"error\":\"Request refused: it did not come from Vorn's own page\",\"code\":\"foreign_origin\"}"},
           {"GET /api/mcp/x HTTP/1.0\r\n" + h + "Sec-Fetch-Site: cross-site\r\n\r\n", 403,
            "{\"error\":\"Request refused: it did not come from Vorn's own page\",\"code\":\"foreign_origin\"}"},
       }) {
    auto r = http(c.req);
    EXPECT_EQ(r.status, c.status) << c.req;
    EXPECT_EQ(r.body, c.body) << c.req;
  }
  auto put = http("PUT /api/goals/12?x=1 HTTP/1.0\r\n" + h + "\r\n");
  EXPECT_EQ(json::parse(put.body)["q"]["x"][0], "1");
  EXPECT_EQ(json::parse(put.body)["groups"], 2);
}

TEST_F(Pipeline, HostOriginAndFetchSiteTable) {
  routes({route("GET", "/api/echo", echo)});
  struct Case {
    std::string host, origin, site;
    int want;
  };
  for (const Case& c : std::vector<Case>{
           {"localhost:8000", "", "", 200},
           {"LOCALHOST:8000", "", "", 200},
           {"  127.0.0.1:8000  ", "", "", 200},
           {"127.0.0.1", "", "", 200},
           {"localhost:abc", "", "", 200},
           {"localhost:9999", "", "", 200},
           {"[::1]", "", "", 200},
           {"[::1]:12345", "", "", 200},
           {"[::1]:123456", "", "", 403},
           {"[::1]:", "", "", 403},
           {"[::2]:8000", "", "", 403},
           {"localhost:1:2", "", "", 403},
           {"", "", "", 403},
           {"example.com", "", "", 403},
           {"127.0.0.1:8000", "http://127.0.0.1:8000", "", 200},
           {"127.0.0.1:8000", "HTTP://127.0.0.1:8000", "same-origin", 200},
           {"127.0.0.1:8000", "https://127.0.0.1:8000", "", 200},
           {"127.0.0.1:8000", "http://localhost:8000", "", 403},
           {"127.0.0.1:8000", "http://127.0.0.1:8001", "", 403},
           {"127.0.0.1:8000", "null", "", 403},
           {"127.0.0.1:8000", "null", "same-origin", 403},
           {"127.0.0.1:8000", "", "none", 200},
           {"127.0.0.1:8000", "", "same-site", 403},
           {"127.0.0.1:8000", "", "cross-site", 403},
       }) {
    std::string req = "GET /api/echo HTTP/1.0\r\nX-Vorn-Key: " + SECRET + "\r\n";
    if (!c.host.empty()) req += "Host: " + c.host + "\r\n";
    if (!c.origin.empty()) req += "Origin: " + c.origin + "\r\n";
    if (!c.site.empty()) req += "Sec-Fetch-Site: " + c.site + "\r\n";
    EXPECT_EQ(mem(req + "\r\n").status, c.want) << c.host << " | " << c.origin << " | " << c.site;
  }
}

TEST_F(Pipeline, StartSecretTable) {
  routes({route("GET", "/api/echo", echo)});
  server::detail::set_key(SECRET, 8000);
  std::string upper = SECRET;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string headers;
    int want;
  };
  for (const Case& c : std::vector<Case>{
           {"X-Vorn-Key: " + SECRET + "\r\n", 200},
           {"X-Vorn-Key: \r\nCookie: vorn_key_8000=" + SECRET + "\r\n", 200},
           {"Cookie: a=b; vorn_key_8000=\"" + SECRET + "\"; c\r\n", 200},
           {"X-Vorn-Key: wrong\r\nCookie: vorn_key_8000=" + SECRET + "\r\n", 403},
           {"Cookie: vorn_key_8001=" + SECRET + "\r\n", 403},
           {"X-Vorn-Key: " + upper + "\r\n", 403},
           {"X-Vorn-Key: " + SECRET + "x\r\n", 403},
           {"Cookie: ;;;==\r\n", 403},
           {"", 403},
       }) {
    auto r = mem("GET /api/echo HTTP/1.0\r\nHost: 127.0.0.1:8000\r\n" + c.headers + "\r\n");
    EXPECT_EQ(r.status, c.want) << c.headers;
  }
}

TEST_F(Pipeline, WithoutASecretOnlyTheInProcessDoorPasses) {
  routes({route("GET", "/api/echo", echo)});
  server::detail::reset_key();
  EXPECT_EQ(mem("GET /api/echo HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
  start();
  server::detail::reset_key();
  auto r = http("GET /api/echo HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body)["code"], "no_key");
  EXPECT_EQ(http("GET /open/anything HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").status, 403);
}

TEST_F(Pipeline, OpenAddressSetsTheCookie) {
  server::detail::set_key(SECRET, 8000);
  auto ok = mem("GET /open/" + SECRET + "?x=1 HTTP/1.0\r\nHost: 127.0.0.1:8000\r\n\r\n");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Set-Cookie"), "vorn_key_8000=" + SECRET + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(ok.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(ok.body,
            "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=/\">"
            "<title>Vorn</title>");
  for (const std::string& bad : {"/open/" + SECRET + "/", std::string("/open/"), "/open/x" + SECRET}) {
    auto r = mem("GET " + bad + " HTTP/1.0\r\nHost: 127.0.0.1:8000\r\n\r\n");
    EXPECT_EQ(r.status, 403) << bad;
    EXPECT_EQ(r.body, "Open Vorn from its icon.");
    EXPECT_EQ(r.header("Set-Cookie"), "");
  }
}

TEST_F(Pipeline, SessionKeyFile) {
  fs::path file = db::DATA / "session.key";
  fs::path elsewhere = tmp_.path() / "elsewhere.txt";
  write_file(elsewhere, "keep me");
  fs::create_symlink(elsewhere, file);
  std::string secret = server::start_key(8123);
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_FALSE(fs::is_symlink(file)) << "a link at the name is replaced, not followed";
  EXPECT_EQ(std::ifstream(elsewhere).rdbuf() ? [&] {
    std::ifstream in(elsewhere);
    std::string s;
    std::getline(in, s);
    return s;
  }() : "", "keep me");
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "8123 " + secret);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(server::key().value, secret);
  EXPECT_EQ(server::saved_key(8123), secret);
  EXPECT_EQ(server::saved_key(8124), std::nullopt);
  EXPECT_EQ(server::open_url(8123), "http://127.0.0.1:8123/open/" + secret);
  EXPECT_EQ(server::open_url(8123, "abc"), "http://127.0.0.1:8123/open/abc");
  for (auto [content, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"8123 abc\n", "abc"}, {"8123 abc def", std::nullopt}, {"", std::nullopt}, {"8000 abc", std::nullopt}}) {
    write_file(file, content);
    EXPECT_EQ(server::saved_key(8123), want) << content;
  }
  fs::remove(file);
  EXPECT_EQ(server::open_url(8123), "http://127.0.0.1:8123");
  for (const auto& e : fs::directory_iterator(db::DATA))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << "no temporary file is left";
}

// ---- The runner -----------------------------------------------------------------

struct Counted {
  static inline std::atomic<int> calls{0};
};

TEST_F(Pipeline, CachedAnswersValidatorsAnd304) {
  routes({route("GET", "/api/held", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
            ++Counted::calls;
            return json{{"n", "çay"}};
          }),
          route("GET", "/api/about", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
            ++Counted::calls;
            return json{{"v", 1}};
          }),
          route("GET", "/api/file", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
            ++Counted::calls;
            return server::Raw{"a,b\n", "text/csv", "out.csv"};
          }),
          route("POST", "/api/change", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
            return json{{"ok", true}};
          })});
  start();
  Counted::calls = 0;
  const std::string h = page_headers();
  auto a = http("GET /api/held HTTP/1.0\r\n" + h + "\r\n");
  auto b = http("GET /api/held HTTP/1.0\r\n" + h + "\r\n");
  EXPECT_EQ(Counted::calls, 1);
  EXPECT_EQ(a.body, "{\"n\":\"çay\"}");
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.header("ETag"), b.header("ETag"));
  EXPECT_EQ(a.header("ETag").size(), 10u);
  EXPECT_EQ(a.header("Cache-Control"), "private, no-cache");
  EXPECT_EQ(a.count("Cache-Control"), 1);

  int64_t before = cache::stats.not_modified;
  auto nm = http("GET /api/held HTTP/1.0\r\n" + h + "If-None-Match: " + a.header("ETag") + "\r\n\r\n");
  EXPECT_EQ(nm.status, 304);
  EXPECT_EQ(nm.body, "");
  EXPECT_EQ(nm.header("Content-Length"), "");
  EXPECT_EQ(nm.header("ETag"), a.header("ETag"));
  EXPECT_EQ(nm.header("X-Vorn-Version"), a.header("X-Vorn-Version"));
  EXPECT_EQ(cache::stats.not_modified, before + 1);
  for (const std::string& tag : {"W/" + a.header("ETag"), a.header("ETag") + ", \"x\""})
    EXPECT_EQ(http("GET /api/held HTTP/1.0\r\n" + h + "If-None-Match: " + tag + "\r\n\r\n").status, 200);

  // Another language part is another answer.
  auto tr = http("GET /api/held HTTP/1.0\r\n" + h + "Accept-Language: tr\r\n\r\n");
  EXPECT_NE(tr.header("ETag"), a.header("ETag"));

  auto changed = http("POST /api/change HTTP/1.0\r\n" + h + "\r\n");
  EXPECT_NE(changed.header("X-Vorn-Version"), a.header("X-Vorn-Version"));
  EXPECT_EQ(changed.header("ETag"), "");
  Counted::calls = 0;
  auto c = http("GET /api/held HTTP/1.0\r\n" + h + "\r\n");
  EXPECT_EQ(Counted::calls, 1);
  EXPECT_NE(c.header("ETag"), a.header("ETag"));

  auto about1 = http("GET /api/about HTTP/1.0\r\n" + h + "\r\n");
  http("GET /api/about HTTP/1.0\r\n" + h + "\r\n");
  EXPECT_EQ(Counted::calls, 3) << "a path never cached runs every time";
  EXPECT_EQ(about1.header("ETag"), "");
  EXPECT_EQ(about1.header("Cache-Control"), "no-store");
  EXPECT_NE(about1.header("X-Vorn-Version"), "");

  auto f = http("GET /api/file HTTP/1.0\r\n" + h + "\r\n");
  http("GET /api/file HTTP/1.0\r\n" + h + "\r\n");
  EXPECT_EQ(Counted::calls, 5);
  EXPECT_EQ(f.body, "a,b\n");
  EXPECT_EQ(f.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(f.header("Content-Disposition"), "attachment; filename=\"out.csv\"");
  EXPECT_EQ(f.header("Cache-Control"), "no-store");
  EXPECT_EQ(f.header("ETag"), "");
  EXPECT_EQ(f.header("X-Vorn-Version"), "");
}

TEST_F(Pipeline, IdenticalQuestionsAtOnceRunTheHandlerOnce) {
  std::latch entered(1);
  std::latch release(1);
  routes({route("GET", "/api/slow", [&](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
    ++Counted::calls;
    entered.count_down();
    release.wait();
    return json{{"x", 1}};
  })});
  start();
  Counted::calls = 0;
  const std::string req = "GET /api/slow HTTP/1.0\r\n" + page_headers() + "\r\n";
  testclient::Response first, second;
  std::thread t1([&] { first = http(req); });
  entered.wait();
  std::thread t2([&] { second = http(req); });
  // The page of a third question goes away while it waits for the turn.
  testclient::Client gone_page(port());
  gone_page.send(req);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gone_page.shut_write();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.count_down();
  t1.join();
  t2.join();
  EXPECT_EQ(Counted::calls, 1);
  EXPECT_EQ(first.body, second.body);
  EXPECT_EQ(first.header("ETag"), second.header("ETag"));
}

// Questions asked while one is worked out wait for it, also across a change
// that commits meanwhile; a question asked after the change opens one new
// working-out, which later askers share.
TEST_F(Pipeline, QuestionsAskedDuringAWorkingOutShareItAcrossAChange) {
  std::latch entered(1);
  std::latch release(1);
  routes({route("GET", "/api/slow", [&](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
    int n = ++Counted::calls;
    if (n == 1) {
      entered.count_down();
      release.wait();
    }
    return json{{"n", n}};
  })});
  start();
  Counted::calls = 0;
  const std::string req = "GET /api/slow HTTP/1.0\r\n" + page_headers() + "\r\n";
  std::vector<testclient::Response> before(4), after(3);
  std::vector<std::thread> ts;
  ts.emplace_back([&] { before[0] = http(req); });
  entered.wait();
  for (size_t i = 1; i < before.size(); ++i) ts.emplace_back([&, i] { before[i] = http(req); });
  ASSERT_TRUE(fakes::eventually([] { return cache::detail::asking_count() == 3; }));
  {
    db::Conn c = db::connect();
    db::set_setting(c, "probe", "1");
    c.commit();
  }
  // The first of these waits for the turn; the others join it.
  for (size_t i = 0; i < after.size(); ++i) ts.emplace_back([&, i] { after[i] = http(req); });
  ASSERT_TRUE(fakes::eventually([] { return cache::detail::asking_count() == 5; }));
  release.count_down();
  for (auto& t : ts) t.join();
  EXPECT_EQ(Counted::calls, 2) << "one working-out before the change, one after";
  for (const auto& r : before) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, before[0].body);
    EXPECT_EQ(r.header("ETag"), before[0].header("ETag"));
  }
  for (const auto& r : after) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, after[0].body);
    EXPECT_EQ(r.header("ETag"), after[0].header("ETag"));
  }
  EXPECT_NE(before[0].header("ETag"), after[0].header("ETag"));
}

TEST_F(Pipeline, AFailedWorkingOutReachesEveryWaiterAndIsNotKept) {
  std::latch entered(1);
  std::latch release(1);
  routes({route("GET", "/api/slow", [&](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
    if (++Counted::calls == 1) {
      entered.count_down();
      release.wait();
    }
    throw std::runtime_error("boom");
  })});
  start();
  Counted::calls = 0;
  const std::string req = "GET /api/slow HTTP/1.0\r\n" + page_headers() + "\r\n";
  std::vector<testclient::Response> rs(3);
  std::vector<std::thread> ts;
  ts.emplace_back([&] { rs[0] = http(req); });
  entered.wait();
  for (size_t i = 1; i < rs.size(); ++i) ts.emplace_back([&, i] { rs[i] = http(req); });
  ASSERT_TRUE(fakes::eventually([] { return cache::detail::asking_count() == 2; }));
  release.count_down();
  for (auto& t : ts) t.join();
  EXPECT_EQ(Counted::calls, 1);
  for (const auto& r : rs) {
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, rs[0].body) << "the same failure, under one reference";
  }
  EXPECT_EQ(http(req).status, 500);
  EXPECT_EQ(Counted::calls, 2) << "a failure is not kept";
}

// SQLite's own answer when no page is left: the person reads that the disk
// is full, the stored data stays as it was, and the next write goes through.
TEST_F(Pipeline, AFullDiskIsSaidPlainlyAndNothingIsLost) {
  routes({route("POST", "/api/fill", [](db::Conn& c, const std::string& body, const Query&, const Match&) -> Result {
              if (body.find("full") != std::string::npos) c.scalar("PRAGMA max_page_count=" + c.scalar("PRAGMA page_count").dump());
              db::set_setting(c, "filler", std::string(1 << 20, 'x'));
              c.commit();
              return json{{"ok", true}};
            }),
          route("GET", "/api/filler", [](db::Conn& c, const std::string&, const Query&, const Match&) -> Result {
            return json{{"n", c.scalar("SELECT COUNT(*) FROM settings WHERE key='filler'")}};
          })});
  start();
  auto post = [&](const std::string& body) {
    return http("POST /api/fill HTTP/1.0\r\n" + page_headers() + "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  auto full = post(R"({"full": true})");
  EXPECT_EQ(full.status, 507) << full.body;
  json b = json::parse(full.body);
  EXPECT_EQ(b["code"], "disk_full");
  EXPECT_EQ(b["error"], db::full_message());
  EXPECT_FALSE(b.contains("ref"));
  EXPECT_EQ(json::parse(http("GET /api/filler HTTP/1.0\r\n" + page_headers() + "\r\n").body)["n"], 0);
  EXPECT_EQ(post("{}").status, 200);
  EXPECT_EQ(json::parse(http("GET /api/filler HTTP/1.0\r\n" + page_headers() + "\r\n").body)["n"], 1);
}

TEST_F(Pipeline, ErrorReplies) {
  struct Case {
    std::string method;
    std::function<void()> raise;
    int status;
    std::string code;
    bool ref;
    std::string error;  // "" to skip
  };
  std::vector<Case> cases = {
      {"POST", [] { throw checks::Refusal("Pick an account"); }, 400, "invalid", false, "Pick an account"},
      {"GET", [] { (void)std::stoi("x"); }, 400, "invalid", false, "That isn't a number"},
      {"POST", [] { throw checks::Refusal("Choose Get started or sign in first", 409, "not_started"); }, 409,
       "not_started", false, "Choose Get started or sign in first"},
      {"POST", [] { throw cloudbackup::BackupError("No such account", "no_account"); }, 400, "server_no_account",
       false, "No such account"},
      {"POST", [] { throw cloudbackup::BackupError("Offline"); }, 400, "invalid", false, "Offline"},
      {"GET", [] { throw lifecycle::Busy("Busy now"); }, 503, "restore_in_progress", false, "Busy now"},
      {"GET", [] { (void)json(1).get<std::string>(); }, 500, "internal", true, ""},
      {"POST", [] { (void)json(1).get<std::string>(); }, 400, "invalid", true, ""},
      {"GET", [] { (void)std::stoi("99999999999"); }, 400, "invalid", true, ""},
      {"GET", [] { throw std::runtime_error("boom"); }, 500, "internal", true, ""},
      {"GET", [] { throw db::Error(11, "database disk image is malformed"); }, 500, "damaged", true, ""},
      {"GET", [] { throw db::NewerDatabase("newer file"); }, 409, "newer_database", false, "newer file"},
      {"POST", [] { throw db::Error(13, "database or disk is full"); }, 507, "disk_full", false, db::full_message()},
      {"POST",
       [] { throw fs::filesystem_error("write", fs::path("x"), std::error_code(ENOSPC, std::generic_category())); },
       507, "disk_full", false, db::full_message()},
  };
  std::vector<server::Route> rs;
  for (size_t i = 0; i < cases.size(); ++i) {
    auto raise = cases[i].raise;
    rs.push_back(route(cases[i].method, "/api/e" + std::to_string(i),
                       [raise](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
                         raise();
                         return json::object();
                       }));
  }
  routes(std::move(rs));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto r = mem(c.method + " /api/e" + std::to_string(i) + "?dl=secret-pass HTTP/1.0\r\nHost: localhost\r\n" +
                 "X-Vorn-Key: " + SECRET + "\r\n\r\n");
    EXPECT_EQ(r.status, c.status) << i;
    json b = json::parse(r.body);
    EXPECT_EQ(b["code"], c.code) << i;
    EXPECT_EQ(b.contains("ref"), c.ref) << i << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(b["error"], c.error) << i;
    }
    if (c.status == 503) {
      EXPECT_EQ(r.header("Retry-After"), "2");
    }
    if (c.code == "invalid" && c.ref) {
      EXPECT_EQ(b["error"], "Vorn could not read this request. Nothing was changed (reference " +
                                b["ref"].get<std::string>() + ").");
    }
    if (c.code == "internal" && c.ref) {
      EXPECT_NE(b["error"].get<std::string>().find(b["ref"].get<std::string>()), std::string::npos);
    }
  }
  std::ifstream in(errlog::path());
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("GET /api/e9"), std::string::npos);
  EXPECT_EQ(log.find("secret-pass"), std::string::npos) << "logs never carry the query";
}

TEST_F(ServerTest, AnOversizedIdIsLoggedWithoutAStack) {
  auto r = keyed("DELETE", "/api/templates/99999999999999999999999");
  ASSERT_EQ(r.status, 400) << r.body;
  json b = json::parse(r.body);
  EXPECT_EQ(b["code"], "invalid");
  std::ifstream in(errlog::path());
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("reference " + b["ref"].get<std::string>() + "  DELETE /api/templates/"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Raised at"), std::string::npos) << log;
  EXPECT_EQ(log.find("recorded at"), std::string::npos) << log;
  EXPECT_LT(log.size(), 400u) << log;
}

TEST_F(Pipeline, AFailedStepAfterACommittedChangeSaysTheChangeWasSaved) {
  routes({route("POST", "/api/write", [](db::Conn& c, const std::string&, const Query&, const Match&) -> Result {
    c.execute("CREATE TABLE IF NOT EXISTS t(x)");
    c.execute("INSERT INTO t VALUES (1)");
    c.commit();
    return json{{"ok", true}};
  })});
  server::detail::set_after_settle([](db::Conn&) { throw std::runtime_error("settle broke"); });
  std::string before = cache::version();
  auto r = mem("POST /api/write HTTP/1.0\r\nHost: localhost\r\nX-Vorn-Key: " + SECRET + "\r\n\r\n");
  EXPECT_EQ(r.status, 500);
  json b = json::parse(r.body);
  EXPECT_EQ(b["code"], "internal");
  EXPECT_NE(b["error"].get<std::string>().find("Your change was saved"), std::string::npos);
  EXPECT_NE(cache::version(), before) << "kept answers are dropped all the same";
  db::Conn c = db::connect();
  EXPECT_EQ(c.scalar("SELECT count(*) FROM t"), 1);
}

TEST_F(Pipeline, RestoreGate) {
  // No handler of /api/sync in the table: the gate answers it all the same.
  routes({route("GET", "/api/echo", echo)});
  auto req = [&](const std::string& p) {
    return mem("GET " + p + " HTTP/1.0\r\nHost: localhost\r\nX-Vorn-Key: " + SECRET + "\r\n\r\n");
  };
  lifecycle::exclusive hold;
  auto sync = req("/api/sync");
  EXPECT_EQ(sync.status, 200);
  EXPECT_EQ(sync.body,
            "{\"version\":\"restoring\",\"busy\":true,\"job\":\"restore\",\"label\":\"Restoring your data\","
            "\"done\":0,\"total\":0,\"waiting\":[],\"last\":{},\"restoring\":true}");
  auto busy = req("/api/echo");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.header("Retry-After"), "2");
  EXPECT_EQ(json::parse(busy.body)["code"], "restore_in_progress");
  EXPECT_EQ(req("/api/none").status, 503) << "the gate speaks before any not found";
  EXPECT_EQ(req("/app.js").status, 200);
}

TEST_F(Pipeline, ReadsOnlyTable) {
  struct Case {
    std::string path, body;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/fire", "", true},
           {"/api/fire", "{\"reset\": true}", false},
           {"/api/fire", "{\"reset\": 0}", true},
           {"/api/fire", "{\"reset\": \"\"}", true},
           {"/api/fire", "{\"reset\": null, \"x\": 1}", true},
           {"/api/fire", "{\"reset\": []}", true},
           {"/api/fire", "{\"reset\": {}}", true},
           {"/api/fire", "{\"reset\": \" \"}", false},
           {"/api/fire", "{\"reset\": [0]}", false},
           {"/api/fire", "{\"reset\": 0.5}", false},
           {"/api/fire", "{\"plan_ccy\": null}", false},
           {"/api/fire", "{\"inputs\": {}}", false},
           {"/api/fire", "{\"inputs\": {}, \"save\": false}", true},
           {"/api/fire", "{\"inputs\": {}, \"save\": 0}", false},
           {"/api/fire", "[]", false},
           {"/api/fire", "{", false},
           {"/api/preview", "anything", true},
           {"/api/goals", "", false},
       })
    EXPECT_EQ(server::reads_only(c.path, c.body), c.want) << c.path << " " << c.body;
}

TEST(Gone, TellsAClosedPeerFromAWaitingOne) {
  EXPECT_FALSE(server::gone(-1));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_FALSE(server::gone(sv[0]));
  ASSERT_EQ(write(sv[1], "z", 1), 1);
  EXPECT_FALSE(server::gone(sv[0]));
  char c = 0;
  ASSERT_EQ(read(sv[0], &c, 1), 1) << "the peeked byte is still there";
  EXPECT_EQ(c, 'z');
  close(sv[1]);
  EXPECT_TRUE(server::gone(sv[0]));
  close(sv[0]);
  EXPECT_TRUE(server::gone(sv[0]));
}

}  // namespace

namespace {

// Not a test: serves a cacheable GET for bench/bench_server.sh, which runs it
// by name. Writes "<port> <secret>" to $VORN_BENCH_FILE and serves until that
// file is removed (at most ten minutes).
TEST_F(Pipeline, DISABLED_ServeForBenchmark) {
  const char* file = std::getenv("VORN_BENCH_FILE");
  ASSERT_TRUE(file);
  routes({route("GET", "/api/held", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
    json rows = json::array();
    for (int i = 0; i < 58; ++i) rows.push_back({{"id", i}, {"name", "holding " + std::to_string(i)}, {"value", i * 1.5}});
    return json{{"rows", rows}};
  })});
  start();
  write_file(file, std::to_string(port()) + " " + SECRET);
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (fs::exists(file) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
