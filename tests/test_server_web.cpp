#include "text/i18n.hpp"
#include "test_server_fixture.hpp"

namespace {

using namespace servertest;

class Pages : public ServerTest {};

TEST_F(Pages, PathsMapLexicallyInsideThePageFolder) {
  write_file(web_ / "css" / "site.css", "b{}");
  fs::create_directories(web_ / "%2e%2e");
  write_file(web_ / "%2e%2e" / "x.txt", "literal");
  write_file(tmp_.path() / "outside.txt", "outside");
  fs::create_symlink(tmp_.path() / "outside.txt", web_ / "linked.txt");
  fs::create_directories(tmp_.path() / "other");
  fs::create_symlink(web_, tmp_.path() / "other" / "back");
  fs::path index = web_ / "index.html";
  struct Case {
    std::string path;
    std::optional<fs::path> want;
  };
  for (const Case& c : std::vector<Case>{
           {"/", index},
           {"", index},
           {"/index.html", index},
           {"//index.html", index},
           {"/index.html/", index},
           {"/css/../index.html", index},
           {"/nothing/../index.html", index},
           {"/css/../../x", std::nullopt},
           {"/..", std::nullopt},
           {"/.", std::nullopt},
           {"/css/", std::nullopt},
           {"/css", std::nullopt},
           {"/missing.js", std::nullopt},
           {"/%2e%2e/x.txt", web_ / "%2e%2e" / "x.txt"},
           {"/linked.txt", web_ / "linked.txt"},
           {"/../other/back/index.html", std::nullopt},
           {"/../web/index.html", index},
       }) {
    EXPECT_EQ(server::web_file(c.path), c.want) << c.path;
  }
}

TEST_F(Pages, AppearanceSettings) {
  struct Case {
    const char* key;
    std::optional<std::string> stored;  // nullopt: no row
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"theme", std::nullopt, "system"},
           {"theme", "", "system"},
           {"theme", "\"light\"", "light"},
           {"theme", "\"dark\"", "dark"},
           {"theme", "light", "dark"},
           {"theme", "\"blue\"", "dark"},
           {"theme", "null", "dark"},
           {"light_style", "\"leaf\"", "leaf"},
           {"light_style", std::nullopt, "classic"},
           {"light_style", "leaf", "classic"},
           {"light_style", "\"green\"", "classic"},
       }) {
    {
      db::Conn conn = db::connect();
      conn.execute("DELETE FROM settings WHERE key = ?", {c.key});
      if (c.stored) conn.execute("INSERT INTO settings(key, value) VALUES (?, ?)", {c.key, *c.stored});
      conn.commit();
    }
    std::string got = std::string(c.key) == "theme" ? server::theme() : server::light_style();
    EXPECT_EQ(got, c.want) << c.key << " = " << c.stored.value_or("(none)");
  }
}

TEST_F(Pages, ThemedPageReplacesOnlyTheFirstExactMarker) {
  {
    db::Conn conn = db::connect();
    conn.execute("INSERT OR REPLACE INTO settings(key, value) VALUES ('theme', '\"light\"')");
    conn.commit();
  }
  EXPECT_EQ(server::themed("<html lang=\"en\"><html lang=\"en\">"),
            "<html lang=\"en\" data-theme=\"light\" data-light=\"classic\"><html lang=\"en\">");
  EXPECT_EQ(server::themed("<HTML lang=\"en\">"), "<HTML lang=\"en\">");
  EXPECT_EQ(server::themed("<html lang=\"en\" class=\"x\">"), "<html lang=\"en\" class=\"x\">");
  // Without a readable database every reader falls back.
  db::set_data_folder(tmp_.path() / "no-such" / "folder");
  EXPECT_EQ(server::themed("<html lang=\"en\">", "tr"),
            "<html lang=\"en\" data-theme=\"dark\" data-light=\"classic\">");
}

TEST_F(Pages, IconScriptIsPlainAsciiInFileOrder) {
  EXPECT_EQ(server::icons_script(), "window.VORN_ICONS={\"plus\":\"M1 2\",\"c\\u00e7\":[\"\\u00e9\"]};");
  write_file(icons_, R"({"icons": {"a": {"d": "x"}, "b": {"n": 1}}})");
  EXPECT_ANY_THROW(server::icons_script());
  write_file(icons_, "\xEF\xBB\xBF{\"icons\": {}}");
  EXPECT_ANY_THROW(server::icons_script());
  write_file(icons_, R"({"other": {}})");
  EXPECT_ANY_THROW(server::icons_script());
}

TEST_F(Pages, ShippedPageAndIconsServeAsTheyAre) {
  server::detail::set_web({}, {});
  auto index = server::web_file("/");
  ASSERT_TRUE(index);
  std::ifstream in(*index);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/i18n-data.js\"></script>"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/icons.js\"></script>"), std::string::npos);
  // Browsers ask for /favicon.ico on their own: the program ships one.
  auto fav = server::web_file("/favicon.ico");
  ASSERT_TRUE(fav);
  std::ifstream ico(*fav, std::ios::binary);
  std::string head(6, '\0');
  ico.read(head.data(), 6);
  EXPECT_EQ(head, std::string("\0\0\1\0\1\0", 6));
  std::string icons = server::icons_script();
  EXPECT_EQ(icons.rfind("window.VORN_ICONS={\"plus\":", 0), 0u);
  for (unsigned char c : icons) EXPECT_LT(c, 0x80);
}

TEST_F(Pages, LanguageScriptEscapesClosingTagsAndKeepsLetters) {
  fs::path locales = tmp_.path() / "locales";
  write_file(locales / "tr.json",
             R"({"meta": {"name": "Türkçe", "flag": "tr"}, "messages": {"a</b": "ş</script>\u0001"}})");
  i18n::detail::set_root(locales);
  std::string tr = server::i18n_script("tr");
  std::string en = server::i18n_script(std::nullopt);
  i18n::detail::set_root({});
  EXPECT_EQ(tr.rfind("window.VORN_I18N={\"lang\":\"tr\"", 0), 0u) << tr;
  EXPECT_NE(tr.find("\"a<\\/b\":\"ş<\\/script>\\u0001\""), std::string::npos) << tr;
  EXPECT_EQ(tr.find("</"), std::string::npos);
  EXPECT_EQ(tr.back(), ';');
  EXPECT_NE(en.find("\"lang\":\"en\""), std::string::npos);
  EXPECT_NE(en.find("\"meta\":{},\"messages\":{}"), std::string::npos) << en;
}

TEST_F(Pages, ServedOverHttp) {
  start();
  write_file(web_ / "x.JS", "1");
  write_file(web_ / "y.map", "{}");
  write_file(web_ / "z.bin", "z");
  struct Case {
    std::string path, type;
  };
  for (const Case& c : std::vector<Case>{{"/app.js", "text/javascript; charset=utf-8"},
                                         {"/x.JS", "text/javascript; charset=utf-8"},
                                         {"/y.map", "application/json; charset=utf-8"},
                                         {"/z.bin", "application/octet-stream"},
                                         {"/icons.js?v=2", "text/javascript; charset=utf-8"},
                                         {"/i18n-data.js?x=1", "text/javascript; charset=utf-8"}}) {
    auto r = http("GET " + c.path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.path;
  }
  for (const std::string& p : {std::string("/"), std::string("/index.html")}) {
    auto r = http("GET " + p + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(r.body.find("<html lang=\"en\" data-theme=\"system\" data-light=\"classic\">"), std::string::npos)
        << r.body;
  }
  auto missing = http("GET /nope.css HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
  // A broken icons file ends the request without an answer.
  write_file(icons_, "{");
  testclient::Client c(port());
  c.send("GET /icons.js HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(c.read_all(5), "");
}

}  // namespace
