// Download passes, the AI connector's door and the server's start.
#include <sqlite3.h>

#include <chrono>

#include "test_server_fixture.hpp"

namespace {

using namespace servertest;
using server::Match;
using server::Query;
using server::Result;

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class Passes : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    std::vector<server::Route> rs;
    for (const auto& r : server::route_table()) {
      std::string name = r.handler;
      if (name == "post_download_token" || name == "get_download_token") {
        for (const auto& live : saved_routes_)
          if (live.name == name) rs.push_back(live);
      }
    }
    ASSERT_EQ(rs.size(), 2u) << "the making and state routes are built";
    rs.push_back(route("GET", "/api/export", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
      return server::Raw{"data", "text/csv", "x.csv"};
    }));
    rs.push_back(route("GET", "/api/export/fail", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
      throw checks::Refusal("no");
    }));
    rs.push_back(route("POST", "/api/export", [](db::Conn&, const std::string&, const Query&, const Match&) -> Result {
      return json::object();
    }));
    routes(std::move(rs));
  }
  // POST /api/download-token with `body`; the answer.
  testclient::Response make(const std::string& body) {
    return mem("POST /api/download-token HTTP/1.0\r\nHost: localhost\r\nX-Vorn-Key: " + SECRET +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  testclient::Response get(const std::string& target, bool with_key = false) {
    return mem("GET " + target + " HTTP/1.0\r\nHost: localhost\r\n" +
               (with_key ? "X-Vorn-Key: " + SECRET + "\r\n" : std::string()) + "\r\n");
  }
  json state(const std::string& token) { return json::parse(get("/api/download-token/" + token, true).body); }
};

TEST_F(Passes, APassOpensItsOnePathForGetOnly) {
  auto made = make(R"({"path": "http://127.0.0.1:8000/api/export?x=1#f"})");
  ASSERT_EQ(made.status, 200) << made.body;
  std::string token = json::parse(made.body)["token"];
  EXPECT_EQ(token.size(), 24u);
  EXPECT_EQ(state(token), json::parse(R"({"served": false, "known": true})"));

  struct Case {
    std::string target;
    int want;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/export?dl=" + token + "&y=2", 200},
           {"/api/export?dl=&dl=" + token, 200},
           {"/api/export?dl=", 403},
           {"/api/export/?dl=" + token, 403},
           {"/api/EXPORT?dl=" + token, 403},
           {"/api/export/fail?dl=" + token, 403},
           {"/api/export?dl=nope", 403},
       }) {
    EXPECT_EQ(get(c.target).status, c.want) << c.target;
  }
  EXPECT_EQ(get("/api/export?dl=" + token).body, "data") << "a pass opens its path again";
  auto post = mem("POST /api/export?dl=" + token + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(post.status, 403);
  EXPECT_EQ(state(token)["served"], true);
}

TEST_F(Passes, ServedOnlyOnA200AndNeverCleared) {
  std::string token = json::parse(make(R"({"path": "/api/export/fail"})").body)["token"];
  auto refused = get("/api/export/fail?dl=" + token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(state(token)["served"], false);
  std::string t2 = json::parse(make(R"({"path": "/api/export"})").body)["token"];
  EXPECT_EQ(get("/api/export?dl=" + t2, true).status, 200) << "the secret and a pass together use the pass";
  EXPECT_EQ(state(t2)["served"], true);
}

TEST_F(Passes, RunningOutAndPurging) {
  std::string token = json::parse(make(R"({"path": "/api/export"})").body)["token"];
  server::detail::expire_pass(token, now() - 1);
  EXPECT_EQ(get("/api/export?dl=" + token).status, 403);
  EXPECT_EQ(state(token)["known"], true) << "a pass that ran out stays known until a later making";
  make(R"({"path": "/api/export"})");
  EXPECT_EQ(state(token), json::parse(R"({"served": false, "known": false})"));
}

TEST_F(Passes, MakingRefusesOtherPaths) {
  for (const std::string& body : {std::string(""), std::string("{}"), std::string("not json"),
                                  std::string(R"({"path": "api/export"})"), std::string(R"({"path": "/api/download-token"})"),
                                  std::string(R"({"path": "/api/download-token/x"})"),
                                  std::string(R"({"path": "/api/download-tokens"})"), std::string(R"({"path": 0})"),
                                  std::string(R"({"path": "/app.js"})")}) {
    auto r = make(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(json::parse(r.body)["error"], "Vorn cannot save that file") << body;
    EXPECT_FALSE(json::parse(r.body).contains("ref")) << body;
  }
  auto list = make("[1]");
  EXPECT_EQ(list.status, 400);
  EXPECT_TRUE(json::parse(list.body).contains("ref")) << "a body of the wrong shape is logged";
}

TEST_F(Passes, APassForTheConnectorDoorOpensNothing) {
  std::string token = json::parse(make(R"({"path": "/api/mcp/holdings"})").body)["token"];
  auto r = get("/api/mcp/holdings?dl=" + token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(json::parse(r.body)["code"], "no_key");
}

// ---- The AI connector's door ----------------------------------------------------

class Door : public ServerTest {};

TEST_F(Door, AnswersGetOnlyAndChecksItsOwnKey) {
  struct Case {
    std::string req;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"POST /api/mcp/hello HTTP/1.0\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello", 405,
            "{\"error\":\"Vorn only answers questions here; it changes nothing.\",\"code\":\"read_only\"}"},
           {"DELETE /api/mcp/x HTTP/1.0\r\nHost: localhost\r\n\r\n", 405, ""},
           {"GET /api/mcp/hello?n=abcdefghijklmnop HTTP/1.0\r\nHost: localhost\r\n\r\n", 404,
            "{\"error\":\"not found\"}"},
           {"GET /api/mcp/holdings HTTP/1.0\r\nHost: localhost\r\nX-Vorn-Key: " + SECRET + "\r\n\r\n", 401, ""},
           {"GET /api/mcp/hello/ HTTP/1.0\r\nHost: localhost\r\n\r\n", 401, ""},
       }) {
    auto r = mem(c.req);
    EXPECT_EQ(r.status, c.status) << c.req;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.req;
    }
  }
}

// ---- Start ------------------------------------------------------------------------

class ServerStart : public ServerTest {};

TEST_F(ServerStart, VersionFile) {
  fs::path v = tmp_.path() / "VERSION";
  for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"1.4.2\n", "1.4.2"}, {"  2.0  \r\n", "2.0"}, {" \n\t", "0"}, {"", "0"}}) {
    write_file(v, text);
    EXPECT_EQ(server::detail::version_from(v), want) << text;
  }
  EXPECT_EQ(server::detail::version_from(tmp_.path() / "missing"), "0");
}

TEST_F(ServerStart, DamagedAndNewerFilesStopTheStart) {
  db::set_data_folder(tmp_.path() / "damaged");
  fs::create_directories(db::DATA);
  write_file(db::DB_PATH, std::string(4096, 'x'));
  EXPECT_THROW(server::prepare(), server::Damaged);

  db::set_data_folder(tmp_.path() / "newer");
  fs::create_directories(db::DATA);
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db::DB_PATH.c_str(), &h), SQLITE_OK);
    sqlite3_exec(h, "CREATE TABLE x(a); PRAGMA user_version = 99;", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  try {
    server::prepare();
    FAIL() << "a newer file must stop the start";
  } catch (const server::Damaged&) {
    FAIL() << "a newer file is not a damaged one";
  } catch (const server::ExitRequest& e) {
    std::string text = e.what();
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("newer version of Vorn"), std::string::npos) << text;
  }
}

TEST_F(ServerStart, ServeListensWritesTheSecretAndAnswersOnceServing) {
  server::detail::DAILY_DELAY = 3600;
  auto srv = server::serve(0);
  int p = srv->port();
  std::string secret = *server::key().value;
  EXPECT_EQ(server::saved_key(p), secret);
  testclient::Client early(p);
  early.send("GET /app.js HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  std::thread loop([&] { srv->serve_forever(); });
  EXPECT_EQ(early.read_response().body, "let a = 1;");
  testclient::Client api(p);
  api.send("GET /api/download-token/none HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: vorn_key_" + std::to_string(p) +
           "=" + secret + "\r\n\r\n");
  EXPECT_EQ(api.read_response().body, "{\"served\":false,\"known\":false}");
  srv->shutdown();
  loop.join();
}

}  // namespace
