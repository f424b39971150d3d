// Saved entries: saving, the due rule, the suggestion and noting a use.
#include <gtest/gtest.h>

#include "entry/entrytpl.hpp"
#include "text/i18n.hpp"
#include "testutil.hpp"

namespace {

using json = entrytpl::json;

class TplTest : public testutil::ConnTest {
 protected:
  void TearDown() override {
    i18n::use(i18n::DEFAULT);
    ConnTest::TearDown();
  }
  json save(json b, const char* today = "2026-10-20") {
    return entrytpl::save(conn(), b, checks::day(today));
  }
  static json buy() { return {{"type", "Buy"}, {"market", "US"}, {"ticker", "VOO"}, {"qty", 2}}; }
  std::string refusal(const json& b) {
    try {
      save(b);
    } catch (const checks::Refusal& e) {
      return e.what();
    }
    return "(saved)";
  }
  std::vector<int64_t> ids() {
    std::vector<int64_t> out;
    for (const auto& t : entrytpl::listing(conn(), checks::day("2026-10-20"))) out.push_back(t["id"]);
    return out;
  }
};

TEST_F(TplTest, UnreadableStoredValuesReadAsNone) {
  for (const char* stored : {"", "not json", "{\"a\": 1}"}) {
    db::set_setting(conn(), entrytpl::KEY, stored);
    conn().commit();
    EXPECT_TRUE(entrytpl::listing(conn()).empty()) << stored;
    EXPECT_TRUE(entrytpl::due(conn()).empty()) << stored;
  }
  EXPECT_EQ(save({{"name", "First"}, {"entry", buy()}})["id"], 1);
  EXPECT_EQ(entrytpl::detail::all(conn()).size(), 1u);
}

TEST_F(TplTest, RefusesWhatCannotBeKept) {
  i18n::use("en");
  save({{"name", "Monthly"}, {"entry", buy()}});
  struct Case {
    json body;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {{{"name", "   "}, {"entry", buy()}}, "Give the template a name"},
           {{{"entry", buy()}}, "Give the template a name"},
           {{{"name", "x"}, {"entry", {{"type", "buy"}}}}, "Fill in the entry first"},
           {{{"name", "x"}}, "Fill in the entry first"},
           {{{"name", "x"}, {"entry", buy()}, {"due_day", 29}}, "The due day is a day of the month, 1 to 28"},
           {{{"name", "x"}, {"entry", buy()}, {"due_day", -1}}, "The due day is a day of the month, 1 to 28"},
           {{{"name", "x"}, {"entry", buy()}, {"due_day", "7.5"}}, "The due day is a day of the month, 1 to 28"},
           {{{"name", "x"}, {"entry", buy()}, {"due_day", "0"}}, "The due day is a day of the month, 1 to 28"},
           {{{"name", "x"}, {"entry", buy()}, {"each", "1,5"}}, "Enter the amount each time as a number"},
           {{{"name", "x"}, {"entry", buy()}, {"each", -5}}, "The amount each time must be above zero"},
           {{{"name", "x"}, {"entry", buy()}, {"each", 1e12}}, "The amount each time must be above zero"},
           {{{"name", "x"}, {"entry", buy()}, {"each", "0"}}, "The amount each time must be above zero"},
           {{{"name", "x"}, {"entry", {{"type", "Sell"}, {"ticker", "VOO"}}}, {"each", 5}},
            "A plan by amount is for buying one holding"},
           {{{"name", "x"}, {"entry", {{"type", "Buy"}}}, {"each", 5}}, "A plan by amount is for buying one holding"},
           {{{"name", "MONTHLY"}, {"entry", buy()}}, "A template called MONTHLY already exists"}})
    EXPECT_EQ(refusal(c.body), c.want) << c.body.dump();
  EXPECT_EQ(entrytpl::detail::all(conn()).size(), 1u) << "no refusal writes";
}

TEST_F(TplTest, KeepsOnlyTheEntryFieldsAndReadsNumbers) {
  json e = buy();
  e["date"] = "2026-10-01";
  e["exclude"] = {{"kind", "trade"}, {"id", 3}};
  e["note"] = "";
  e["fee"] = 0;
  json t = save({{"name", std::string(80, 'n')}, {"entry", e}, {"due_day", "7"}});
  EXPECT_EQ(t["name"], std::string(60, 'n'));
  EXPECT_EQ(t["entry"], (json{{"type", "Buy"}, {"market", "US"}, {"ticker", "VOO"}, {"qty", 2}, {"fee", 0}}));
  EXPECT_EQ(t["due_day"], 7);
  EXPECT_EQ(t["created"], "2026-10-20");
  EXPECT_EQ(t["used"], nullptr);
  EXPECT_FALSE(t.contains("each"));
  for (const auto& [given, want] : std::vector<std::pair<json, json>>{
           {0, nullptr}, {nullptr, nullptr}, {"", nullptr}, {7.9, 7}}) {
    json r = save({{"name", "d" + given.dump()}, {"entry", buy()}, {"due_day", given}});
    EXPECT_EQ(r["due_day"], want) << given.dump();
  }
  json plan = save({{"name", "Plan"}, {"entry", buy()}, {"each", "500"}});
  EXPECT_EQ(plan["each"], 500.0);
  EXPECT_FALSE(plan["entry"].contains("qty"));
}

TEST_F(TplTest, IdsAndOrder) {
  for (const char* n : {"a", "b", "c"}) save({{"name", n}, {"entry", buy()}});
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 3}));
  entrytpl::remove(conn(), 3);
  EXPECT_EQ(save({{"name", "d"}, {"entry", buy()}})["id"], 3);
  entrytpl::remove(conn(), 2);
  EXPECT_EQ(save({{"name", "e"}, {"entry", buy()}})["id"], 4);
  entrytpl::used(conn(), 1, "2026-10-05");
  json changed = save({{"id", 1}, {"name", "A"}, {"entry", buy()}}, "2026-10-21");
  EXPECT_EQ(ids(), (std::vector<int64_t>{3, 4, 1})) << "a change moves the record to the end";
  EXPECT_EQ(changed["created"], "2026-10-21");
  EXPECT_EQ(changed["used"], nullptr);
  EXPECT_THROW(entrytpl::remove(conn(), 99), checks::Refusal);
  EXPECT_EQ(ids(), (std::vector<int64_t>{3, 4, 1}));
}

TEST_F(TplTest, DueFromItsDayUntilUsedThatMonth) {
  save({{"name", "Rent"}, {"entry", buy()}, {"due_day", 5}}, "2026-09-01");
  auto due_on = [&](const char* day) { return !entrytpl::due(conn(), checks::day(day)).empty(); };
  EXPECT_FALSE(due_on("2026-10-04"));
  EXPECT_TRUE(due_on("2026-10-05"));
  EXPECT_TRUE(due_on("2026-10-31"));
  entrytpl::used(conn(), 1, "2026-09-30");
  EXPECT_TRUE(due_on("2026-10-05")) << "a use of last month does not count";
  entrytpl::used(conn(), 1, "2026-10-06");
  entrytpl::used(conn(), 1, "2026-10-02");
  EXPECT_EQ(entrytpl::detail::all(conn())[0]["used"], "2026-10-06") << "the later day is kept";
  EXPECT_FALSE(due_on("2026-10-20"));
  EXPECT_FALSE(due_on("2026-11-04"));
  EXPECT_TRUE(due_on("2026-11-05"));
  EXPECT_EQ(entrytpl::used(conn(), 42, "2026-10-06"), (json{{"ok", true}}));
  EXPECT_THROW(entrytpl::used(conn(), 1, nullptr), checks::Refusal);
  EXPECT_THROW(entrytpl::used(conn(), 1, "2026-02-30"), checks::Refusal);
}

TEST_F(TplTest, SavedAfterItsDayWaitsForNextMonth) {
  save({{"name", "Late"}, {"entry", buy()}, {"due_day", 5}}, "2026-10-10");
  save({{"name", "OnTime"}, {"entry", buy()}, {"due_day", 5}}, "2026-10-05");
  auto names = [&](const char* day) {
    std::vector<std::string> out;
    for (const auto& t : entrytpl::due(conn(), checks::day(day))) out.push_back(t["name"]);
    return out;
  };
  EXPECT_EQ(names("2026-10-20"), std::vector<std::string>{"OnTime"});
  EXPECT_EQ(names("2026-11-05"), (std::vector<std::string>{"Late", "OnTime"}));
}

TEST_F(TplTest, DayTwentyEightInFebruary) {
  save({{"name", "Last"}, {"entry", buy()}, {"due_day", 28}}, "2026-01-10");
  auto due_on = [&](const char* day) { return !entrytpl::due(conn(), checks::day(day)).empty(); };
  EXPECT_FALSE(due_on("2026-02-27"));
  EXPECT_TRUE(due_on("2026-02-28")) << "every month has day 28";
  EXPECT_TRUE(due_on("2028-02-29"));
  EXPECT_FALSE(due_on("2026-03-01"));
  entrytpl::used(conn(), 1, "2026-02-28");
  EXPECT_FALSE(due_on("2026-02-28"));
  EXPECT_TRUE(due_on("2026-03-28"));
  save({{"name", "Fresh"}, {"entry", buy()}, {"due_day", 28}}, "2026-02-28");
  EXPECT_EQ(entrytpl::due(conn(), checks::day("2026-02-28")).size(), 1u) << "saved on its day: due at once";
}

TEST_F(TplTest, PlanByAmountSuggestsAQuantity) {
  struct Case {
    const char* market;
    double price;
    json want;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{{"TR", 3, 3.0},
                                         {"TR", 20, nullptr},
                                         {"CR", 3, 3.333333},
                                         {"US", 3, 3.3333},
                                         {"US", 0, nullptr}}) {
    std::string tk = "T" + std::to_string(n++);
    conn().execute("INSERT INTO quotes(market, symbol, price) VALUES(?,?,?)", {c.market, tk, c.price});
    conn().commit();
    save({{"name", tk}, {"entry", {{"type", "Buy"}, {"market", c.market}, {"ticker", tk}}}, {"each", 10}});
  }
  save({{"name", "NoQuote"}, {"entry", {{"type", "Buy"}, {"market", "US"}, {"ticker", "ZZZ"}}}, {"each", 10}});
  save({{"name", "Plain"}, {"entry", buy()}});
  auto rows = entrytpl::listing(conn(), checks::day("2026-10-20"));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0]["suggest"], (json{{"price", 3.0}, {"qty", 3.0}}));
  EXPECT_EQ(rows[1]["suggest"], nullptr);
  EXPECT_EQ(rows[2]["suggest"]["qty"], 3.333333);
  EXPECT_EQ(rows[3]["suggest"]["qty"], 3.3333);
  EXPECT_EQ(rows[4]["suggest"], nullptr);
  EXPECT_EQ(rows[5]["suggest"], nullptr);
  EXPECT_FALSE(rows[6].contains("suggest"));
  EXPECT_EQ(rows[6]["due"], false);
}

TEST_F(TplTest, AnAccountRenameFollowsIntoSavedMoves) {
  json move = {{"type", "Transfer"},
               {"from", {{"account_type", "TRY_DEMAND"}, {"name", "Garanti"}}},
               {"to", {{"account_type", "USD_DEMAND"}, {"name", "garanti"}}}};
  save({{"name", "Move"}, {"entry", move}});
  save({{"name", "Other"}, {"entry", buy()}});
  entrytpl::rename_account(conn(), "USD_DEMAND", "GARANTI", "Garanti USD");
  conn().commit();
  auto list = entrytpl::detail::all(conn());
  EXPECT_EQ(list[0]["name"], "Move") << "the order is kept";
  EXPECT_EQ(list[0]["entry"]["to"]["name"], "Garanti USD");
  EXPECT_EQ(list[0]["entry"]["from"]["name"], "Garanti") << "another kind keeps its name";
}

// The stored list is the shared JSON text with letters as they are, after a
// save and after a rename alike.
TEST_F(TplTest, StoredTextKeepsLettersAsTheyAre) {
  json move = {{"type", "Transfer"},
               {"from", {{"account_type", "TRY_DEMAND"}, {"name", "Ziraat"}}},
               {"to", {{"account_type", "GOLD"}, {"name", "Altın"}}}};
  save({{"name", "Aylık altın"}, {"entry", move}});
  auto stored = [&] { return db::get_setting(conn(), entrytpl::KEY).value_or(""); };
  EXPECT_NE(stored().find(R"("name": "Aylık altın")"), std::string::npos) << stored();
  entrytpl::rename_account(conn(), "GOLD", "altın", "Çeyrek");
  conn().commit();
  EXPECT_NE(stored().find(R"("name": "Çeyrek")"), std::string::npos) << stored();
  EXPECT_EQ(stored().find("\\u"), std::string::npos) << stored();
}

}  // namespace

