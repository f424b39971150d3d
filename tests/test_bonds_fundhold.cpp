// Fund codes, report groups, the kept fund-holdings file, the default
// exposure, the holdings panel and its refresh against a fake account server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bonds/fundhold.hpp"
#include "cloud/cloudbackup.hpp"
#include "fakes/http_server.hpp"
#include "test_accounts_fixture.hpp"
#include "test_server_fixture.hpp"
#include "testutil.hpp"

namespace {

using fundhold::json;
namespace detail = fundhold::detail;
using accounts_test::refusal;

checks::Day D(const char* s) { return checks::day(s); }

TEST(FundCode, UpperCaseLettersAndDigitsOfTwoToEight) {
  struct Case { json in; std::optional<std::string> want; };
  for (const Case& c : std::initializer_list<Case>{{" aft ", "AFT"},
                                                   {"abcd1234", "ABCD1234"},
                                                   {123, "123"},
                                                   {"a", std::nullopt},
                                                   {"ABCDEFGHI", std::nullopt},
                                                   {"AB-C", std::nullopt},
                                                   {"AB C", std::nullopt},
                                                   {"", std::nullopt},
                                                   {nullptr, std::nullopt},
                                                   {false, std::nullopt}})
    EXPECT_EQ(fundhold::code(c.in), c.want) << c.in.dump();
}

TEST(FundGroups, KeysStayThemselvesAndNamesGoThroughTheRules) {
  struct Case { json in; const char* want; };
  for (const Case& c : std::initializer_list<Case>{{" Cash ", "cash"},
                                                   {"CRYPTO", "crypto"},
                                                   {"Ters Repo", "cash"},
                                                   {"TERS REPO", "cash"},
                                                   {"Ters_Repo", "cash"},
                                                   {"Hisse Senedi", "equity"},
                                                   {"Kamu Kira Sertifikası", "fixed_income"},
                                                   {"Altın", "metals"},
                                                   {"Something unknown", "other"},
                                                   {"", "other"},
                                                   {nullptr, "other"}})
    EXPECT_EQ(fundhold::group(c.in), c.want) << c.in.dump();
  EXPECT_EQ(fundhold::kind("Yabancı Hisse Senedi"), "foreign");
  EXPECT_EQ(fundhold::kind("Devlet Tahvili"), "gov_bond");
  EXPECT_EQ(fundhold::kind("zzz"), std::nullopt);
  EXPECT_EQ(fundhold::kind_name("foreign"), "Foreign security");
  EXPECT_EQ(fundhold::kind_name("bond"), std::nullopt);
}

TEST(FundNumbers, ReadWithinBounds) {
  EXPECT_EQ(detail::f("1e3"), 1000.0);
  EXPECT_EQ(detail::f(" 12.5 "), 12.5);
  EXPECT_EQ(detail::f(0), 0.0);
  EXPECT_EQ(detail::f(true), 1.0);
  EXPECT_EQ(detail::f(1e16), std::nullopt);
  EXPECT_EQ(detail::f(-1), std::nullopt);
  EXPECT_EQ(detail::f("nan"), std::nullopt);
  EXPECT_EQ(detail::f("x"), std::nullopt);
  EXPECT_EQ(detail::f(json::array()), std::nullopt);
  EXPECT_EQ(detail::f(150, 0, 100), std::nullopt);
}

// ---- The kept file ----------------------------------------------------------

class FundKeptFile : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    std::filesystem::create_directories(db::DATA);
  }
  void raw(const std::string& text) {
    std::ofstream(detail::file(), std::ios::binary) << text;
    // A new size or time makes the file read again.
  }
  void keep(const std::string& c, const json& fund, double at = 1e9) {
    json m = *detail::read();
    m[c] = {{"at", at}, {"fund", fund}};
    detail::write(m);
  }
  static json mix(std::initializer_list<std::pair<const char*, json>> parts) {
    json m = json::array();
    for (const auto& [c, p] : parts) m.push_back({{"class", c}, {"pct", p}});
    return {{"as_of", "2026-02-28T00:00:00"}, {"mix", m}};
  }
};

TEST_F(FundKeptFile, MissingDamagedOrNotAnObjectReadsEmpty) {
  EXPECT_TRUE(detail::read()->empty());
  for (const char* text : {"[]", "{broken", "\xff\xfe{}"}) {
    raw(text);
    EXPECT_TRUE(detail::read()->empty()) << text;
  }
}

TEST_F(FundKeptFile, WriteReplacesWholeAndKeepsNonAscii) {
  keep("AFT", {{"as_of", "2026-01-31"}, {"source", "Şirket"}});
  auto text = db::read_file(detail::file());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"source\": \"Şirket\""), std::string::npos) << *text;
  EXPECT_EQ((*detail::read())["AFT"]["fund"]["source"], "Şirket");
  auto same = detail::read();
  EXPECT_EQ(same.get(), detail::read().get()) << "an unchanged file is not parsed again";
  keep("ABC", nullptr);
  EXPECT_EQ(detail::read()->size(), 2u);
  // A folder that cannot be written raises nothing.
  db::DATA = db::DATA / "gone";
  EXPECT_NO_THROW(detail::write(json::object()));
}

TEST_F(FundKeptFile, DefaultExposureFromTheKeptMix) {
  struct Case { json fund; json want; };
  auto part = [](const char* g, double p) { return json{{"group", g}, {"pct", p}}; };
  int n = 0;
  for (const Case& c : std::initializer_list<Case>{
           {mix({{"equity", 69.96}, {"cash", 30.04}}),
            {{"exposure", "equity"}, {"as_of", "2026-02-28"}, {"parts", {part("equity", 70.0), part("cash", 30.0)}},
             {"clear", true}}},
           {mix({{"equity", 69.94}, {"cash", 30.06}}),
            {{"exposure", "mixed"}, {"as_of", "2026-02-28"}, {"parts", {part("equity", 69.9), part("cash", 30.1)}},
             {"clear", false}}},
           {mix({{"crypto", 90}, {"cash", 10}}),
            {{"exposure", "mixed"}, {"as_of", "2026-02-28"}, {"parts", {part("crypto", 90.0), part("cash", 10.0)}},
             {"clear", true}}},
           {mix({{"cash", 75}, {"equity", 25}}),
            {{"exposure", "money_market"}, {"as_of", "2026-02-28"},
             {"parts", {part("cash", 75.0), part("equity", 25.0)}}, {"clear", true}}},
           {mix({{"equity", 35}, {"cash", 15}}),
            {{"exposure", "equity"}, {"as_of", "2026-02-28"}, {"parts", {part("equity", 70.0), part("cash", 30.0)}},
             {"clear", true}}},
           {mix({{"equity", 50}, {"equity", 30}, {"cash", 20}}),
            {{"exposure", "equity"}, {"as_of", "2026-02-28"}, {"parts", {part("equity", 80.0), part("cash", 20.0)}},
             {"clear", true}}},
           {mix({{"cash", 30}, {"equity", 40}, {"fixed_income", 30}}),
            {{"exposure", "mixed"}, {"as_of", "2026-02-28"}, {"parts", {part("equity", 40.0), part("cash", 30.0)}},
             {"clear", false}}},
           {mix({{"metals", "100"}}),
            {{"exposure", "metals"}, {"as_of", "2026-02-28"}, {"parts", {part("metals", 100.0)}}, {"clear", true}}},
           {mix({{"equity", nullptr}, {"cash", "word"}, {"cash", -1}, {"cash", 101}, {"cash", 0}}), nullptr},
           {json{{"as_of", "2026-02-28"}}, nullptr}}) {
    // A code of its own per case: two writes within one clock tick at the
    // same size would look like one file state.
    std::string c_code = "AF" + std::to_string(n++);
    keep(c_code, c.fund);
    EXPECT_EQ(fundhold::from_report(" " + c_code + " "), c.want) << c.fund.dump();
  }
  keep("AFT", mix({{"equity", 100}}));
  EXPECT_EQ(fundhold::from_report(" aft ")["exposure"], "equity");
  EXPECT_EQ(fundhold::from_report("not a code"), nullptr);
  keep("AFT", nullptr);
  keep("PAD", nullptr);
  EXPECT_EQ(fundhold::from_report("AFT"), nullptr);
}

// ---- The panel ------------------------------------------------------------------

class FundPanel : public FundKeptFile {};

TEST_F(FundPanel, LinesAreNamedGroupedAndMarked) {
  conn().execute("INSERT INTO symbols(market, symbol, name) VALUES('TR','ABCD','Abcd Holding A.S.'),"
                 "('US','XYZ','Xyz Corporation'),('TR','EFGH',NULL)");
  conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR','2025-01-02','ABCD',10,5)");
  conn().commit();
  json lines = json::array({
      {{"ticker", "abcd"}, {"name", "ABCD - ABCD HOLDING"}, {"pct", 9.876}},
      {{"kind", "Yabancı Hisse Senedi"}, {"name", "XYZ US Xyz Corp"}, {"pct", "8"}},
      {{"kind", "Yabancı Hisse Senedi"}, {"name", "XYZ US"}, {"pct", 7}},
      {{"name", "XYZ 12.11.2025"}, {"pct", 6}},
      {{"ticker", "EFGH"}, {"name", "EFGH"}, {"kind", "zzz"}, {"pct", 5}},
      {{"name", "Unknown thing"}, {"kind", "zzz"}, {"pct", 0}},
      {{"ticker", "QQQQ"}, {"kind", "Pay"}, {"name", "Qq"}, {"pct", 150}},
  });
  json F = {{"as_of", "2026-01-31"}, {"source", "  KAP  "}, {"kap_id", 12345}, {"total_value", "1e6"},
            {"mix", json::array({{{"class", "equity"}, {"pct", 0.04}},
                                 {{"class", "fixed_income"}, {"pct", 30}},
                                 {{"class", "zzz"}, {"pct", 30}},
                                 {{"class", "cash"}, {"pct", 39.96}}})},
            {"top", lines}, {"other_pct", "12.35"}};
  json v = detail::view(conn(), "AFT", F, D("2026-05-11"));
  EXPECT_EQ(v["mix"], json::parse(R"([{"group":"cash","pct":40.0},{"group":"fixed_income","pct":30.0},
                                       {"group":"other","pct":30.0}])"));
  EXPECT_EQ(v["source"], "KAP");
  EXPECT_EQ(v["kap_url"], "https://www.kap.org.tr/tr/Bildirim/12345");
  EXPECT_EQ(v["size"], 1e6);
  EXPECT_EQ(v["rest"], 12.3);  // halves to even on the binary value
  EXPECT_FALSE(v["old"].get<bool>());  // exactly 100 days
  const json& top = v["top"];
  ASSERT_EQ(top.size(), 6u) << top.dump();  // the line at 150 % is left out
  EXPECT_EQ(top[0], (json{{"pct", 9.88}, {"group", "equity"}, {"held", true}, {"code", "ABCD"},
                          {"name", "ABCD HOLDING"}, {"market", "TR"}}));
  EXPECT_EQ(top[1], (json{{"pct", 8.0}, {"group", "equity"}, {"held", false}, {"code", "XYZ"},
                          {"name", "Xyz Corp"}, {"market", "US"}}));
  EXPECT_EQ(top[2]["name"], "Xyz Corporation");
  EXPECT_EQ(top[3], (json{{"pct", 6.0}, {"group", "cash"}, {"held", false}, {"name", "Deposit"},
                          {"detail", "XYZ 12.11.2025"}}));
  // Known on TR with no catalog name: stays empty, counts as equity.
  EXPECT_EQ(top[4], (json{{"pct", 5.0}, {"group", "equity"}, {"held", false}, {"code", "EFGH"}, {"name", ""},
                          {"market", "TR"}}));
  EXPECT_EQ(top[5], (json{{"pct", 0.0}, {"group", "other"}, {"held", false}, {"name", "Unknown thing"},
                          {"detail", nullptr}}));
}

TEST_F(FundPanel, TenLargestLinesAndTheReportsAge) {
  json lines = json::array();
  for (int i = 0; i < 11; ++i) lines.push_back({{"name", "L" + std::to_string(i)}, {"pct", i == 10 ? 50 : 1}});
  json F = {{"as_of", "2026-01-31"}, {"top", lines}, {"kap_id", "12a"}};
  json v = detail::view(conn(), "AFT", F, D("2026-05-12"));
  ASSERT_EQ(v["top"].size(), 10u);
  EXPECT_EQ(v["top"][0]["name"], "L10");
  EXPECT_EQ(v["top"][1]["name"], "L0");
  EXPECT_EQ(v["top"][9]["name"], "L8");
  EXPECT_TRUE(v["old"].get<bool>());  // 101 days
  EXPECT_EQ(v["kap_url"], nullptr);
  EXPECT_EQ(v["size"], nullptr);
  EXPECT_EQ(v["rest"], 0.0);
  json bad = detail::view(conn(), "AFT", {{"as_of", "2025-13-01"}}, D("2026-05-12"));
  EXPECT_FALSE(bad["old"].get<bool>());
  EXPECT_EQ(bad["as_of"], "2025-13-01");
}

TEST_F(FundPanel, LinesFromAHoldingsBlockOfAnotherDate) {
  json F = {{"as_of", "2026-10-31"}, {"source", "Pension Co"}, {"top", json::array()}, {"other_pct", 0},
            {"holdings", {{"as_of", "2026-09-30"}, {"source", "KAP"}, {"kap_id", "77"}, {"other_pct", 20},
                          {"top", json::array({{{"name", "Line"}, {"pct", 80}}})}}}};
  json v = detail::view(conn(), "PEN", F, D("2026-11-01"));
  EXPECT_EQ(v["as_of"], "2026-10-31");
  EXPECT_EQ(v["rest"], 20.0);
  EXPECT_EQ(v["lines"], (json{{"as_of", "2026-09-30"}, {"source", "KAP"},
                              {"kap_url", "https://www.kap.org.tr/tr/Bildirim/77"}}));
  F["holdings"]["as_of"] = "2026-10-31";
  F["holdings"]["source"] = "Pension Co";
  EXPECT_FALSE(detail::view(conn(), "PEN", F, D("2026-11-01")).contains("lines"));
}

// ---- Refresh against a fake account server -----------------------------------------

class FundRefresh : public FundKeptFile {
 protected:
  void SetUp() override {
    FundKeptFile::SetUp();
    detail::set_clock(NOW);
    server_ = std::make_unique<fakes::HttpServer>([this](const fakes::Received& r) { return answer(r); });
    cloudbackup::set_server_url(server_->url("http", ""));
  }
  void TearDown() override {
    server_.reset();
    detail::set_clock(std::nullopt);
    FundKeptFile::TearDown();
  }
  void sign_in() {
    conn().execute("INSERT OR REPLACE INTO settings(key, value) VALUES('server_token','tok')");
    conn().commit();
  }
  void own(const std::string& c) {
    conn().execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES('FN','2025-01-02',?,10,5)", {c});
    conn().commit();
  }
  // The codes of each request, in order.
  std::vector<json> asked() {
    std::vector<json> out;
    for (const auto& r : server_->requests()) {
      const json body = json::parse(r.body);
      out.push_back(body["codes"]);
    }
    return out;
  }
  static json report(const char* as_of = "2026-02-28") {
    return {{"as_of", as_of}, {"source", "KAP"}, {"mix", json::array({{{"class", "equity"}, {"pct", 100}}})}};
  }
  fakes::Reply answer(const fakes::Received& r) {
    std::lock_guard<std::mutex> hold(mu_);
    if (hang_up_) return fakes::Reply(0, {}, "", {}, 0, true);
    if (refuse_code_.size())
      return fakes::Reply(403, {{"Content-Type", "application/json"}},
                          json{{"error", "Make an account"}, {"code", refuse_code_}}.dump());
    json funds = json::object();
    json missing = json::array();
    const json body = json::parse(r.body);
    for (const auto& c : body["codes"]) {
      if (no_report_.count(c.get<std::string>())) missing.push_back(c);
      else if (!silent_.count(c.get<std::string>())) funds[c.get<std::string>()] = report();
    }
    return fakes::Reply(200, {{"Content-Type", "application/json"}}, json{{"funds", funds}, {"missing", missing}}.dump());
  }

  static constexpr double NOW = 1.8e9;
  std::unique_ptr<fakes::HttpServer> server_;
  std::mutex mu_;
  bool hang_up_ = false;
  std::string refuse_code_;
  std::set<std::string> no_report_, silent_;
};

TEST_F(FundRefresh, SignedOutNeverAsks) {
  EXPECT_EQ(fundhold::get(conn(), "aft"), (json{{"state", "guest"}}));
  keep("AFT", report(), NOW - 30 * 86400.0);
  json got = fundhold::get(conn(), "AFT", D("2026-03-01"));
  EXPECT_EQ(got["state"], "ok");
  EXPECT_FALSE(got.contains("first"));
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(refusal([&] { fundhold::get(conn(), "a-b"); }), "That isn't a fund code");
}

TEST_F(FundRefresh, FirstOpeningAsksKeepsAndMarksFirst) {
  sign_in();
  json got = fundhold::get(conn(), "AFT", D("2026-03-01"));
  EXPECT_EQ(got["state"], "ok");
  EXPECT_EQ(got["first"], true);
  EXPECT_EQ(got["fund"]["mix"], json::parse(R"([{"group":"equity","pct":100.0}])"));
  EXPECT_EQ((*detail::read())["AFT"]["at"], NOW);
  // Fresh for exactly a day; asked again a second later, without "first".
  detail::set_clock(NOW + 86400);
  EXPECT_FALSE(fundhold::get(conn(), "AFT", D("2026-03-02")).contains("first"));
  EXPECT_EQ(asked().size(), 1u);
  detail::set_clock(NOW + 86401);
  EXPECT_FALSE(fundhold::get(conn(), "AFT", D("2026-03-02")).contains("first"));
  EXPECT_EQ(asked().size(), 2u);
}

TEST_F(FundRefresh, OwnedStaleFundsRideAlongFiftyAtATime) {
  sign_in();
  for (int i = 0; i < 60; ++i) own("F" + std::to_string(10 + i));
  own("AFT");
  fundhold::get(conn(), "AFT");
  auto first = asked();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].size(), 50u);
  EXPECT_EQ(first[0][0], "AFT");
  EXPECT_EQ(first[0][1], "F10");
  EXPECT_EQ(first[0][49], "F58");
  EXPECT_EQ(std::count(first[0].begin(), first[0].end(), "AFT"), 1);
  fundhold::get(conn(), "F10");  // fresh now: asks nothing
  EXPECT_EQ(asked().size(), 1u);
  fundhold::get(conn(), "ZZZ");
  auto second = asked().back();
  EXPECT_EQ(second.size(), 12u);  // the new fund and the eleven left over
  EXPECT_EQ(second[1], "F59");
}

TEST_F(FundRefresh, MissingIsKeptForADayAndSilenceIsAskedAgain) {
  sign_in();
  no_report_ = {"NOR"};
  silent_ = {"SIL"};
  EXPECT_EQ(fundhold::get(conn(), "NOR"), (json{{"state", "missing"}}));
  EXPECT_EQ(fundhold::get(conn(), "NOR"), (json{{"state", "missing"}}));
  EXPECT_EQ(asked().size(), 1u);
  EXPECT_EQ(fundhold::get(conn(), "SIL"), (json{{"state", "missing"}}));
  EXPECT_EQ(fundhold::get(conn(), "SIL"), (json{{"state", "missing"}}));
  EXPECT_EQ(asked().size(), 3u);
}

TEST_F(FundRefresh, FailuresKeepWhatWasKept) {
  sign_in();
  hang_up_ = true;
  EXPECT_EQ(fundhold::get(conn(), "AFT"), (json{{"state", "offline"}}));
  keep("AFT", report("2026-01-31"), NOW - 5 * 86400.0);
  auto before = db::read_file(detail::file());
  json got = fundhold::get(conn(), "AFT", D("2026-03-01"));
  EXPECT_EQ(got["state"], "ok");
  EXPECT_EQ(got["fund"]["as_of"], "2026-01-31");
  EXPECT_FALSE(got.contains("first"));
  EXPECT_EQ(db::read_file(detail::file()), before);

  hang_up_ = false;
  refuse_code_ = "account_needed";
  EXPECT_EQ(fundhold::get(conn(), "NEW"), (json{{"state", "guest"}}));
  EXPECT_EQ(fundhold::get(conn(), "AFT")["state"], "ok");
  refuse_code_ = "other_reason";
  EXPECT_EQ(fundhold::get(conn(), "NEW"), (json{{"state", "offline"}}));
  EXPECT_EQ(db::read_file(detail::file()), before);
}

// ---- The route ------------------------------------------------------------------

class FundRoute : public servertest::ServerTest {};

TEST_F(FundRoute, AnswersThePanelStateThroughThePipeline) {
  server::load();
  auto r = mem("GET /api/funds/holdings/aft HTTP/1.0\r\nHost: localhost\r\nX-Vorn-Key: " + servertest::SECRET +
               "\r\n\r\n");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), (json{{"state", "guest"}}));
}

}  // namespace
