// The alert settings record: reading stored values of older versions and
// checking what the page sends.
#include <gtest/gtest.h>

#include "alerts/alerts.hpp"
#include "core/checks.hpp"
#include "testutil.hpp"

namespace {

using alerts::json;

std::string refusal(const json& v) {
  try {
    alerts::clean_config(v);
  } catch (const checks::Refusal& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(AlertTables, RowKindsAreTheSwitchableKinds) {
  size_t switchable = 0;
  for (const auto& k : alerts::GROUPS()) {
    bool action = k.severity == "action";
    switchable += action ? 0 : 1;
    EXPECT_EQ(alerts::ROW_KINDS().count(k.kind), action ? 0u : 1u) << k.kind;
  }
  EXPECT_EQ(alerts::GROUPS().size(), 50u);
  EXPECT_EQ(switchable, 34u);
  EXPECT_EQ(alerts::ROW_KINDS().size(), 34u);
  EXPECT_EQ(alerts::ROW_KINDS().at("review"), "news");
  EXPECT_EQ(alerts::ROW_KINDS().at("review_ready"), "review");
}

class AlertConfig : public testutil::ConnTest {
 protected:
  json stored(const std::optional<std::string>& text) {
    conn().execute("DELETE FROM settings WHERE key='alerts'");
    if (text) db::set_setting(conn(), "alerts", *text);
    return alerts::config(conn());
  }
};

TEST_F(AlertConfig, StoredValuesOfOlderVersions) {
  const json& d = alerts::DEFAULTS();
  EXPECT_EQ(stored(std::nullopt), d);
  EXPECT_EQ(stored("not json"), d);
  EXPECT_EQ(stored("[1,2]"), d);
  EXPECT_EQ(stored("{}"), d);
  json c = stored(R"({"ex_days": 10, "stray": 1})");
  EXPECT_EQ(c["pay_days"], 10);
  EXPECT_EQ(c["dep_days"], 10);
  EXPECT_EQ(c["kinds_off"], json({"salary_check"}));
  EXPECT_EQ(c["debt_days"], 3);
  EXPECT_FALSE(c.contains("stray"));
  c = stored(R"({"off": ["income"], "debt_days": 3})");
  EXPECT_EQ(c["off"], json::array());
  EXPECT_EQ(c["kinds_off"], json({"amount_changed", "announced", "cut", "date_changed", "ex_soon", "pay_soon", "review",
                                  "suspended", "withdrawn"}));
  c = stored(R"({"off": ["income"]})");
  EXPECT_EQ(c["kinds_off"].size(), 10u) << "without debt_days the salary reminder is switched off too";
}

TEST(AlertClean, Fields) {
  struct Case {
    json sent;
    const char* field;
    json want;
  };
  for (const Case& c : std::vector<Case>{
           {json::object(), "kinds_off", json::array()},
           {json::object(), "ex_days", 7},
           {{{"off", {"cash"}}}, "off", json::array()},
           {{{"off", {"cash"}}}, "kinds_off", json({"salary_check"})},
           {{{"ex_days", 7.9}}, "ex_days", 7},
           {{{"ex_days", "12"}}, "ex_days", 12},
           {{{"ex_days", 30}}, "ex_days", 30},
           {{{"drift_pp", 2.5}}, "drift_pp", 2.5},
           {{{"move_pct", 5}}, "move_pct", 5.0},
           {{{"nw_pct", 50}}, "nw_pct", 50.0},
           {{{"cash_min", nullptr}}, "cash_min", 0},
           {{{"cash_min", ""}}, "cash_min", 0},
           {{{"cash_min", 2500.0}}, "cash_min", 2500},
           {{{"cash_min", 2500.5}}, "cash_min", 2500.5},
           {{{"cash_min", 1e13}}, "cash_min", 10000000000000},
           {{{"nw_ccy", ""}}, "nw_ccy", nullptr},
           {{{"nw_ccy", "USD"}}, "nw_ccy", "USD"},
           {{{"debt_days", 3}, {"kinds_off", {"move", "drip", "move", "nope"}}}, "kinds_off", json({"move"})},
       }) {
    json got = alerts::clean_config(c.sent);
    EXPECT_EQ(got[c.field], c.want) << c.sent.dump() << " " << c.field;
    EXPECT_EQ(got.size(), 14u);
  }
  EXPECT_EQ(alerts::clean_config(json::object()).begin().key(), "ex_days");
}

TEST(AlertClean, Refusals) {
  struct Case {
    json sent;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{{"ex_days", 0}}, "The ex-date warning must be between 1 and 30"},
           {{{"ex_days", 30.5}}, "The ex-date warning must be between 1 and 30"},
           {{{"ex_days", nullptr}}, "Enter the ex-date warning"},
           {{{"conc_pct", 4.9}}, "One holding's share must be between 5 and 100"},
           {{{"nw_pct", "nan"}}, "The net worth change must be between 1 and 50"},
           {{{"cash_min", -1}}, "The cash minimum must be zero (off) or more"},
           {{{"cash_min", 1e13 + 1}}, "The cash minimum must be zero (off) or more"},
           {{{"cash_ccy", "XYZ"}}, "Choose the currency of the cash minimum"},
           {{{"cash_ccy", nullptr}}, "Choose the currency of the cash minimum"},
           {{{"nw_ccy", "EUR"}}, "The net worth move is measured in TRY or USD"},
           {{{"ex_days", 0}, {"cash_ccy", "XYZ"}}, "The ex-date warning must be between 1 and 30"},
       }) {
    EXPECT_EQ(refusal(c.sent), c.want) << c.sent.dump();
  }
}

}  // namespace
