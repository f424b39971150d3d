// Labels, their links and saved reports, the filters over a small ledger,
// and holding notes.
#include <gtest/gtest.h>

#include "analysis/holdinfo.hpp"
#include "core/checks.hpp"
#include "ledger/labels.hpp"
#include "testutil.hpp"

namespace {

using json = nlohmann::ordered_json;

class Labels : public testutil::DayTest {
 protected:
  int64_t make(const std::string& name, json extra = json::object()) {
    extra["name"] = name;
    return labels::create(conn(), extra)["id"].get<int64_t>();
  }
  std::string refusal(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const checks::Refusal& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(Labels, CreateCleansNamesAndPicksColoursAndIcons) {
  json a = labels::create(conn(), {{"name", "  Long   term  "}});
  EXPECT_EQ(a["name"], "Long term");
  EXPECT_EQ(a["color"], "coral");
  EXPECT_EQ(a["icon"], "leaf");
  EXPECT_EQ(labels::create(conn(), {{"name", "dividends"}, {"color", "blue"}})["color"], "sky");
  struct Case {
    json body;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {{{"name", "   "}}, "Give the label a name"},
      {{{"name", "Dividends"}}, "There is already a label called Dividends"},
      {{{"name", "X"}, {"color", "Blue"}}, "Choose one of the colors"},
      {{{"name", "X"}, {"icon", "Star"}}, "Choose one of the symbols"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { labels::create(conn(), c.body); }), c.refusal) << c.body.dump();
  EXPECT_EQ(labels::create(conn(), {{"name", "Çocuk"}})["icon"], "gift");
  EXPECT_EQ(labels::create(conn(), {{"name", "çocuk"}})["color"], "mint");
  const std::vector<std::pair<const char*, const char*>> icons = {
      {"Emergency fund", "shield"}, {"Temettü portföyü", "coin"}, {"Car and travel", "car"},
      {"Dev", "home"},              {"KISA VADE", "tag"},          {"Misc", "tag"}};
  for (const auto& [n, want] : icons) EXPECT_EQ(labels::suggest_icon(n), want) << n;
  // Renaming to its own name in other letters is allowed.
  const int64_t id = conn().scalar("SELECT id FROM labels WHERE name='dividends'").get<int64_t>();
  EXPECT_EQ(labels::update(conn(), id, {{"name", "DIVIDENDS"}})["name"], "DIVIDENDS");
  EXPECT_EQ(refusal([&] { labels::update(conn(), id, {{"color", ""}}); }), "Choose one of the colors");
}

TEST_F(Labels, FiftyAtMost) {
  for (int i = 0; i < labels::MAX_LABELS; ++i) make("L" + std::to_string(i));
  EXPECT_EQ(refusal([&] { make("one more"); }), "Up to 50 labels");
  EXPECT_EQ(labels::update(conn(), 1, {{"name", "renamed"}})["name"], "renamed");
}

TEST_F(Labels, AssignReplacesAndChecksTheRef) {
  const int64_t a = make("A"), b = make("B");
  json r = labels::assign(conn(), "h:US/SCHD", json::array({b, b, std::to_string(a)}));
  EXPECT_EQ(r["labels"].dump(), "[" + std::to_string(a) + "," + std::to_string(b) + "]");
  for (const char* bad : {"h:us/schd", "h:XX/ABC", "h:US/ABCDEFGHIJKLMNOPQRSTU", "x"})
    EXPECT_EQ(refusal([&] { labels::assign(conn(), bad, json::array()); }), "Choose a holding or an account") << bad;
  EXPECT_EQ(refusal([&] { labels::assign(conn(), "a:999", json::array()); }), "That account no longer exists");
  EXPECT_EQ(refusal([&] { labels::assign(conn(), "h:US/SCHD", json::array({77})); }), "Label not found");
  EXPECT_EQ((*labels::all_labels(conn()))["links"]["h:US/SCHD"].size(), 2u);
  labels::assign(conn(), "h:US/SCHD", json::array());
  EXPECT_TRUE((*labels::all_labels(conn()))["links"].empty());
}

TEST_F(Labels, FiltersSelectByAnyOrAll) {
  const int64_t one = make("One"), two = make("Two"), three = make("Three");
  labels::assign(conn(), "h:TR/AAA", json::array({one, two}));
  labels::assign(conn(), "h:US/BBB", json::array({two}));
  labels::assign(conn(), "h:FN/CCC", json::array({three}));
  using Set = std::set<std::string>;
  auto sel = [&](std::vector<int64_t> ids, const char* mode) { return *labels::matching(conn(), ids, mode); };
  EXPECT_EQ(sel({one, two}, "all"), (Set{"h:TR/AAA"}));
  EXPECT_EQ(sel({one, two}, "any"), (Set{"h:TR/AAA", "h:US/BBB"}));
  EXPECT_EQ(sel({99}, "all"), Set{});
  EXPECT_EQ(sel({two, 99}, "any"), (Set{"h:TR/AAA", "h:US/BBB"}));
  auto f = labels::parse_filter("", "3,1,3", "ALL");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ids, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(f->mode, "any");
  // A saved report stands for its labels and mode.
  const json rep = labels::save_report(conn(), {{"name", "  Both   "}, {"labels", json::array({two, one, two})}, {"mode", "all"}});
  EXPECT_EQ(rep["name"], "Both");
  labels::Filter byreport;
  byreport.report = rep["id"].get<int64_t>();
  EXPECT_EQ(labels::refs_for(conn(), byreport), (Set{"h:TR/AAA"}));
}

TEST_F(Labels, DeletingALabelPrunesReports) {
  const int64_t a = make("A"), b = make("B");
  labels::save_report(conn(), {{"name", "Only A"}, {"labels", json::array({a})}});
  labels::save_report(conn(), {{"name", "A and B"}, {"labels", json::array({a, b})}});
  EXPECT_EQ(refusal([&] { labels::save_report(conn(), {{"name", ""}}); }), "Give the label a name");
  EXPECT_EQ(refusal([&] { labels::save_report(conn(), {{"name", "x"}}); }), "Choose at least one label");
  const json r = labels::remove(conn(), a);
  EXPECT_EQ(r["reports_removed"].dump(), R"(["Only A"])");
  const json left = labels::reports(conn());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["labels"].dump(), "[" + std::to_string(b) + "]");
  EXPECT_EQ(refusal([&] { labels::remove(conn(), a); }), "Label not found");
  labels::delete_report(conn(), left[0]["id"].get<int64_t>());
  EXPECT_EQ(refusal([&] { labels::delete_report(conn(), left[0]["id"].get<int64_t>()); }), "Report not found");
}

TEST_F(Labels, NotesKeepTheReasonsDayAndPrice) {
  conn().execute("INSERT INTO quotes(market, symbol, price, ts, source) VALUES('US', 'ABC', 100, '2025-07-15', 't')");
  conn().commit();
  json n = notes::save(conn(), "US", "abc", {{"reason", "  Cheap   cash  flows "}, {"look_on", " 2025-09-01 "}});
  EXPECT_EQ(n["ticker"], "ABC");
  EXPECT_EQ(n["reason"], "Cheap cash flows");
  EXPECT_EQ(n["look_on"], "2025-09-01");
  EXPECT_EQ(n["price_then"], 100.0);
  conn().execute("UPDATE quotes SET price=110");
  conn().commit();
  n = notes::save(conn(), "US", "ABC", {{"reason", "Cheap cash flows"}, {"look_on", "2025-10-01"}}, "2025-08-01");
  EXPECT_EQ(n["set_on"], "2025-07-15");
  EXPECT_EQ(n["updated"], "2025-08-01");
  EXPECT_NEAR(n["since_pct"].get<double>(), 0.1, 1e-12);
  // A price of 0 now is no price: no change, not a fall of 100 %.
  conn().execute("UPDATE quotes SET price=0");
  conn().commit();
  EXPECT_TRUE(notes::get(conn(), "US", "ABC")["since_pct"].is_null());
  struct Case {
    const char* market;
    const char* look;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"US", "2025-2-3", "Give the date to look again as YYYY-MM-DD"},
      {"US", "2025-02-30", "2025-02-30 is not a real date"},
      {"XX", "", "Notes are kept for holdings of TR, US, CR, EB and FN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { notes::save(conn(), c.market, "ABC", {{"reason", "r"}, {"look_on", c.look}}); }), c.refusal)
        << c.look;
  EXPECT_TRUE(notes::save(conn(), "US", "ABC", {{"reason", "   "}}).is_null());
  EXPECT_TRUE(notes::get(conn(), "US", "ABC").is_null());
}

}  // namespace
