#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cloud/cloudbackup.hpp"
#include "money/pair.hpp"
#include "testutil.hpp"

namespace {

using json = pair::json;

class Pairs : public testutil::ConnTest {
 protected:
  void tables() {
    conn().executescript(
        "CREATE TABLE IF NOT EXISTS quotes(market TEXT, symbol TEXT, price REAL, ts TEXT, source TEXT, manual INTEGER DEFAULT 0, PRIMARY KEY(market, symbol));"
        "CREATE TABLE IF NOT EXISTS price_history(market TEXT, symbol TEXT, date TEXT, close REAL, source TEXT, PRIMARY KEY(market, symbol, date));"
        "CREATE TABLE IF NOT EXISTS monthly(month TEXT PRIMARY KEY, start_value REAL, end_value REAL, usdtry REAL, dividend REAL, net_saving REAL);");
  }
  // Today: a dollar is 36 lira, a euro 40 (0.9 euro per dollar), a pound 45.
  // On 2024-03-05 a dollar was 40 and a euro 44.
  void rates() {
    tables();
    for (auto [sym, v] : {std::pair{"USDTRY", 36.0}, {"EURTRY", 40.0}, {"GBPTRY", 45.0}})
      conn().execute("INSERT INTO quotes(market, symbol, price) VALUES('FX',?,?)", {sym, v});
    for (auto [sym, v] : {std::pair{"USDTRY", 40.0}, {"EURTRY", 44.0}, {"GBPTRY", 50.0}})
      conn().execute("INSERT INTO price_history(market, symbol, date, close) VALUES('FX',?,'2024-03-05',?)",
                     {sym, v});
    conn().commit();
  }
  void set(const char* key, const std::string& text) {
    db::set_setting(conn(), key, text);
    conn().commit();
  }
  std::optional<std::string> setting(const char* key) { return db::get_setting(conn(), key); }
};

// ---- The pair setting ----------------------------------------------------------

TEST_F(Pairs, DefaultPairFollowsTheTaxHome) {
  struct Case { const char* home; pair::Pair want; };
  for (const Case& c : std::initializer_list<Case>{{nullptr, {"TRY", "USD"}},
                                                    {"\"TR\"", {"TRY", "USD"}},
                                                    {"\"US\"", {"USD", "EUR"}},
                                                    {"\"OTHER\"", {"USD", "EUR"}}}) {
    if (c.home) set("tax_home", c.home);
    EXPECT_EQ(pair::get(conn()), c.want) << (c.home ? c.home : "none");
    EXPECT_FALSE(pair::raw(conn()));
  }
}

TEST_F(Pairs, OnlyAValidStoredPairIsAChoice) {
  tables();
  set("tax_home", "\"US\"");
  struct Case { const char* stored; std::optional<pair::Pair> want; };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"main": "GBP", "beside": "TRY"})", pair::Pair{"GBP", "TRY"}},
           {R"({"main": "EUR", "beside": "JPY", "more": 1})", pair::Pair{"EUR", "JPY"}},
           {R"({"main": "EUR", "beside": "EUR"})", std::nullopt},
           {R"({"main": "EUR", "beside": "XYZ"})", std::nullopt},
           {R"({"main": "eur", "beside": "USD"})", std::nullopt},
           {R"({"main": "EUR"})", std::nullopt},
           {R"(["EUR", "USD"])", std::nullopt},
           {"null", std::nullopt},
           {"", std::nullopt},
           {"{not json", std::nullopt}}) {
    set("ccy_pair", c.stored);
    EXPECT_EQ(pair::raw(conn()), c.want) << c.stored;
    EXPECT_EQ(pair::get(conn()), c.want.value_or(pair::Pair{"USD", "EUR"})) << c.stored;
    EXPECT_EQ(pair::info(conn())["saved"], c.want.has_value()) << c.stored;
  }
}

TEST_F(Pairs, ExtraIsTheFirstCurrencyOutsideTheBase) {
  struct Case { const char* main; const char* beside; std::optional<std::string> want; };
  for (const Case& c : std::initializer_list<Case>{{"TRY", "USD", std::nullopt},
                                                    {"USD", "TRY", std::nullopt},
                                                    {"USD", "EUR", "EUR"},
                                                    {"EUR", "GBP", "EUR"},
                                                    {"GBP", "TRY", "GBP"}}) {
    set("ccy_pair", std::string(R"({"main": ")") + c.main + R"(", "beside": ")" + c.beside + "\"}");
    EXPECT_EQ(pair::extra(conn()), c.want) << c.main << "|" << c.beside;
  }
}

TEST_F(Pairs, DefaultCode) {
  set("ccy_pair", R"({"main": "USD", "beside": "EUR"})");
  struct Case { const char* stored; const char* want; };
  for (const Case& c : std::initializer_list<Case>{{nullptr, "USD"},
                                                    {"TRY", "TRY"},
                                                    {"\"GBP\"", "GBP"},
                                                    {"\"beside\"", "EUR"},
                                                    {"\"main\"", "USD"},
                                                    {"\"XYZ\"", "USD"},
                                                    {"", "USD"}}) {
    if (c.stored) set("default_ccy", c.stored);
    EXPECT_EQ(pair::default_code(conn()), c.want) << (c.stored ? c.stored : "none");
  }
}

TEST_F(Pairs, SaveRefusesBeforeWritingAnything) {
  struct Case { json main, beside; const char* msg; };
  for (const Case& c : std::initializer_list<Case>{
           {" usd", "eur", "Choose two currencies Vorn has rates for"},
           {nullptr, "EUR", "Choose two currencies Vorn has rates for"},
           {"", "EUR", "Choose two currencies Vorn has rates for"},
           {"XXX", "XXX", "Choose two currencies Vorn has rates for"},
           {"TRY", "TRY", "Choose two different currencies"},
           {"try", "TRY", "Choose two different currencies"}}) {
    try {
      pair::save(conn(), c.main, c.beside);
      ADD_FAILURE() << c.main << " " << c.beside << " was kept";
    } catch (const checks::Refusal& e) {
      EXPECT_EQ(std::string(e.what()), c.msg);
      EXPECT_EQ(e.status(), 400);
    }
    EXPECT_FALSE(setting("ccy_pair"));
    EXPECT_FALSE(conn().in_transaction());
  }
}

TEST_F(Pairs, SaveKeepsThePairAndTheSidesOfTheSwitch) {
  tables();
  set("default_ccy", "\"USD\"");
  set("open_ccy", "\"main\"");
  json info = pair::save(conn(), "usd", "eur");
  EXPECT_EQ(setting("ccy_pair"), R"({"main": "USD", "beside": "EUR"})");
  EXPECT_EQ(setting("default_ccy"), "\"beside\"");  // USD was the beside side of TRY | USD
  EXPECT_EQ(setting("open_ccy"), "\"main\"");
  EXPECT_EQ(pair::default_code(conn()), "EUR");
  EXPECT_EQ(info["main"], "USD");
  EXPECT_EQ(info["beside"], "EUR");
  EXPECT_EQ(info["saved"], true);
  EXPECT_FALSE(conn().in_transaction());  // committed before anything is sent

  set("default_ccy", "\"GBP\"");
  set("open_ccy", "not json");
  pair::save(conn(), "GBP", "USD");
  EXPECT_EQ(setting("default_ccy"), "\"GBP\"");
  EXPECT_EQ(setting("open_ccy"), "not json");
}

TEST_F(Pairs, SaveMovesACodeOfTheOldPairToItsSide) {
  tables();
  set("ccy_pair", R"({"main": "USD", "beside": "EUR"})");
  set("default_ccy", "\"USD\"");
  set("open_ccy", "\"EUR\"");
  pair::save(conn(), "EUR", "TRY");
  EXPECT_EQ(setting("default_ccy"), "\"main\"");
  EXPECT_EQ(setting("open_ccy"), "\"beside\"");
}

TEST_F(Pairs, SaveWhileSignedInWithTheServerUnreachableStillAnswers) {
  tables();
  set("server_token", "tok");
  cloudbackup::set_server_url("http://127.0.0.1:1");
  json info = pair::save(conn(), "USD", "EUR");
  EXPECT_EQ(info["main"], "USD");
  EXPECT_EQ(setting("ccy_pair"), R"({"main": "USD", "beside": "EUR"})");
}

// One HTTP exchange on a loopback port: records the request and what a second
// connection sees of the pair while the request is being answered.
class OneShotServer {
 public:
  explicit OneShotServer(db::fs::path db) : db_(std::move(db)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request;
  std::optional<std::string> pair_seen;

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    size_t want = std::string::npos;
    while (request.size() < want) {
      ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) break;
      request.append(buf, static_cast<size_t>(got));
      size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::string head = request.substr(0, end);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t cl = head.find("content-length:");
        size_t len = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 15));
        want = end + 4 + len;
      }
    }
    db::Conn other(db_);
    pair_seen = db::get_setting(other, "ccy_pair");
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    ::send(c, answer.data(), answer.size(), 0);
    ::close(c);
  }
  db::fs::path db_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Pairs, SavePushesThePairAfterTheCommit) {
  tables();
  set("server_token", " tok ");
  set("tax_home", "\"US\"");
  set("foreign_plans", "[\"TR\"]");
  OneShotServer server(db::DB_PATH);
  cloudbackup::set_server_url(server.url() + "/");
  pair::save(conn(), "GBP", "USD");
  EXPECT_NE(server.request.find("POST /v1/account/profile "), std::string::npos) << server.request;
  EXPECT_NE(server.request.find("Authorization: Bearer tok\r\n"), std::string::npos);
  std::string body = server.request.substr(server.request.find("\r\n\r\n") + 4);
  EXPECT_EQ(json::parse(body).dump(),
            R"({"tax_home":"US","foreign_plans":["TR"],"ccy_pair":{"main":"GBP","beside":"USD"}})");
  EXPECT_EQ(server.pair_seen, R"({"main": "GBP", "beside": "USD"})");
}

TEST_F(Pairs, FromAccountOnlyWhenNothingIsChosenHere) {
  json profile = {{"ccy_pair", {{"main", "GBP"}, {"beside", "USD"}, {"extra", 1}}}};
  pair::from_account(conn(), json::object());
  pair::from_account(conn(), {{"lang", "tr"}});
  pair::from_account(conn(), {{"ccy_pair", {{"main", "GBP"}, {"beside", "GBP"}}}});
  pair::from_account(conn(), {{"ccy_pair", {{"main", "ABC"}, {"beside", "USD"}}}});
  EXPECT_FALSE(setting("ccy_pair"));
  pair::from_account(conn(), profile);
  EXPECT_EQ(setting("ccy_pair"), R"({"main": "GBP", "beside": "USD"})");
  set("ccy_pair", R"({"main": "EUR", "beside": "TRY"})");
  pair::from_account(conn(), profile);
  EXPECT_EQ(setting("ccy_pair"), R"({"main": "EUR", "beside": "TRY"})");
}

TEST_F(Pairs, InfoRatesAndOk) {
  rates();
  set("ccy_pair", R"({"main": "USD", "beside": "EUR"})");
  json info = pair::info(conn());
  EXPECT_EQ(info["ok"], true);
  EXPECT_EQ(info["rates"].dump(), R"({"TRY":1.0,"USD":36.0,"EUR":40.0,"GBP":45.0})");
  EXPECT_EQ(info["default"].dump(), R"(["TRY","USD"])");
  EXPECT_EQ(info["chips"].dump(), R"(["USD","EUR","GBP"])");
  EXPECT_EQ(info["currencies"].size(), 10u);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"main", "beside", "saved", "rates", "ok", "default",
                                            "chips", "currencies"}));

  set("ccy_pair", R"({"main": "JPY", "beside": "USD"})");  // no yen rate today
  info = pair::info(conn());
  EXPECT_EQ(info["ok"], false);
  EXPECT_EQ(info["rates"].dump(), R"({"TRY":1.0})");

  conn().execute("DELETE FROM quotes WHERE symbol='USDTRY'");
  conn().execute("DELETE FROM price_history WHERE symbol='USDTRY'");
  set("ccy_pair", R"({"main": "USD", "beside": "EUR"})");
  set("tax_home", "\"OTHER\"");
  info = pair::info(conn());
  EXPECT_EQ(info["ok"], false);
  EXPECT_EQ(info["rates"].dump(), R"({"TRY":1.0})");
  EXPECT_EQ(info["default"].dump(), R"(["USD","EUR"])");
  EXPECT_EQ(info["chips"].dump(), R"(["EUR","GBP","CAD","JPY","TRY"])");
}

TEST(PairWords, NotMoney) {
  struct Case { const char* key; bool stem; bool want; };
  for (const Case& c : std::initializer_list<Case>{{"pl_pct", false, true},
                                                    {"shares", false, true},
                                                    {"real_return", false, true},
                                                    {"annual", false, true},
                                                    {"annual", true, false},
                                                    {"value_try", false, false},
                                                    {"total", true, false},
                                                    {"weights", false, true},
                                                    {"s", false, false},
                                                    {"", true, false}}) {
    EXPECT_EQ(pair::not_money(c.key, c.stem), c.want) << c.key << " " << c.stem;
  }
}

// ---- Conversion into a third currency ---------------------------------------------

TEST(PairWanted, PrefixesAndExceptions) {
  struct Case { const char* path; bool want; };
  for (const Case& c : std::initializer_list<Case>{{"/api/dashboard", true},
                                                    {"/api/ledger", true},
                                                    {"/api/ledger/account/", true},
                                                    {"/api/ledger/export", false},
                                                    {"/api/ledger/assets", false},
                                                    {"/api/dividends/ics", false},
                                                    {"/api/dividends/bist-basis", false},
                                                    {"/api/dividends/forecast", true},
                                                    {"/api/dividends/us-wh-past", true},
                                                    {"/api/benchmark/group/", true},
                                                    {"/api/positions", false},
                                                    {"/api/positions/TR", true},
                                                    {"/api/pension/", false},
                                                    {"/api/tax-year", false},
                                                    {"/API/dashboard", false}}) {
    EXPECT_EQ(pair::wanted(c.path), c.want) << c.path;
  }
}

TEST_F(Pairs, XOfOnlyForAThirdCurrency) {
  rates();
  struct Case { const char* stored; std::optional<std::string> want; };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"main": "TRY", "beside": "USD"})", std::nullopt},
           {R"({"main": "USD", "beside": "TRY"})", std::nullopt},
           {R"({"main": "TRY", "beside": "EUR"})", "EUR"},
           {R"({"main": "USD", "beside": "EUR"})", "EUR"},
           {R"({"main": "EUR", "beside": "USD"})", "EUR"}}) {
    set("ccy_pair", c.stored);
    auto f = pair::x_of(conn());
    EXPECT_EQ(f.has_value(), c.want.has_value()) << c.stored;
    if (f) {
      EXPECT_EQ(f->conv().cur(), *c.want);
    }
  }
}

TEST_F(Pairs, ConversionFunctionAtTheDaysRate) {
  rates();
  set("ccy_pair", R"({"main": "TRY", "beside": "EUR"})");
  auto f = *pair::x_of(conn());
  EXPECT_EQ(f(std::nullopt, "2024-03-05"), std::nullopt);
  EXPECT_FALSE(f.conv().has_day_rates());
  EXPECT_DOUBLE_EQ(*f(100.0), 90.0);  // today
  EXPECT_EQ(f(0.0), 0.0);
  EXPECT_FALSE(f.conv().has_day_rates());
  EXPECT_DOUBLE_EQ(*f(100.0, "2024-03-05"), 100.0 * 40.0 / 44.0);
  EXPECT_TRUE(f.conv().has_day_rates());
  EXPECT_EQ(f(100.0, "2024-03-05T10:00:00"), f(100.0, "2024-03-05"));
  EXPECT_DOUBLE_EQ(*pair::xsum(f, {{100.0, "2024-03-05"}, {10.0, ""}}), 100.0 * 40.0 / 44.0 + 9.0);
  EXPECT_EQ(pair::xsum(f, {}), 0.0);
  EXPECT_EQ(pair::xsum(f, {{100.0, "2024-03-05"}, {std::nullopt, ""}}), std::nullopt);
}

TEST_F(Pairs, ADayWithoutTheCurrencysRateTakesTodays) {
  rates();
  conn().execute("UPDATE quotes SET price=0 WHERE symbol='GBPTRY'");
  conn().execute("DELETE FROM price_history WHERE symbol='GBPTRY'");
  conn().execute("INSERT INTO quotes(market, symbol, price) VALUES('FX','CHFTRY',30)");
  conn().commit();
  pair::Conv chf(conn(), "CHF");  // no stored history: the day's rate is 0
  EXPECT_DOUBLE_EQ(*chf.per_usd("2020-01-01"), 36.0 / 30.0);
  pair::Conv gbp(conn(), "GBP");  // no rate at all
  EXPECT_EQ(gbp.per_usd(), std::nullopt);
  EXPECT_EQ(gbp.per_usd("2024-03-05"), std::nullopt);
}

// ---- Page answers -------------------------------------------------------------

TEST_F(Pairs, RemapCases) {
  rates();
  const double day = 40.0 / 44.0;  // euro per dollar on 2024-03-05
  const double day_gbp = 40.0 / 50.0;
  struct Case { const char* what; pair::Pair p; const char* in; json want; };
  auto j = [](const char* s) { return json::parse(s); };
  std::vector<Case> cases = {
      {"base pair untouched", {"TRY", "USD"}, R"({"try": 1, "usd": 2, "x": 3, "a_x": 4})",
       j(R"({"try": 1, "usd": 2, "x": 3, "a_x": 4})")},
      {"swapped base", {"USD", "TRY"}, R"({"try": 1000, "usd": 25, "x": 3})",
       j(R"({"try": 25, "usd": 1000, "_pair": ["USD", "TRY"]})")},
      {"undated at today's rate", {"TRY", "EUR"}, R"({"net_try": 1000, "net_usd": 25})",
       j(R"({"net_try": 1000, "net_usd": 22.5, "_pair": ["TRY", "EUR"]})")},
      {"exact x wins", {"TRY", "EUR"}, R"({"net_try": 1000, "net_usd": 25, "net_x": 23})",
       j(R"({"net_try": 1000, "net_usd": 23, "_pair": ["TRY", "EUR"]})")},
      {"x present but null", {"TRY", "EUR"}, R"({"try": 1, "usd": 25, "x": null})",
       j(R"({"try": 1, "usd": null, "_pair": ["TRY", "EUR"]})")},
      {"euro main", {"EUR", "USD"}, R"({"try": 900, "usd": 25})",
       j(R"({"try": 22.5, "usd": 25, "_pair": ["EUR", "USD"]})")},
      {"list answer gets no _pair", {"TRY", "EUR"}, R"([{"try": 1, "usd": 10}])",
       j(R"([{"try": 1, "usd": 9.0}])")},
      {"percentages and shares keep the USD side", {"TRY", "EUR"},
       R"({"pct_try": 0.1, "pct_usd": 0.2, "share_try": 0.3, "share_usd": 0.4, "annual_try": 1, "annual_usd": 10})",
       j(R"({"pct_try": 0.1, "pct_usd": 0.2, "share_try": 0.3, "share_usd": 0.4, "annual_try": 1, "annual_usd": 9.0, "_pair": ["TRY", "EUR"]})")},
      {"a whole side keeps what is not money", {"TRY", "EUR"},
       R"({"try": {}, "usd": {"start": 100, "end": 120, "gain": 20, "pct": 0.2, "annual": 0.05, "note": "n", "up": true}})",
       j(R"({"try": {}, "usd": {"start": 90.0, "end": 108.0, "gain": 18.0, "pct": 0.2, "annual": 0.05, "note": "n", "up": true}, "_pair": ["TRY", "EUR"]})")},
      {"lone sides are copied, x keys dropped", {"TRY", "EUR"},
       R"({"value_try": 5, "try": 6, "other_x": 7, "x": 8, "tax": 9})",
       j(R"({"value_try": 5, "try": 6, "tax": 9, "_pair": ["TRY", "EUR"]})")},
      {"number keys and rows of plain numbers", {"TRY", "EUR"},
       R"({"2024": {"try": 1, "usd": 10}, "rows": [["2024-03-05", 400, 10]]})",
       j(R"({"2024": {"try": 1, "usd": 9.0}, "rows": [["2024-03-05", 400, 10]], "_pair": ["TRY", "EUR"]})")},
      {"null sides", {"TRY", "EUR"}, R"({"try": null, "usd": null})",
       j(R"({"try": null, "usd": null, "_pair": ["TRY", "EUR"]})")},
      {"each point at its own day", {"TRY", "EUR"},
       R"({"points": [{"date": "2024-03-05", "usd": 100, "try": 4000}, {"date": "2024", "usd": 100, "try": 3600}, {"date": "05.03.2024", "usd": 100, "try": 3600}]})",
       json{{"points", {{{"date", "2024-03-05"}, {"usd", 100 * day}, {"try", 4000}},
                        {{"date", "2024"}, {"usd", 90.0}, {"try", 3600}},
                        {{"date", "05.03.2024"}, {"usd", 90.0}, {"try", 3600}}}},
            {"_pair", {"TRY", "EUR"}}}},
      {"undated children take the parent's day", {"TRY", "EUR"},
       R"({"date": "2024-03-05T09:00:00", "rows": [{"date": "1999", "usd": 100, "try": 1}]})",
       json{{"date", "2024-03-05T09:00:00"},
            {"rows", {{{"date", "1999"}, {"usd", 100 * day}, {"try", 1}}}},
            {"_pair", {"TRY", "EUR"}}}},
      {"a holding has no day of its own", {"TRY", "EUR"},
       R"({"date": "2024-03-05", "h": {"date": "2020-01-01", "value_try": 1, "value_usd": 100}, "top": {"date": "2020-01-01", "value_try": 1, "value_usd": 100}})",
       json{{"date", "2024-03-05"},
            {"h", {{"date", "2020-01-01"}, {"value_try", 1}, {"value_usd", 100 * day}}},
            {"top", {{"date", "2020-01-01"}, {"value_try", 1}, {"value_usd", 100 * day}}},
            {"_pair", {"TRY", "EUR"}}}},
      {"empty date gives way to pay_date", {"TRY", "EUR"},
       R"({"p": {"date": "", "pay_date": "2024-03-05", "usd": 100, "try": 1}})",
       json{{"p", {{"date", ""}, {"pay_date", "2024-03-05"}, {"usd", 100 * day}, {"try", 1}}},
            {"_pair", {"TRY", "EUR"}}}},
      // Two third currencies: each side in its own, the x side only on the first.
      {"euro and pound", {"EUR", "GBP"},
       R"({"try": 1, "usd": 100, "x": 95, "d": {"date": "2024-03-05", "try": 1, "usd": 100}})",
       json{{"try", 95},
            {"usd", 100 * 36.0 / 45.0},
            {"d", {{"date", "2024-03-05"}, {"try", 100 * day}, {"usd", 100 * day_gbp}}},
            {"_pair", {"EUR", "GBP"}}}},
      {"pound and lira", {"GBP", "TRY"}, R"({"try": 4000, "usd": 100, "x": 79})",
       j(R"({"try": 79, "usd": 4000, "_pair": ["GBP", "TRY"]})")},
  };
  // The top-level map of the "a holding" case carries a date and no holding key,
  // but its child "top" is a holding: it takes the parent's day.
  for (const Case& c : cases) {
    json in = json::parse(c.in);
    json got = pair::remap(conn(), in, c.p);
    EXPECT_EQ(got, c.want) << c.what << "\n got " << got.dump();
    EXPECT_EQ(in, json::parse(c.in)) << c.what << ": the handler's answer was changed";
  }
}

TEST_F(Pairs, RemapAtTheTopWithoutADayUsesTodaysRate) {
  rates();
  json in = json::parse(R"({"value_try": 1, "value_usd": 100, "date": "2024-03-05"})");
  EXPECT_DOUBLE_EQ(pair::remap(conn(), in, pair::Pair{"TRY", "EUR"})["value_usd"].get<double>(), 90.0);
}

TEST_F(Pairs, RemapWithoutAnyRateGivesNull) {
  rates();
  conn().execute("DELETE FROM quotes WHERE symbol='GBPTRY'");
  conn().execute("DELETE FROM price_history WHERE symbol='GBPTRY'");
  conn().commit();
  json got = pair::remap(conn(), json::parse(R"({"try": 1, "usd": 100, "d": {"date": "2024-03-05", "try": 1, "usd": 5}})"),
                         pair::Pair{"GBP", "USD"});
  EXPECT_EQ(got, json::parse(R"({"try": null, "usd": 100, "d": {"date": "2024-03-05", "try": null, "usd": 5}, "_pair": ["GBP", "USD"]})"));
}

TEST_F(Pairs, RemapReadsNoRateForTheBaseCurrencies) {
  // No price tables at all: any read of a rate would fail.
  json in = json::parse(R"({"try": 1000, "usd": 25, "x": 3})");
  EXPECT_EQ(pair::remap(conn(), in, pair::Pair{"USD", "TRY"}).dump(),
            R"({"try":25,"usd":1000,"_pair":["USD","TRY"]})");
  EXPECT_EQ(pair::remap(conn(), in), in);  // the stored pair: TRY | USD by default
  EXPECT_EQ(pair::remap(conn(), json("text"), pair::Pair{"EUR", "GBP"}), json("text"));
}

TEST_F(Pairs, RemapTakesTheStoredPair) {
  rates();
  set("ccy_pair", R"({"main": "USD", "beside": "EUR"})");
  EXPECT_EQ(pair::remap(conn(), json::parse(R"({"try": 1, "usd": 10})")).dump(),
            R"({"try":10,"usd":9.0,"_pair":["USD","EUR"]})");
}

TEST_F(Pairs, Native) {
  rates();
  struct Case { const char* ccy; const char* code; double factor; };
  for (const Case& c : std::initializer_list<Case>{{"eur", "USD", 0.9},
                                                    {"try", "TRY", 1.0},
                                                    {"USD", "USD", 1.0},
                                                    {"", "USD", 1.0},
                                                    {"XYZ", "USD", 1.0},
                                                    {"JPY", "USD", 1.0}}) {
    auto [code, factor] = pair::native(conn(), c.ccy);
    EXPECT_EQ(code, c.code) << c.ccy;
    EXPECT_DOUBLE_EQ(factor, c.factor) << c.ccy;
  }
}

}  // namespace
