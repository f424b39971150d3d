// The account, investment account, bond and fund routes driven through the
// request pipeline on a fresh data folder with a fixed today.
#pragma once

#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "test_server_fixture.hpp"

namespace acctroutes {

using servertest::json;

inline constexpr checks::Day TODAY{std::chrono::year(2026), std::chrono::month(3), std::chrono::day(10)};

class RoutesTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    checks::detail::set_today(TODAY);
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ServerTest::TearDown();
  }

  testclient::Response req(const std::string& method, const std::string& path, const std::string& body = "") {
    return keyed(method, path, body);
  }
  // The answer of a request that must succeed.
  json ok(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = req(method, path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(r.status, 200) << method << " " << path << " " << body.dump() << " -> " << r.body;
    return r.body.empty() ? json() : json::parse(r.body);
  }
  // The sentence of a request that must be refused as invalid.
  std::string refused(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = req(method, path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(r.status, 400) << method << " " << path << " " << body.dump() << " -> " << r.body;
    json j = json::parse(r.body);
    EXPECT_EQ(j.value("code", ""), "invalid") << r.body;
    return j.value("error", "");
  }

  // One value read on a connection of the test's own.
  json scalar(const std::string& sql, const db::Params& p = {}) {
    db::Conn c = db::connect();
    return c.scalar(sql, p);
  }
  void exec(const std::string& sql, const db::Params& p = {}) {
    db::Conn c = db::connect();
    c.execute(sql, p);
    c.commit();
  }
  int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).get<int64_t>(); }
  // A demand deposit account opened through the route; its id.
  int64_t open(const std::string& name, const std::string& currency = "TRY", double amount = 0) {
    json b = {{"name", name}, {"currency", currency}};
    if (amount) b["amount"] = amount;
    return ok("POST", "/api/accounts/open", b)["account_id"].get<int64_t>();
  }
  double balance(int64_t id) { return scalar("SELECT amount FROM balances WHERE id=?", {id}).get<double>(); }
};

}  // namespace acctroutes
