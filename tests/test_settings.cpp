// The page's settings, the page memory, erasing all data and the backup
// routes, through the real request pipeline where a route is involved.
#include <gtest/gtest.h>

#include "alerts/alerts.hpp"
#include "exports/exporter.hpp"
#include "http/server_settings.hpp"
#include "http/server_tables.hpp"
#include "test_server_fixture.hpp"

namespace {

using server::json;
namespace fs = std::filesystem;

std::string refusal_of(const std::string& key, const json& v) {
  try {
    server::clean_setting(key, v);
  } catch (const checks::Refusal& e) {
    return e.what();
  } catch (const server::ShapeError&) {
    return "(shape)";
  }
  return "(accepted)";
}

TEST(SettingChecks, StoredForms) {
  struct Case {
    const char* key;
    json sent;
    json stored;
  };
  for (const Case& c : std::vector<Case>{
           {"refresh_minutes", "60", 60},
           {"refresh_minutes", " 60 ", 60},
           {"refresh_minutes", 30.7, 30},
           {"refresh_minutes", false, 0},
           {"auto_backup", "no", 1},
           {"auto_backup", "", 0},
           {"auto_backup", nullptr, 0},
           {"chart_patterns", json::object(), 0},
           {"theme", "system", "system"},
           {"language", "", ""},
           {"open_ccy", "EUR", "EUR"},
           {"default_ccy", "beside", "beside"},
           {"dash_layout", json::object(), json::object()},
           {"dash_layout", {{"v", 2}},
            {{"v", 2}, {"top", json::array()}, {"main", json::array()}, {"side", json::array()},
             {"bottom", json::array()}, {"off", json::array()},
             {"known", server::DASH_CARDS}}},
           {"dash_layout",
            {{"v", 2.0}, {"top", {"fire"}}, {"off", json::array({json::array({"goals", "main"}), json::array({"goals", "main"}),
                                 json::array({"goals", "side"})})},
             {"known", {"fire", "nope", "fire"}}, {"extra", 1}},
            {{"v", 2}, {"top", {"fire"}}, {"main", json::array()}, {"side", json::array()},
             {"bottom", json::array()},
             {"off", json::array({json::array({"goals", "main"}), json::array({"goals", "side"})})},
             {"known", {"fire", "fire"}}}},
           {"holdings_columns", json::array(), json::array()},
           {"holdings_columns", {"qty", "value", "price", "qty"}, {"qty", "value", "price"}},
           {"cash_follows", nullptr, json::object()},
           {"cash_follows", {{"TR", "2024-05-01T09:30:00"}, {"US", ""}}, {{"TR", "2024-05-01"}}},
           {"us_withholding", 0, 0.0},
           {"us_withholding", "0.2", 0.2},
           {"tr_withholding_now", 0.995, 0.995},
           {"targets", json::object(), json::object()},
           {"targets", {{"tr", 60}, {"us", 40}}, {{"tr", 60.0}, {"us", 40.0}}},
           {"targets", {{"tr", 100.005}}, {{"tr", 100.005}}},
           {"exposure_targets", {{"equity", 60}, {"cash", 40}, {"metals", 0}, {"crypto", nullptr}, {"other", ""}},
            {{"equity", 60.0}, {"cash", 40.0}}},
           {"exposure_targets", nullptr, json::object()},
           {"alerts", json::object(), [] {
              json d = alerts::DEFAULTS();
              d["kinds_off"] = json::array();
              json want = json::object();
              for (const char* k : {"ex_days", "pay_days", "dep_days", "bond_days", "debt_days", "drift_pp", "move_pct",
                                    "nw_pct", "conc_pct", "cash_min", "cash_ccy", "nw_ccy", "off", "kinds_off"})
                want[k] = d[k];
              return want;
            }()},
       }) {
    EXPECT_EQ(server::clean_setting(c.key, c.sent), c.stored) << c.key << " " << c.sent.dump();
  }
}

TEST(SettingChecks, Refusals) {
  struct Case {
    const char* key;
    json sent;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"refresh_minutes", true, "unsupported interval"},
           {"refresh_minutes", 45, "unsupported interval"},
           {"refresh_minutes", "30.5", "unsupported interval"},
           {"refresh_minutes", nullptr, "(shape)"},
           {"theme", "Dark", "Choose dark, light or same as system"},
           {"language", "xx", "Vorn has no such language"},
           {"open_ccy", "XYZ", "Choose last used or one of your two currencies"},
           {"cost_method", 1, "Choose Average or FIFO"},
           {"dash_layout", "x", "Send the cards to show in each place"},
           {"dash_layout", {{"v", 1}}, "Send the layout of v0.31.1 or later"},
           {"dash_layout", {{"top", {"fire"}}}, "Send the layout of v0.31.1 or later"},
           {"dash_layout", {{"v", 2}, {"main", {"fire"}}, {"side", {"fire"}}}, "Unknown or repeated card in side"},
           {"dash_layout", {{"v", 2}, {"top", {"fire", "fire"}}}, "Unknown or repeated card in top"},
           {"dash_layout", {{"v", 2}, {"top", {"fire", "month", "goals", "debts"}}}, "3 cards at most in the top row"},
           {"dash_layout", {{"v", 2}, {"main", {"fire"}}, {"off", json::array({json::array({"fire", "side"})})}}, "Unknown hidden card"},
           {"dash_layout", {{"v", 2}, {"off", json::array({json::array({"fire", "side", "x"})})}}, "Unknown hidden card"},
           {"dash_layout", {{"v", 2}, {"off", json::array({json::array({"fire", "left"})})}}, "Unknown hidden card"},
           {"holdings_columns", {"price"}, "Quantity and Value always show"},
           {"holdings_columns", {"qty", "value", "cost"}, "Unknown column"},
           {"holdings_columns", "qty", "Unknown column"},
           {"cash_follows", {{"XX", "2024-01-01"}}, "unknown market"},
           {"cash_follows", {1, 2}, "(shape)"},
           {"us_withholding", 1, "Withholding must be between 0% and 99%"},
           {"us_withholding", -0.01, "Withholding must be between 0% and 99%"},
           {"targets", {{"tr", 50}}, "Targets must total 100% (now 50%)"},
           {"targets", {{"gold", 100}}, "invalid target"},
           {"targets", {{"tr", 110}, {"us", -10}}, "invalid target"},
           {"targets", "x", "(shape)"},
           {"exposure_targets", {{"gold", 100}},
            "Targets can be set on: Equities, Fixed income, Cash and money market, Precious metals, Crypto, Mixed / other"},
           {"exposure_targets", {{"equity", 105}, {"cash", -5}}, "A target cannot be below zero"},
           {"exposure_targets", {{"equity", 50}, {"cash", 0}}, "Targets must total 100% (now 50%)"},
           {"exposure_targets", {{"equity", "x"}, {"zz", 1}}, "Enter each target as a number"},
           {"alerts", {{"ex_days", 0}}, "The ex-date warning must be between 1 and 30"},
           {"alerts", {1, 2}, "Send the alert settings as an object"},
       }) {
    EXPECT_EQ(refusal_of(c.key, c.sent), c.want) << c.key << " " << c.sent.dump();
  }
  // Numbers are read before any key is looked at.
  EXPECT_NE(refusal_of("targets", {{"tr", "x"}, {"zz", 1}}), "invalid target");
  EXPECT_NE(refusal_of("us_withholding", true), "(accepted)");
}

class SettingsApi : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    start();
  }
  testclient::Response call(const std::string& method, const std::string& path, const std::string& body = "") {
    return http(method + " " + path + " HTTP/1.0\r\n" + page_headers() +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::optional<std::string> setting(const std::string& k) {
    db::Conn c = db::connect();
    return db::get_setting(c, k);
  }
};

TEST_F(SettingsApi, OnlyThePagesVocabularyCanBeWritten) {
  for (const char* key : {"guest_key", "server_token", "sync_key", "price_server"}) {
    auto r = call("PUT", std::string("/api/settings/") + key, R"({"value": "x"})");
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(json::parse(r.body)["error"], std::string("Unknown setting ") + key);
    EXPECT_EQ(setting(key), std::nullopt) << key;
  }
  auto missing = call("PUT", "/api/settings/theme", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(json::parse(missing.body)["error"], "missing field value");
  auto bad = call("PUT", "/api/settings/theme", R"({"value": "Dark"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(setting("theme"), std::nullopt);
  auto ok = call("PUT", "/api/settings/holdings_columns", R"({"value": ["value", "qty", "value"]})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(setting("holdings_columns"), "[\"value\", \"qty\"]");
}

TEST_F(SettingsApi, EvdsKeyIsSavedAsTextAndNeverListed) {
  auto r = call("PUT", "/api/settings/evds_key", R"({"value": "  Ab12cD34  "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), json({{"set", true}, {"via", "key"}, {"last", nullptr}}));
  EXPECT_EQ(setting("evds_key"), "Ab12cD34") << "the plain text the statistics fetch reads";
  auto listed = call("GET", "/api/settings");
  EXPECT_EQ(listed.body.find("Ab12cD34"), std::string::npos) << "the key is never answered";
  EXPECT_EQ(json::parse(listed.body)["evds"]["via"], "key");

  // A refused key leaves the saved one alone.
  for (const char* body : {R"({"value": "ab\r\nHost: x"})", R"({"value": "ab cd"})", R"({"value": 12})",
                           R"({"value": "ağ"})"}) {
    auto bad = call("PUT", "/api/settings/evds_key", body);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(json::parse(bad.body)["error"], "Paste the EVDS key as it was given to you") << body;
  }
  EXPECT_EQ(setting("evds_key"), "Ab12cD34");

  for (const char* body : {R"({"value": "   "})", R"({"value": null})"}) {
    auto gone = call("PUT", "/api/settings/evds_key", body);
    ASSERT_EQ(gone.status, 200) << body;
    EXPECT_EQ(json::parse(gone.body)["set"], false) << body;
    EXPECT_EQ(setting("evds_key"), std::nullopt) << body;
  }
}

TEST_F(SettingsApi, LanguageAgainChangesNothingAndTargetsGoWithExposureTargets) {
  EXPECT_EQ(json::parse(call("PUT", "/api/settings/language", R"({"value": "en"})").body), json({{"ok", true}}));
  EXPECT_EQ(json::parse(call("PUT", "/api/settings/language", R"({"value": "en"})").body),
            json({{"ok", true}, {"same", true}}));
  EXPECT_EQ(call("PUT", "/api/settings/targets", R"({"value": {"tr": 100}})").status, 200);
  EXPECT_TRUE(setting("targets"));
  EXPECT_EQ(call("PUT", "/api/settings/exposure_targets", R"({"value": {}})").status, 200);
  EXPECT_EQ(setting("targets"), std::nullopt);
}

TEST_F(SettingsApi, ListingGivesStoredValuesDefaultsAndNoOwnedKeys) {
  {
    db::Conn c = db::connect();
    db::set_setting(c, "default_ccy", "USD");  // not JSON: listed as the text
    db::set_setting(c, "refresh_minutes", "60");
    db::set_setting(c, "targets", R"({"gold": 20, "tr": 80})");
    db::set_setting(c, "server_token", "tok");
    db::set_setting(c, "page_memory", R"({"ccy": "EUR", "priv": 5, "theme": "x"})");
    c.commit();
  }
  json s = json::parse(call("GET", "/api/settings").body);
  EXPECT_EQ(s["default_ccy"], "USD");
  EXPECT_EQ(s["refresh_minutes"], 60);
  EXPECT_EQ(s["targets"], json({{"tr", 80}, {"metals", 20}}));
  EXPECT_EQ(s["theme"], "system");
  EXPECT_EQ(s["alerts"], alerts::DEFAULTS()) << "no row: the alert defaults";
  EXPECT_EQ(s["us_withholding"], 0.2);
  EXPECT_EQ(s["us_wh_typed"], false);
  EXPECT_EQ(s["page_memory"], json({{"ccy", "EUR"}}));
  EXPECT_FALSE(s.contains("server_token"));
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  ASSERT_GE(keys.size(), server::SETTING_DEFAULTS().size());
  for (size_t i = 0; i < server::SETTING_DEFAULTS().size(); ++i) EXPECT_EQ(keys[i], server::SETTING_DEFAULTS()[i].first);
  EXPECT_EQ(setting("targets"), R"({"gold": 20, "tr": 80})") << "the row itself is not changed";
}

TEST_F(SettingsApi, PageMemory) {
  struct Case {
    std::string body;
    json want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"ccy": "EUR"})", {{"ccy", "EUR"}}},
           {R"({"ownSkip": 3, "theme": "dark"})", {{"ccy", "EUR"}, {"ownSkip", "3"}}},
           {R"({"ccy": true})", {{"ownSkip", "3"}}},
           {"{\"priv\": \"" + std::string(65, 'x') + "\"}", {{"ownSkip", "3"}}},
           {R"({"priv": "on", "ownSkip": 1.5})", {{"priv", "on"}, {"ownSkip", "1.5"}}},
           {"", {{"priv", "on"}, {"ownSkip", "1.5"}}}}) {
    auto r = call("PUT", "/api/page-memory", c.body);
    EXPECT_EQ(json::parse(r.body), c.want) << c.body;
  }
  EXPECT_EQ(call("PUT", "/api/page-memory", "[1]").status, 400);
}

// Erasing: exactly the person's data goes, the market caches, lists and
// settings about the install stay, after a backup, in one transaction.
TEST_F(SettingsApi, EraseKeepsExactlyWhatItShould) {
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-15','AAPL',10,185.5)");
    c.execute("INSERT INTO balances(bucket, label, currency) VALUES('TRY_DEMAND','Bank','TRY')");
    c.execute("INSERT INTO symbols(market, symbol) VALUES('US','AAPL')");
    c.execute("INSERT INTO fav_lists(name) VALUES('mine')");
    for (const char* k : {"language", "theme", "goals", "fire_inputs", "targets", "last_seen", "lastly", "acct_edits:4",
                          "setup_dismissed"})
      db::set_setting(c, k, "\"x\"");
    c.commit();
  }
  int64_t max_id;
  {
    db::Conn c = db::connect();
    max_id = c.scalar("SELECT MAX(id) FROM trades").get<int64_t>();
  }
  auto refused = call("POST", "/api/erase", R"({"confirm": "ERASE "})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body)["error"], "Type ERASE to confirm");
  EXPECT_TRUE(db::list_backups().empty()) << "a refused erase takes no backup";

  auto r = call("POST", "/api/erase", R"({"confirm": "erase"})");
  ASSERT_EQ(r.status, 200) << r.body;
  json a = json::parse(r.body);
  EXPECT_EQ(a["ok"], true);
  ASSERT_TRUE(a["backup"].is_string());
  EXPECT_NE(a["backup"].get<std::string>().find("pre-erase"), std::string::npos);

  db::Conn c = db::connect();
  for (const auto& t : server::ERASED) {
    if (c.table_exists(t)) {
      EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM " + db::ident(t)), 0) << t;
    }
  }
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM symbols"), 1);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM fav_lists"), 1);
  for (const char* gone : {"goals", "fire_inputs", "targets", "last_seen", "acct_edits:4"})
    EXPECT_EQ(db::get_setting(c, gone), std::nullopt) << gone;
  for (const char* kept : {"language", "theme", "lastly", "setup_dismissed"})
    EXPECT_TRUE(db::get_setting(c, kept)) << kept;
  c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-16','MSFT',1,1)");
  EXPECT_GT(c.last_insert_rowid(), max_id) << "id counters are not reset";
  c.rollback();
}

TEST_F(SettingsApi, EraseOfAnEmptyDatabaseIsAccepted) {
  auto r = call("POST", "/api/erase", R"({"confirm": "ERASE"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(call("POST", "/api/erase", "{}").status, 400);
  EXPECT_EQ(call("POST", "/api/erase", R"({"confirm": 0})").status, 400);
}

TEST_F(SettingsApi, BackupRoutesReachOnlyListedBackups) {
  auto made = call("POST", "/api/backup");
  ASSERT_EQ(made.status, 200) << made.body;
  std::string name = json::parse(made.body)["file"];
  json list = json::parse(call("GET", "/api/backups/list").body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["file"], name);
  // A file beside the backups that a crafted name might reach.
  servertest::write_file(db::DATA / "keep.db", "x");
  EXPECT_EQ(call("DELETE", "/api/backups/..%2Fkeep.db").status, 404);
  EXPECT_EQ(call("DELETE", "/api/backups/../keep.db").status, 404);
  EXPECT_EQ(call("DELETE", "/api/backups/tesk.db").status, 400);
  EXPECT_TRUE(fs::exists(db::DATA / "keep.db"));
  EXPECT_TRUE(fs::exists(db::DB_PATH));
  auto no_file = call("POST", "/api/backups/restore", "{}");
  EXPECT_EQ(no_file.status, 400);
  EXPECT_EQ(json::parse(no_file.body)["error"], "missing field file");
  EXPECT_EQ(call("DELETE", "/api/backups/" + name).status, 200);
  EXPECT_TRUE(json::parse(call("GET", "/api/backups/list").body).empty());
}

TEST_F(SettingsApi, DownloadsAndTheirNames) {
  struct Case {
    const char* path;
    const char* type;
    const char* ext;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/export/transactions", "text/csv", ".csv"},
           {"/api/export/holdings?format=XLSX", "text/csv", ".csv"},
           {"/api/export/transactions?format=xlsx&format=csv", server::XLSX, ".xlsx"},
           {"/api/export/holdings?format=xlsx", server::XLSX, ".xlsx"},
           {"/api/export/all", "application/octet-stream", ".db"}}) {
    auto r = call("GET", c.path);
    ASSERT_EQ(r.status, 200) << c.path << r.body;
    EXPECT_EQ(r.header("Content-Type").substr(0, std::string(c.type).size()), c.type) << c.path;
    std::string disp = r.header("Content-Disposition");
    EXPECT_NE(disp.find(std::string(c.ext) + "\""), std::string::npos) << disp;
  }
  EXPECT_EQ(call("GET", "/api/export/other").status, 404);
}

TEST_F(SettingsApi, UploadedExportIsRestored) {
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2024-01-15','AAPL',10,185.5)");
    c.commit();
  }
  std::string file = exporter::database_bytes();
  {
    db::Conn c = db::connect();
    c.execute("DELETE FROM trades");
    c.commit();
  }
  auto r = call("POST", "/api/import/all", file);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["entries"], 1);
  db::Conn c = db::connect();
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM trades"), 1);
  auto refused = call("POST", "/api/import/all", "not a database");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body)["code"], "invalid");
}

}  // namespace
