// The allocation, exposure, currency-risk, next-money, property, label and
// holding-note routes through the real server.
#include "test_holdroutes_fixture.hpp"

namespace {

using json = nlohmann::ordered_json;

class ExposureRoutes : public holdtest::RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'USDTRY', 40, '2025-06-02T10:00:00', 't')");
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('FX', 'EURTRY', 45, '2025-06-02T10:00:00', 't')");
    sql("INSERT INTO trades(market, date, ticker, qty, price) VALUES('TR', '2025-01-06', 'XYZ', 100, 6)");
    sql("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('TR', 'XYZ', 6, '2025-06-02T10:00:00', 't')");
    sql("INSERT INTO balances(bucket, label, currency, amount) VALUES('BOND_OTHER_TRY', 'Bonds', 'TRY', 400)");
    start();
  }
  testclient::Response send(const std::string& method, const std::string& path, const std::string& body) {
    return http(method + " " + path + " HTTP/1.0\r\n" + page_headers() + "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

TEST_F(ExposureRoutes, AllocationByExposureOnlyWhenAskedExactly) {
  const json by_group = ok("/api/allocation?by=Exposure");
  EXPECT_EQ(by_group[0]["id"], "tr");
  const json by_exp = ok("/api/allocation?by=exposure&by=group");
  ASSERT_EQ(by_exp.size(), 7u);
  EXPECT_EQ(by_exp[0]["id"], "equity");
  EXPECT_DOUBLE_EQ(by_exp[0]["try"].get<double>(), 600);
  const json p = ok("/api/exposure/proposal");
  EXPECT_EQ(p["groups"].size(), 7u);
  EXPECT_FALSE(p["now"].contains("unset"));
  EXPECT_TRUE(p["unclassified"].empty());
}

TEST_F(ExposureRoutes, ExposurePutsStoreUpperCaseAndRefuseCrypto) {
  auto r = send("PUT", "/api/exposure/US/schd", R"({"exposure": "equity"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["ticker"], "SCHD");
  r = send("PUT", "/api/exposure/FN/AAK", R"({"exposure": "crypto"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(send("PUT", "/api/exposure/CR/BTC", "{}").status, 404);
}

TEST_F(ExposureRoutes, NextMoneyConvertsAThirdCurrencyThroughTheDollar) {
  ASSERT_EQ(send("PUT", "/api/settings/exposure_targets", R"({"value": {"equity": 60, "fixed_income": 40}})").status, 200);
  const json lira = ok("/api/next-money?amount=1000");
  EXPECT_EQ(lira["ccy"], "TRY");
  const json eur = ok("/api/next-money?amount=1000&ccy=eur");
  EXPECT_EQ(eur["ccy"], "eur");
  EXPECT_DOUBLE_EQ(eur["amount"].get<double>(), 1000);
  double added = 0;
  for (const auto& r : eur["rows"]) added += r["add"].get<double>();
  EXPECT_NEAR(added, 1000, 1e-6);
  // The totals stay in dollars: 1000 lira at 40.
  EXPECT_DOUBLE_EQ(eur["total_before"].get<double>(), 1000.0 / 40);
  EXPECT_EQ(get("/api/next-money?amount=abc&ccy=EUR").status, 400);
  EXPECT_EQ(get("/api/next-money?amount=0&sell=1").status, 200);
  EXPECT_EQ(get("/api/currency-exposure?crypto_down=-96").status, 400);
  EXPECT_EQ(ok("/api/currency-exposure?Crypto_Down=abc")["groups"].size(), 1u);
}

TEST_F(ExposureRoutes, PropertyLabelAndNoteRoutes) {
  auto r = send("POST", "/api/property", R"({"name": "Flat", "value": 0, "rent_day": 28.9})");
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t id = json::parse(r.body)["account_id"].get<int64_t>();
  const json all = ok("/api/property");
  EXPECT_EQ(all["rows"][0]["rent_day"], 28);
  EXPECT_EQ(all["kinds"].size(), 5u);
  EXPECT_EQ(all["cost_kinds"].size(), 10u);
  r = send("PUT", "/api/property/" + std::to_string(id), R"({"withheld": "false"})");
  EXPECT_EQ(r.status, 400);
  const json line = ok("/api/property/" + std::to_string(id) + "/rent-line");
  EXPECT_TRUE(line["line"].is_null());
  EXPECT_EQ(line["legal"], true);
  EXPECT_EQ(get("/api/property/1/rent-line").status, 400);  // the bonds account
  r = send("POST", "/api/labels", R"({"name": "Core"})");
  ASSERT_EQ(r.status, 200) << r.body;
  r = send("PUT", "/api/labels/assign", R"({"ref": "h:TR/XYZ", "labels": [1]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(ok("/api/labels")["links"]["h:TR/XYZ"], json::array({1}));
  r = send("PUT", "/api/holding-note/TR/xyz", R"({"reason": "Cheap"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["ticker"], "XYZ");
  EXPECT_EQ(send("PUT", "/api/holding-note/ZZ/XYZ", R"({"reason": "x"})").status, 400);
}

}  // namespace
