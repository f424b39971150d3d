#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <limits>

#include "core/checks.hpp"
#include "text/numfmt.hpp"
#include "testutil.hpp"

using checks::json;
using checks::Refusal;
using namespace std::chrono;

namespace {

// The refusal's message, or "(no refusal)".
template <class F>
std::string refusal_of(F&& f) {
  try {
    f();
  } catch (const Refusal& r) {
    return r.what();
  }
  return "(no refusal)";
}

class Checks : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    numfmt::use("en");
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    numfmt::use("tr");
    DataTest::TearDown();
  }
};

// ---- Numbers -------------------------------------------------------------

TEST(ParseNumber, ReadsEitherSeparatorStyleInBothFormats) {
  struct Case { const char* typed; const char* en; const char* tr; };
  for (const Case& c : std::initializer_list<Case>{
           {"1.234,5", "1234.5", "1234.5"},
           {"1,234.5", "1234.5", "1234.5"},
           {"1.234.567", "1234567", "1234567"},
           {"1,234", "1234", "1.234"},
           {"1.234", "1.234", "1234"},
           {"12,5", "12.5", "12.5"},
           {"0,125", "0.125", "0.125"},
           {"1234,5", "1234.5", "1234.5"},
           {"-1,234", "-1234", "-1.234"},
           {"  1 234,50  ", "1234.50", "1234.50"},
           {"1\xC2\xA0" "234,50", "1234.50", "1234.50"},
           {"1e5", "1e5", "1e5"},
           // The thousands shape is strict: a sign or a fourth leading digit makes it a decimal point.
           {"+1,234", "+1.234", "+1.234"},
           {"1234,567", "1234.567", "1234.567"},
           {"0.125", "0.125", "0.125"},
           {"12.345.678,9", "12345678.9", "12345678.9"},
       }) {
    numfmt::use("en");
    EXPECT_EQ(checks::parse_number(c.typed), c.en) << c.typed << " (en)";
    numfmt::use("tr");
    EXPECT_EQ(checks::parse_number(c.typed), c.tr) << c.typed << " (tr)";
  }
  numfmt::use("tr");
}

TEST(ParseNumber, LeavesOtherValuesAlone) {
  for (const json& v : {json(12.5), json(7), json(nullptr), json(true), json::array()})
    EXPECT_EQ(checks::parse_number(v), v) << v.dump();
}

TEST(Finite, ReadsOrdinaryNumbers) {
  struct Case { json x; double want; };
  for (const Case& c : std::initializer_list<Case>{
           {" 12.5 ", 12.5}, {"+3", 3}, {"-.5", -0.5}, {"5.", 5}, {"1e5", 1e5}, {"2E-3", 2e-3},
           {7, 7}, {-2.25, -2.25}, {"\xC2\xA0" "12\xE2\x80\x83", 12}, {"1e-400", 0},
           {"1e15", 1e15}, {-1e15, -1e15}}) {
    EXPECT_EQ(checks::finite(c.x), c.want) << c.x.dump();
  }
}

TEST(Finite, RefusesWithTheSentenceForEachKindOfInput) {
  struct Case { json x; const char* want; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::initializer_list<Case>{
           {true, "Enter the number"},
           {false, "Enter the number"},
           {nullptr, "Enter the number"},
           {"", "Enter the number"},
           {"1,5", "Enter the number as a number"},
           {"   ", "Enter the number as a number"},
           {"abc", "Enter the number as a number"},
           {"0x10", "Enter the number as a number"},
           {"1_000", "Enter the number as a number"},
           {"1e", "Enter the number as a number"},
           {".", "Enter the number as a number"},
           {"--1", "Enter the number as a number"},
           {json::array({1}), "Enter the number as a number"},
           {json::object(), "Enter the number as a number"},
           {" nan ", "The number must be an ordinary number, not nan"},
           {"Infinity", "The number must be an ordinary number, not Infinity"},
           {"\t-inf  ", "The number must be an ordinary number, not -inf"},
           {"1e999", "The number must be an ordinary number, not 1e999"},
           {nan, "The number must be an ordinary number, not nan"},
       }) {
    EXPECT_EQ(refusal_of([&] { checks::finite(c.x); }), c.want) << c.x.dump();
  }
  EXPECT_EQ(refusal_of([] { checks::finite("x", "the amount"); }), "Enter the amount as a number");
}

TEST(Finite, RefusesWhatNoHoldingReaches) {
  for (const json& x : {json(1.0000001e15), json(-2e15), json("1e200"), json(1.7e308)}) {
    std::string why = refusal_of([&] { checks::finite(x, "the quantity"); });
    EXPECT_EQ(why.rfind("The quantity is larger than Vorn can count: at most 1", 0), 0u) << x.dump() << " " << why;
  }
}

TEST(Finite, RefusalAnswersInvalid) {
  try {
    checks::finite("x");
    FAIL();
  } catch (const Refusal& r) {
    EXPECT_EQ(r.status(), 400);
    EXPECT_EQ(r.code(), "invalid");
  }
}

TEST_F(Checks, NumberReadsTypedTextAndEmptyValues) {
  EXPECT_EQ(checks::number("1,5", "the amount"), 1.5);
  EXPECT_EQ(checks::number("1,234.5", "the amount"), 1234.5);
  EXPECT_EQ(checks::number(json(nullptr), "the amount", std::nullopt, std::nullopt, true), std::nullopt);
  EXPECT_EQ(checks::number("", "the amount", std::nullopt, std::nullopt, true), std::nullopt);
  EXPECT_EQ(refusal_of([] { checks::number("", "the amount"); }), "Enter the amount");
  // Blanks are not empty at first; they become empty inside the reading.
  EXPECT_EQ(refusal_of([] { checks::number("   ", "the amount", std::nullopt, std::nullopt, true); }),
            "Enter the amount");
  EXPECT_EQ(refusal_of([] { checks::number("1,2,3x", "the amount"); }), "Enter the amount as a number");
}

TEST_F(Checks, NumberLimitsAreInclusiveAndNamedInTheFormat) {
  EXPECT_EQ(checks::number(0.01, "the amount", 0.01, 1e11), 0.01);
  EXPECT_EQ(checks::number("100,000,000,000", "the amount", 0.01, 1e11), 1e11);
  EXPECT_EQ(checks::number(1, "the rate", 0, 1, false, true), 1);
  struct Case { json v; const char* fmt; double lo, hi; bool pct; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {0, "en", 0.01, 1e11, false, "The amount must be between 0.01 and 100,000,000,000"},
           {"200000000000", "en", 0.01, 1e11, false, "The amount must be between 0.01 and 100,000,000,000"},
           {0, "tr", 0.01, 1e11, false, "The amount must be between 0,01 and 100.000.000.000"},
           {1.5, "en", 0, 1, true, "The amount must be between 0% and 100%"},
           {-0.01, "en", 0, 0.075, true, "The amount must be between 0% and 7.5%"},
       }) {
    numfmt::use(c.fmt);
    EXPECT_EQ(refusal_of([&] { checks::number(c.v, "the amount", c.lo, c.hi, false, c.pct); }), c.want)
        << c.v.dump();
  }
}

TEST(NoConstants, AlwaysRefusesNamingTheWord) {
  for (const char* w : {"NaN", "Infinity", "-Infinity"})
    EXPECT_EQ(refusal_of([&] { checks::no_constants(w); }), std::string(w) + " is not a number Vorn accepts");
}

TEST(Shaped, RefusesBodiesOfTheWrongShape) {
  struct Case { const char* body; bool ok; };
  for (const Case& c : std::initializer_list<Case>{
           {"[]", false},
           {"\"text\"", false},
           {"null", false},
           {"{}", true},
           {R"({"rows": [1, 2]})", false},
           {R"({"rows": []})", true},
           {R"({"rows": [{}, []]})", true},
           {R"({"rows": [{}, null]})", false},
           {R"({"rows": {}})", false},
           {R"({"rows": ""})", true},
           {R"({"rows": null})", true},
           {R"({"plan": ""})", true},
           {R"({"plan": {"a": 1}})", true},
           {R"({"plan": []})", false},
           {R"({"plan": 3})", false},
           {R"({"plan": {}, "rows": [[1]], "other": 5})", true},
       }) {
    json b = json::parse(c.body);
    std::string got = refusal_of([&] { checks::shaped(b, {"plan"}, {"rows"}); });
    EXPECT_EQ(got, c.ok ? "(no refusal)" : "Vorn could not read this request") << c.body;
  }
}

// ---- Days ----------------------------------------------------------------

TEST(Day, ReadsTheIsoFormsAndCutsStamps) {
  struct Case { json s; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {"2024-01-05", "2024-01-05"},
           {"2024-01-05T10:00:00", "2024-01-05"},
           {"2024-01-05 23:59:59.5", "2024-01-05"},
           {"20240105", "2024-01-05"},
           {20240105, "2024-01-05"},
           {"2024-W01-1", "2024-01-01"},
           {"2024W017", "2024-01-07"},
           {"2024-W01", "2024-01-01"},
           {"2020-W53-7", "2021-01-03"},
           {"2019-W01-1", "2018-12-31"},
           {"2024-02-29", "2024-02-29"},
       }) {
    EXPECT_EQ(checks::iso(checks::day(c.s)), c.want) << c.s.dump();
  }
  EXPECT_EQ(checks::day(2024y / January / 5), 2024y / January / 5);
}

TEST(Day, RefusesTextThatIsNoDate) {
  for (const char* s : {"2024-13-01", "2025-02-30", "2023-02-29", "05/01/2024", "2024-1-5", "2024-01",
                        "2023-W53-1", "2024-W00-1", "2024-W01-8", "0000-01-01", "", "yesterday",
                        "2024-01-0x", "2024-01/05"}) {
    EXPECT_THROW(checks::day(s), Refusal) << s;
  }
  EXPECT_THROW(checks::day(json(nullptr)), Refusal);
}

TEST(AddMonths, ClampsToTheLastDayOfTheMonth) {
  struct Case { const char* day; int months; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {"2024-01-31", 1, "2024-02-29"}, {"2023-01-31", 1, "2023-02-28"},
           {"2024-05-31", -1, "2024-04-30"}, {"2024-03-31", -1, "2024-02-29"},
           {"2024-01-15", -1, "2023-12-15"}, {"2024-01-15", -13, "2022-12-15"},
           {"2024-02-29", 12, "2025-02-28"}, {"2024-12-15", 1, "2025-01-15"},
           {"2024-01-05T08:00:00", 0, "2024-01-05"}, {"2024-06-30", -120, "2014-06-30"}}) {
    EXPECT_EQ(checks::add_months(c.day, c.months), c.want) << c.day << " + " << c.months;
  }
  EXPECT_EQ(checks::add_months(2024y / January / 31, 1), 2024y / February / 29);
}

TEST(AddMonths, RefusesYearsOutsideTheCalendar) {
  EXPECT_THROW(checks::add_months("9999-12-01", 1), Refusal);
  EXPECT_THROW(checks::add_months("0001-01-31", -1), Refusal);
  EXPECT_THROW(checks::add_months("not a day", 1), Refusal);
  EXPECT_EQ(checks::add_months("9999-11-30", 1), "9999-12-30");
}

TEST(IsoDate, GivesYearMonthDayOrTheSentence) {
  struct Case { json s; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {"20240105", "2024-01-05"},
           {20240105, "2024-01-05"},
           {"2024-01-05T23:59", "2024-01-05"},
           {"2024-W01-1", "2024-01-01"},
           {"05/01/2024", "Enter the date as year-month-day"},
           {nullptr, "Enter the date as year-month-day"},
           {"2024-13-01", "Enter the date as year-month-day"},
           {"2025-02-30", "Enter the date as year-month-day"},
           {"", "Enter the date as year-month-day"},
       }) {
    std::string got;
    try {
      got = checks::iso_date(c.s);
    } catch (const Refusal& r) {
      got = r.what();
    }
    EXPECT_EQ(got, c.want) << c.s.dump();
  }
  EXPECT_EQ(refusal_of([] { checks::iso_date("x", "the purchase date"); }),
            "Enter the purchase date as year-month-day");
}

TEST_F(Checks, PastDateTakesTodayAndRefusesTomorrow) {
  checks::detail::set_today(2026y / July / 19);
  EXPECT_EQ(checks::past_date("2026-07-19"), "2026-07-19");
  EXPECT_EQ(checks::past_date("20200101"), "2020-01-01");
  EXPECT_EQ(refusal_of([] { checks::past_date("2026-07-20"); }),
            "20 Jul 2026 is in the future. The ledger holds what has already happened; add this entry "
            "on or after that day");
  EXPECT_EQ(refusal_of([] { checks::past_date("2026-02-30"); }), "Enter the date as year-month-day");
}

TEST_F(Checks, SampleMarkerFixesTodayOnEveryCall) {
  checks::detail::set_today(2030y / January / 1);
  EXPECT_EQ(checks::today(), 2030y / January / 1);
  std::filesystem::create_directories(db::DATA);
  std::ofstream(db::DATA / "sample.on").close();
  EXPECT_EQ(checks::today(), 2026y / November / 1);
  EXPECT_EQ(checks::past_date("2026-11-01"), "2026-11-01");
  EXPECT_EQ(refusal_of([] { checks::past_date("2026-11-02"); }),
            "2 Nov 2026 is in the future. The ledger holds what has already happened; add this entry "
            "on or after that day");
  std::filesystem::remove(db::DATA / "sample.on");
  EXPECT_EQ(checks::today(), 2030y / January / 1);
  EXPECT_EQ(checks::past_date("2026-11-02"), "2026-11-02");
}

TEST_F(Checks, StampIsLocalTimeToTheSecondOnTheFixedDay) {
  checks::detail::set_today(2024y / February / 29);
  std::string s = checks::stamp();
  ASSERT_EQ(s.size(), 19u) << s;
  EXPECT_EQ(s.substr(0, 11), "2024-02-29T");
  for (size_t i : {11u, 12u, 14u, 15u, 17u, 18u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[i]))) << s;
  EXPECT_EQ(s[13], ':');
  EXPECT_EQ(s[16], ':');
}

}  // namespace
