// Typed numbers, days, month words and the entry vocabulary.
#include <gtest/gtest.h>

#include "entry/entry.hpp"
#include "text/numfmt.hpp"

namespace {

using entry::detail::day;

// Restores the thread's number format.
struct Format {
  explicit Format(const char* f) { numfmt::use(f); }
  ~Format() { numfmt::use("tr"); }
};

struct NumCase {
  const char* typed;
  std::optional<double> want;
};

void expect_numbers(const std::vector<NumCase>& cases, const char* fmt) {
  Format f(fmt);
  for (const auto& c : cases) {
    auto got = entry::read_number(c.typed);
    if (!c.want) {
      EXPECT_FALSE(got) << fmt << " " << c.typed << " gave " << got.value_or(0);
    } else {
      ASSERT_TRUE(got) << fmt << " " << c.typed;
      EXPECT_DOUBLE_EQ(*got, *c.want) << fmt << " " << c.typed;
    }
  }
}

TEST(ReadNumber, TurkishFormat) {
  expect_numbers({{"285,5", 285.5},
                  {"1.234,56", 1234.56},
                  {"1,234.56", 1234.56},
                  {"0,125", 0.125},
                  {"5.000", 5000},
                  {"1,234", 1.234},
                  {"12k", 12000},
                  {"12K", 12000},
                  {"1,5k", 1500},
                  {"k", std::nullopt},
                  {"12kk", std::nullopt},
                  {"₺1.250", 1250},
                  {"$12.50", 12.5},
                  {"12€", 12},
                  {"12tl", std::nullopt},
                  {"12usd", std::nullopt},
                  {"1.2.3", 123},
                  {"-5", -5},
                  {"5-", std::nullopt},
                  {"-", std::nullopt},
                  {"--5", std::nullopt},
                  {".5", 0.5},
                  {"5", 5},
                  {"  7  ", 7},
                  {"1e5", std::nullopt},
                  {"10x", std::nullopt},
                  {"", std::nullopt}},
                 "tr");
}

TEST(ReadNumber, EnglishFormat) {
  expect_numbers({{"285,5", 285.5},
                  {"1.234,56", 1234.56},
                  {"1,234.56", 1234.56},
                  {"0,125", 0.125},
                  {"5.000", 5},
                  {"1,234", 1234},
                  {"12k", 12000},
                  {"1.5k", 1500},
                  {"$1,250", 1250},
                  {"1,2,3", 123},
                  {"-1,234", -1234}},
                 "en");
}

TEST(MonthWord, NeedsThreeLettersAndOneMonth) {
  struct Case {
    const char* w;
    int want;
  };
  for (const Case& c : std::vector<Case>{{"ma", 0},
                                         {"mar", 3},
                                         {"mart", 3},
                                         {"march", 3},
                                         {"marchx", 0},
                                         {"sept", 9},
                                         {"eki", 10},
                                         {"ekim", 10},
                                         {"may", 5},
                                         {"mayis", 5},
                                         {"jun", 6},
                                         {"oca", 1},
                                         {"aralik", 12},
                                         {"xyz", 0},
                                         {"", 0}})
    EXPECT_EQ(entry::detail::month(c.w), c.want) << c.w;
}

struct DayCase {
  const char* typed;
  std::optional<std::string> want;
};

void expect_days(const char* today, const std::vector<DayCase>& cases) {
  for (const auto& c : cases) {
    auto got = day(c.typed, checks::day(today));
    EXPECT_EQ(got, c.want) << c.typed << " with today " << today;
  }
}

TEST(TypedDay, EnglishForms) {
  expect_days("2026-10-20", {{"today", "2026-10-20"},
                             {"yesterday", "2026-10-19"},
                             {"YESTERDAY", "2026-10-19"},
                             {"2026-10-14", "2026-10-14"},
                             {"2026.10.14", "2026-10-14"},
                             {"2026/10/14", "2026-10-14"},
                             {"20261014", "2026-10-14"},
                             {"14.10.2026", "2026-10-14"},
                             {"14-10-2026", "2026-10-14"},
                             {"14/10/26", "2026-10-14"},
                             {"2026Oct14", "2026-10-14"},
                             {"14-Oct-2026", "2026-10-14"},
                             {"14oct", "2026-10-14"},
                             {"14/10", "2026-10-14"},
                             {"25/10", "2025-10-25"},
                             {"20122025", "2025-12-20"},
                             {"25.10.2026", std::nullopt},
                             {"14.10", std::nullopt},
                             {"14-10", std::nullopt},
                             {"10/2026", std::nullopt},
                             {"Oct14", std::nullopt},
                             {"14/10/99", std::nullopt},
                             {"14.10.1899", std::nullopt},
                             {"14.10.026", std::nullopt},
                             {"31.04.2026", std::nullopt},
                             {"1.2.3.4", std::nullopt},
                             {"14", std::nullopt},
                             {"14-ma-2026", std::nullopt},
                             {"14-Oct-Nov", std::nullopt},
                             {"1/2", "2026-02-01"}});
}

TEST(TypedDay, TurkishForms) {
  expect_days("2026-10-20", {{"Bugün", "2026-10-20"},
                             {"bugun", "2026-10-20"},
                             {"DÜN", "2026-10-19"},
                             {"dün", "2026-10-19"},
                             {"14Ekim", "2026-10-14"},
                             {"14 ekim", std::nullopt},
                             {"2026-Eki-14", "2026-10-14"},
                             {"14.Şubat.2026", "2026-02-14"},
                             {"3Mart", "2026-03-03"},
                             {"25ekim", "2025-10-25"},
                             {"25.10.2026", std::nullopt}});
}

TEST(TypedDay, TwentyNinthOfFebruaryWithoutAYear) {
  expect_days("2027-03-01", {{"29/02", std::nullopt}});
  expect_days("2028-01-10", {{"29/02", std::nullopt}});
  expect_days("2028-03-01", {{"29/02", "2028-02-29"}});
}

TEST(Vocabulary, FoldAndVerbs) {
  EXPECT_EQ(entry::detail::fold(""), "");
  EXPECT_EQ(entry::detail::fold("Dün"), "dun");
  EXPECT_EQ(entry::detail::fold("BUGÜN"), "bugun");
  EXPECT_EQ(entry::detail::fold("₺"), "₺");
  EXPECT_EQ(entry::detail::fold("Gram Altın"), "gram altin");
  EXPECT_EQ(entry::detail::fold("İŞ"), "is");
  const auto& v = entry::verb_of();
  EXPECT_EQ(v.size(), 44u);
  EXPECT_EQ(v.at("fx"), "Exchange");
  EXPECT_EQ(v.at("eft"), "Transfer");
  EXPECT_EQ(v.at("odul"), "Reward");
  EXPECT_EQ(v.at("cekim"), "Withdrawal");
  EXPECT_EQ(v.at("kar"), "Dividend");
  EXPECT_EQ(v.at("payi"), "Dividend");
  for (const auto& [w, type] : v) EXPECT_EQ(entry::detail::fold(w), w);
  for (const auto& names : entry::MONTH_NAMES)
    for (auto n : names) EXPECT_EQ(entry::detail::fold(n), n);
  for (auto g : entry::GOLD_WORDS) EXPECT_EQ(entry::detail::fold(g), g);
}

}  // namespace
