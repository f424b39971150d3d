// A prepared data folder with a fixed today, shared by the trade ledger's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "ledger/ledger.hpp"
#include "test_accounts_fixture.hpp"
#include "testutil.hpp"

namespace ledger_test {

using json = ledger::json;

using accounts_test::refusal;

class LedgerTest : public testutil::ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(checks::day("2024-06-30"));
    ledger::detail::forget_undo();
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
  // Adds a trade body of the given type and gives its id.
  int64_t trade(const char* type, const char* ticker, double qty, const char* date, double price = 10.0,
                const json& extra = json::object(), const char* market = "US") {
    json b = {{"type", type}, {"market", market}, {"ticker", ticker}, {"qty", qty}, {"price", price}, {"date", date}};
    for (const auto& [k, v] : extra.items()) b[k] = v;
    return ledger::add_entry(conn(), b)["id"].get<int64_t>();
  }
  int64_t account(const char* name, const char* market) {
    conn().execute("INSERT INTO inv_accounts(name, market_hint, created) VALUES(?,?,'2024-01-01T00:00:00')",
                   {name, market});
    int64_t id = conn().last_insert_rowid();
    conn().commit();
    return id;
  }
  // Every row of the ledger's tables, to compare a round trip with.
  json snapshot() {
    json out = json::object();
    for (const char* t : {"trades", "dividends", "fees"}) {
      json rows = json::array();
      for (const auto& r : conn().all(std::string("SELECT * FROM ") + t + " ORDER BY id")) rows.push_back(r.object());
      out[t] = rows;
    }
    return out;
  }
};

}  // namespace ledger_test
