// A started server on a fixed day (2 June 2025) for the holdings, sold,
// dashboard and asset window route tests, with keyed page requests and
// direct writes to the database.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/checks.hpp"
#include "test_server_fixture.hpp"

namespace holdtest {

using json = nlohmann::ordered_json;

class RouteTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    checks::detail::set_today(checks::Day{std::chrono::year{2025}, std::chrono::June, std::chrono::day{2}});
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ServerTest::TearDown();
  }

  testclient::Response get(const std::string& path, const std::string& extra = "") {
    return http("GET " + path + " HTTP/1.0\r\n" + page_headers() + extra + "\r\n");
  }
  json ok(const std::string& path) {
    auto r = get(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  void sql(const std::string& s, const db::Params& p = {}) {
    auto c = db::connect();
    c.execute(s, p);
    c.commit();
  }
  // The id of the row the statement inserts.
  int64_t insert(const std::string& s, const db::Params& p = {}) {
    auto c = db::connect();
    c.execute(s, p);
    const int64_t id = c.scalar("SELECT last_insert_rowid()").get<int64_t>();
    c.commit();
    return id;
  }
};

}  // namespace holdtest
