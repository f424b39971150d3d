// The text fold, the price sanity test and the HTML table reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "prices/providers.hpp"

namespace {

using json = providers::json;

TEST(Fold, MatchesNamesWhateverTheirCaseAccentsAndTurkishI) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Gram Altın", "gram altin"},
           {"İSTANBUL", "istanbul"},
           {"IĞDIR", "igdir"},
           {"Iğdır", "igdir"},
           {"ŞEKER", "seker"},
           {"Çağrı", "cagri"},
           {"Öğüt", "ogut"},
           {"  Café\u00a0", "cafe"},
           {"\ufb01nans", "finans"},
           {"ＡＢＣ", "abc"},
           {"Straße", "straße"},
           {"ÆSIR", "æsir"},
           {"  a   b  ", "a   b"},
           {"", ""},
           {" \t ", ""},
           {"a\u20ddb", "a\u20ddb"},  // a mark of class zero stays
       }) {
    EXPECT_EQ(providers::fold(c.in), c.want) << c.in;
  }
}

TEST(Fold, DisplayTextsOfOtherValues) {
  EXPECT_EQ(providers::fold_value(json(nullptr)), "none");
  EXPECT_EQ(providers::fold_value(json(12.5)), "12.5");
  EXPECT_EQ(providers::fold_value(json(true)), "true");
  EXPECT_EQ(providers::fold_value(json("Altın")), "altin");
}

TEST(Fold, TheMemoDropsTheLeastRecentlyUsedText) {
  // Fill the memo with texts of this test alone, keeping "keep" in use.
  providers::fold("keep");
  std::string first = "memo-0";
  for (int i = 0; i < 8192; ++i) {
    providers::fold("memo-" + std::to_string(i));
    if (i % 1000 == 0) providers::fold("keep");
  }
  EXPECT_EQ(providers::detail::fold_memo_size(), 8192u);
  EXPECT_TRUE(providers::detail::fold_memo_has("keep"));
  EXPECT_FALSE(providers::detail::fold_memo_has(first));
  EXPECT_TRUE(providers::detail::fold_memo_has("memo-8191"));
}

TEST(PriceSanity, OnlyFiniteNumbersInsideTheBoundsPass) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(providers::ok(json(0)));
  EXPECT_FALSE(providers::ok(json(-1)));
  EXPECT_FALSE(providers::ok(json(1e9)));
  EXPECT_TRUE(providers::ok(json(12.5)));
  EXPECT_TRUE(providers::ok(json(999999999.99)));
  EXPECT_TRUE(providers::ok(json(7)));
  EXPECT_FALSE(providers::ok(json(true)));
  EXPECT_FALSE(providers::ok(json(false)));
  EXPECT_FALSE(providers::ok(json("12.5")));
  EXPECT_FALSE(providers::ok(json(nullptr)));
  EXPECT_FALSE(providers::ok(inf, -inf, inf));
  EXPECT_FALSE(providers::ok(std::nan(""), -inf, inf));
  EXPECT_FALSE(providers::ok(json(10000), 0.0001, 10000));
  EXPECT_TRUE(providers::ok(json(9999.99), 0.0001, 10000));
}

TEST(HtmlTables, ReadsCellTextsTableByTable) {
  auto tables = providers::html_tables(
      "<html><body><p>x</p>"
      "<table><thead><tr><th>Hisseler</th><th> Son&nbsp;</th></tr></thead>"
      "<tbody><tr><td><a href='#'>ABC</a></td><td>1.234,<b>5</b></td></tr>"
      "<tr></tr><tr><td>Ç&amp;D   \n E</td></tr></tbody></table>"
      "<table><tr><td>one<br>two</td></tr></table>"
      "</body></html>");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], (providers::Table{{"Hisseler", "Son"}, {"ABC", "1.234,5"}, {"Ç&D E"}}));
  EXPECT_EQ(tables[1], (providers::Table{{"onetwo"}}));
}

TEST(HtmlTables, NestedTablesComeFirstAndUnfinishedOnesNever) {
  auto tables = providers::html_tables(
      "<table><tr><td>outer</td></tr><tr><td>a<table><tr><td>inner</td></tr></table></td></tr>"
      "<tr><td>after</td></tr></table>");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], (providers::Table{{"inner"}}));
  EXPECT_EQ(tables[1].front(), (std::vector<std::string>{"outer"}));
  EXPECT_EQ(tables[1].back(), (std::vector<std::string>{"after"}));

  // A table whose end tag never comes is not returned.
  EXPECT_TRUE(providers::html_tables("<table><tr><td>x</td></tr>").empty());

  // Invalid UTF-8 reads as the replacement character.
  auto odd = providers::html_tables("<table><tr><td>a\xff" "b</td></tr></table>");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0][0][0], "a\xef\xbf\xbd" "b");
}

}  // namespace
