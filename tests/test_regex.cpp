#include <gtest/gtest.h>

#include "core/regex.hpp"

namespace {

TEST(Regex, GroupsThatTookNoPartAreEmpty) {
  regex::Pattern p(R"((a)|(b))");
  auto m = p.search("xb");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 1u);
  EXPECT_FALSE(m->took_part(1));
  EXPECT_TRUE(m->took_part(2));
  EXPECT_EQ(m->group("xb", 1), "");
  EXPECT_EQ(m->group("xb", 2), "b");
  EXPECT_FALSE(m->took_part(7));
}

TEST(Regex, UnicodeClassesAndCharacterSteps) {
  regex::Pattern word(R"(\bİstanbul\b)");
  EXPECT_TRUE(word.search("to İstanbul."));
  EXPECT_FALSE(word.search("İstanbullu"));
  // An empty match moves on by a whole character, never into one.
  regex::Pattern empty("x*");
  EXPECT_EQ(empty.all("ç").size(), 2u);
  EXPECT_EQ(empty.replace_all("çx", "-"), "-ç--");
}

TEST(Regex, SplitReplaceAndBadText) {
  regex::Pattern gap(R"(\s+)");
  EXPECT_EQ(gap.split("a  b\u00A0c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(gap.split(""), (std::vector<std::string>{""}));
  regex::Pattern link(R"(\[([^\]]+)\]\(([^)]+)\)|(zz))");
  EXPECT_EQ(link.replace_all("see [here](x) and [there](y)", "$1$3"), "see here and there");
  const std::string bad = "a \xFF b";
  EXPECT_FALSE(gap.search(bad));
  EXPECT_EQ(gap.replace_all(bad, ""), bad);
  EXPECT_THROW(regex::Pattern("(unclosed"), std::logic_error);
}

}  // namespace
