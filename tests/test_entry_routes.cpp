// Guest mode and the routes of the entry panel and the app services, through
// the real request pipeline.
#include <gtest/gtest.h>

#include "core/jobs.hpp"
#include "core/lifecycle.hpp"
#include "ledger/accounts.hpp"
#include "prices/guest.hpp"
#include "test_server_fixture.hpp"

namespace {

using servertest::json;

class Routes : public servertest::ServerTest {
 protected:
  // A new install: the welcome choice not made yet.
  void SetUp() override {
    ServerTest::SetUp();
    db::Conn c = db::connect();
    c.execute("DELETE FROM settings WHERE key='guest_mode'");
    c.commit();
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ServerTest::TearDown();
  }
  testclient::Response req(const std::string& method, const std::string& path, const std::string& body = "") {
    return keyed(method, path, body);
  }
  json get(const std::string& path) {
    auto r = req("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body);
  }
  void set(const char* key, const char* value) {
    db::Conn c = db::connect();
    db::set_setting(c, key, value);
    c.commit();
  }
  void a_trade() {
    db::Conn c = db::connect();
    c.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2026-01-02','AAPL',1,10)");
    c.commit();
  }
  json state() {
    db::Conn c = db::connect();
    return guest::state(c);
  }
};

TEST_F(Routes, WelcomeGateRefusesChangesUntilTheChoice) {
  auto refused = req("POST", "/api/templates", R"({"name": "x", "entry": {"type": "Buy"}})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(json::parse(refused.body),
            (json{{"error", "Choose Get started or sign in first"}, {"code", "not_started"}}));
  EXPECT_EQ(req("GET", "/api/templates").status, 200);
  EXPECT_EQ(req("POST", "/api/state/setup-dismiss").status, 200);
  EXPECT_EQ(req("PUT", "/api/help/seen", R"({"offer": "taken"})").status, 200);

  // I already have an account: nothing is decided.
  json s = json::parse(req("POST", "/api/guest/start", R"({"account": true})").body);
  EXPECT_EQ(s["guest"], false);
  EXPECT_EQ(s["mode"], nullptr);
  EXPECT_EQ(req("POST", "/api/templates", R"({"name": "x", "entry": {"type": "Buy"}})").status, 409);

  // Get started, with an empty body.
  s = json::parse(req("POST", "/api/guest/start").body);
  EXPECT_EQ(s, (json{{"guest", true}, {"mode", true}, {"signed_in", false}, {"key", false}, {"backup_card", false},
                     {"again", nullptr}}));
  EXPECT_EQ(req("POST", "/api/templates", R"({"name": "x", "entry": {"type": "Buy"}})").status, 200);
}

TEST_F(Routes, GetStartedNeverMakesAGuestOfAnInstallWithData) {
  a_trade();
  EXPECT_EQ(json::parse(req("POST", "/api/guest/start").body)["mode"], nullptr);
  {
    db::Conn c = db::connect();
    guest::settle(c);
  }
  json s = get("/api/guest");
  EXPECT_EQ(s["mode"], false);
  EXPECT_EQ(s["backup_card"], true);
  EXPECT_EQ(json::parse(req("POST", "/api/guest/card").body), (json{{"ok", true}}));
  EXPECT_EQ(get("/api/guest")["backup_card"], false);
}

TEST_F(Routes, GuestStatesFromTheSettings) {
  struct Case {
    const char* mode;   // nullptr: no row
    const char* token;  // nullptr: no row
    bool data;
    bool guest, undecided;
    json mode_seen;
  };
  for (const Case& c : std::vector<Case>{{nullptr, nullptr, false, false, true, nullptr},
                                         {"true", nullptr, false, true, false, true},
                                         {"true", "tok", false, false, false, true},
                                         {"false", nullptr, false, false, false, false},
                                         {"not json", nullptr, false, false, true, nullptr},
                                         {"1", nullptr, false, false, false, nullptr},
                                         {nullptr, "   ", false, false, true, nullptr},
                                         {nullptr, "tok", false, false, false, nullptr},
                                         {nullptr, nullptr, true, false, false, nullptr}}) {
    db::Conn conn = db::connect();
    conn.execute("DELETE FROM settings WHERE key IN ('guest_mode','server_token')");
    conn.execute("DELETE FROM trades");
    if (c.mode) db::set_setting(conn, "guest_mode", c.mode);
    if (c.token) db::set_setting(conn, "server_token", c.token);
    if (c.data) conn.execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('US','2026-01-02','A',1,1)");
    conn.commit();
    std::string what = std::string(c.mode ? c.mode : "-") + "/" + (c.token ? c.token : "-") + (c.data ? "/data" : "");
    EXPECT_EQ(guest::on(conn), c.guest) << what;
    EXPECT_EQ(guest::undecided(conn), c.undecided) << what;
    EXPECT_EQ(guest::state(conn)["mode"], c.mode_seen) << what;
    if (std::string(c.mode ? c.mode : "") == "1") {
      EXPECT_FALSE(guest::state(conn)["backup_card"]) << what;
    }
  }
}

TEST_F(Routes, SignInEndsGuestModeForGood) {
  set("guest_mode", "true");
  set("guest_key", "g_abc");
  {
    db::Conn c = db::connect();
    guest::account_made(c);
  }
  set("server_token", "tok");
  set("server_email", "me@example.com");
  json s = state();
  EXPECT_EQ(s["guest"], false);
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["key"], false);
  EXPECT_EQ(s["again"], nullptr);
  set("server_token", "");
  s = state();
  EXPECT_EQ(s["mode"], false);
  EXPECT_EQ(s["again"], "me@example.com");
}

TEST_F(Routes, BeforeWelcomePrefixesPassWithoutAChoice) {
  db::Conn c = db::connect();
  for (const char* p : {"/api/backups/restore", "/api/backups/x.db", "/api/settings/theme", "/api/guest/start",
                        "/api/updates", "/api/erase"})
    EXPECT_NO_THROW(guest::must_start(c, "POST", p)) << p;
  EXPECT_THROW(guest::must_start(c, "POST", "/api/ledger"), guest::NotStarted);
  EXPECT_NO_THROW(guest::must_start(c, "GET", "/api/ledger"));
  EXPECT_THROW(guest::must_start(c, "PUT", "/api/tax-home"), guest::NotStarted);
}

TEST_F(Routes, RestoreGateAnswersBeforeNotFound) {
  lifecycle::exclusive hold;
  auto none = req("GET", "/api/no-such-route");
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(json::parse(none.body)["code"], "restore_in_progress");
  auto sync = req("GET", "/api/sync");
  EXPECT_EQ(sync.status, 200);
  EXPECT_EQ(json::parse(sync.body)["restoring"], true);
}

TEST_F(Routes, EntryRoutes) {
  set("guest_mode", "false");
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO symbols(market, symbol, name, source) VALUES('US','AAPL','Apple Inc','list')");
    c.commit();
  }
  json items = get("/api/entry/search?q=aapl&only=sec,&markets=US");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["ticker"], "AAPL");
  EXPECT_EQ(get("/api/entry/parse?q=buy+10+aapl+150")["qty"], 10.0);
  EXPECT_EQ(get("/api/entry/parse"), json::object());
  EXPECT_EQ(req("GET", "/api/entry/hint?date=14.10.2026").status, 400);
  EXPECT_EQ(get("/api/symbols/check?market=US&ticker=aapl"), (json{{"ok", true}}));
  auto bad = get("/api/symbols/check?market=US&ticker=NOPE");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_NE(bad["error"].get<std::string>().find("NOPE is not a US code"), std::string::npos);
  EXPECT_EQ(json::parse(req("POST", "/api/entry/check", R"({"date": "2026-13-01"})").body),
            (json{{"warnings", json::array()}}));

  auto saved = req("POST", "/api/templates", R"({"name": "Weekly", "entry": {"type": "Buy", "ticker": "AAPL"}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(req("POST", "/api/templates/1/used", R"({"date": "2026-10-01"})").body), (json{{"ok", true}}));
  EXPECT_EQ(get("/api/templates")[0]["used"], "2026-10-01");
  auto gone = req("DELETE", "/api/templates/7");
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(json::parse(gone.body)["error"], "Template not found");
  EXPECT_EQ(json::parse(req("DELETE", "/api/templates/1").body)["name"], "Weekly");
}

TEST_F(Routes, StateOfANewDatabase) {
  json s = get("/api/state");
  EXPECT_EQ(s["empty"], true);
  EXPECT_EQ(s["trades"], 0);
  EXPECT_FALSE(s.contains("carried")) << "nothing writes a carried-over opening entry";
  EXPECT_EQ(s["setup"]["home"], "TR");
  for (const char* k : {"country", "holding", "cash", "dismissed"}) EXPECT_EQ(s["setup"][k], false) << k;
  EXPECT_EQ(s["prices"], false);
  EXPECT_EQ(s["td_markets"], json::array());
  EXPECT_EQ(s["sample"], nullptr);
  EXPECT_EQ(s["balance_types"].size(), accounts::TYPES.size());
  EXPECT_EQ(s["balance_types"]["GOLD"]["group"], "Precious metals");
  EXPECT_EQ(s.size(), 22u);
}

TEST_F(Routes, StateReadsHoldingsAndNotices) {
  set("guest_mode", "false");
  set("sale_cash_notice", "abc");
  set("setup_dismissed", "0");
  {
    db::Conn c = db::connect();
    c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('GOLD','Gold','GR',10)");
    c.execute("INSERT INTO balances(bucket, label, currency, amount) VALUES('BES','Pension','TRY',0)");
    c.commit();
  }
  json s = get("/api/state");
  EXPECT_EQ(s["empty"], false);
  EXPECT_EQ(s["sale_cash_notice"], nullptr);
  EXPECT_EQ(s["setup"]["dismissed"], true);
  EXPECT_EQ(s["setup"]["holding"], true);
  EXPECT_EQ(s["setup"]["cash"], true) << "the pension account is no metal";
  EXPECT_EQ(s["has_bes"], true);
  EXPECT_EQ(s["holds_try"], false);
}

TEST_F(Routes, HandRefreshKeepsItsGap) {
  set("guest_mode", "false");
  jobs::pause(0);  // an empty queue
  jobs::resume();
  // The gap is the process's: an earlier ask in this run may hold the first back.
  json first = json::parse(req("POST", "/api/refresh").body);
  json second = json::parse(req("POST", "/api/refresh").body);
  EXPECT_EQ(second["queued"], false);
  if (first["queued"] == true) {
    EXPECT_EQ(second["busy"], true) << "the queued job still waits";
    EXPECT_EQ(second["retry_in"], 0);
  } else {
    EXPECT_EQ(second["busy"], false);
    EXPECT_GE(second["retry_in"].get<int>(), 1);
    EXPECT_LE(second["retry_in"].get<int>(), 60);
  }
  jobs::pause(0);
  jobs::resume();
  json held = json::parse(req("POST", "/api/refresh?wait=true").body);
  EXPECT_EQ(held["queued"], false) << "within the gap, whatever wait says";
  EXPECT_EQ(held["busy"], false);
}

TEST_F(Routes, StatusCarriesAccountGuestAndHistory) {
  json s = get("/api/status");
  EXPECT_EQ(s["account"]["signed_in"], false);
  EXPECT_EQ(s["guest"]["mode"], nullptr);
  EXPECT_EQ(s["rebuilding"], false);
  EXPECT_FALSE(s.contains("sample"));
  json sync = get("/api/sync");
  EXPECT_EQ(sync["restoring"], false);
}

TEST_F(Routes, TaxHomeAndPair) {
  set("guest_mode", "false");
  json h = get("/api/tax-home");
  EXPECT_EQ(h["why"], "No hint from your computer");
  EXPECT_EQ(get("/api/tax-home?tz=Europe/Istanbul")["guess"], "TR");
  auto saved = req("PUT", "/api/tax-home", R"({"home": "US", "plans": ["TR", "TR", "US"]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(saved.body)["plans"], json({"TR"}));
  EXPECT_EQ(req("PUT", "/api/tax-home", R"({"home": "XX"})").status, 400);
  auto pair = req("PUT", "/api/ccy-pair", R"({"main": "usd", "beside": "try"})");
  ASSERT_EQ(pair.status, 200) << pair.body;
  EXPECT_EQ(json::parse(pair.body)["main"], "USD");
  EXPECT_EQ(req("PUT", "/api/ccy-pair", R"({"main": "USD", "beside": "USD"})").status, 400);
}

TEST_F(Routes, HelpRoutes) {
  EXPECT_EQ(get("/api/help/search")["results"], json::array());
  json seen = get("/api/help/seen");
  EXPECT_EQ(seen["offer"], nullptr);
  auto bad = req("PUT", "/api/help/seen", R"({"tour": "around"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["error"], "Unknown tour");
  auto none = req("GET", "/api/help/no-such-article");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(json::parse(none.body)["error"], "No such Help article");
  EXPECT_EQ(req("GET", "/api/help/UPPER").status, 404);
  EXPECT_TRUE(get("/api/help").contains("sections"));
}

}  // namespace
