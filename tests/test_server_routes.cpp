#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "http/server.hpp"

namespace {

TEST(RouteTable, IsWrittenOutWholeInTableOrder) {
  const auto& t = server::route_table();
  ASSERT_EQ(t.size(), 306u);
  std::map<std::string, int> by_method;
  std::set<std::string> names, keys;
  for (const auto& r : t) {
    ++by_method[r.method];
    names.insert(r.handler);
    keys.insert(std::string(r.method) + " " + r.pattern);
  }
  EXPECT_EQ(by_method["GET"], 116);
  EXPECT_EQ(by_method["POST"], 116);
  EXPECT_EQ(by_method["PUT"], 47);
  EXPECT_EQ(by_method["DELETE"], 27);
  EXPECT_EQ(names.size(), 306u) << "every handler stands under exactly one route";
  EXPECT_EQ(keys.size(), 306u) << "no method and pattern twice";

  auto index = [&](std::string_view name) {
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].handler == name) return static_cast<int>(i);
    return -1;
  };
  struct Spot {
    int at;
    const char* method;
    const char* pattern;
    const char* handler;
  };
  for (const Spot& s : std::vector<Spot>{
           {0, "POST", "/api/download-token", "post_download_token"},
           {1, "GET", "/api/download-token/([\\w-]+)", "get_download_token"},
           {2, "POST", "/api/funds/move/(\\d+)/undo", "undo_fund_move"},
           {86, "GET", "/api/ledger/export", "ledger_export"},
           {87, "POST", "/api/refresh", "do_refresh"},
           {158, "GET", "/api/dashboard", "dashboard"},
           {235, "GET", "/api/housing", "get_housing"},
           {305, "POST", "/api/pension/(\\d+)/skip", "post_pension_skip"},
       }) {
    EXPECT_STREQ(t[s.at].method, s.method) << s.at;
    EXPECT_STREQ(t[s.at].pattern, s.pattern) << s.at;
    EXPECT_STREQ(t[s.at].handler, s.handler) << s.at;
  }
  EXPECT_LT(index("get_help_search"), index("get_help_article"));
  EXPECT_LT(index("get_help_seen"), index("get_help_article"));
  EXPECT_EQ(index("about") + 1, index("about_open"));

  auto missing = server::missing_handlers();
  std::cout << "[ routes ] " << (306 - missing.size()) << " of 306 handlers built; still missing:";
  for (const auto& m : missing) std::cout << " " << m;
  std::cout << "\n";
}

// The whole table with a stand-in handler per entry, for matching.
class Matching : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = server::routes();
    std::vector<server::Route> all;
    for (const auto& r : server::route_table()) {
      std::string name = r.handler;
      auto route = server::detail::make_route(r.method, r.pattern,
                                              [name](db::Conn&, const std::string&, const server::Query&,
                                                     const server::Match&) -> server::Result { return name; });
      route.name = name;
      all.push_back(std::move(route));
    }
    server::detail::set_routes(std::move(all));
  }
  void TearDown() override { server::detail::set_routes(saved_); }
  std::vector<server::Route> saved_;
};

TEST_F(Matching, FirstFitInTableOrderOnThePathAsSent) {
  struct Case {
    const char* method;
    std::string path;
    const char* want;  // "" for no entry
    std::vector<std::string> groups;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "/api/help/search", "get_help_search", {}},
           {"GET", "/api/help/seen", "get_help_seen", {}},
           {"PUT", "/api/help/seen", "put_help_seen", {}},
           {"GET", "/api/help/first-steps-2", "get_help_article", {"first-steps-2"}},
           {"GET", "/api/help/" + std::string(60, 'a'), "get_help_article", {std::string(60, 'a')}},
           {"GET", "/api/help/" + std::string(61, 'a'), "", {}},
           {"GET", "/api/help/Capital", "", {}},
           {"PUT", "/api/dashboard", "", {}},
           {"GET", "/api/goals/7", "", {}},
           {"PUT", "/api/goals/12", "put_goal", {"12"}},
           {"PUT", "/api/goals/", "", {}},
           {"PUT", "/API/goals/1", "", {}},
           {"PUT", "/api/Goals/1", "", {}},
           {"PUT", "/api/goals/%31%32", "", {}},
           {"GET", "/api/tax-year.csv", "tax_year_csv", {}},
           {"GET", "/api/tax-yearxcsv", "", {}},
           {"PUT", "/api/ledger/trade/5", "put_ledger", {"trade", "5"}},
           {"GET", "/api/ledger/trade/5", "", {}},
           {"PUT", "/api/ledger/Trade/5", "", {}},
           {"GET", "/api/funds/holdings/A", "", {}},
           {"GET", "/api/funds/holdings/ABCDEFGHI", "", {}},
           {"GET", "/api/funds/holdings/AB12", "get_fund_holdings", {"AB12"}},
           {"DELETE", "/api/pension/3/switch/2024-01-31", "del_pension_switch", {"3", "2024-01-31"}},
           {"GET", "/api/download-token/abc_-9", "get_download_token", {"abc_-9"}},
           {"GET", "/api/download-token/a.b", "", {}},
           {"GET", "/api/sync", "get_sync", {}},
           {"get", "/api/sync", "", {}},
           {"GET", "/api/sync/", "", {}},
       }) {
    auto hit = server::find_route(c.method, c.path);
    if (!*c.want) {
      EXPECT_FALSE(hit) << c.method << " " << c.path << " -> " << hit->route->name;
      continue;
    }
    ASSERT_TRUE(hit) << c.method << " " << c.path;
    EXPECT_EQ(hit->route->name, c.want) << c.path;
    ASSERT_EQ(hit->match.size(), c.groups.size() + 1) << c.path;
    EXPECT_EQ(hit->match[0], c.path);
    for (size_t i = 0; i < c.groups.size(); ++i) EXPECT_EQ(hit->match[i + 1], c.groups[i]) << c.path;
  }
}

TEST(RouteTable, LiveTableHoldsOnlyBuiltHandlersInOrder) {
  const auto& live = server::routes();
  auto missing = server::missing_handlers();
  EXPECT_EQ(live.size() + missing.size(), 306u);
  size_t at = 0;
  for (const auto& r : server::route_table()) {
    if (at < live.size() && live[at].name == r.handler) ++at;
  }
  EXPECT_EQ(at, live.size()) << "live entries keep table order";
}

}  // namespace
