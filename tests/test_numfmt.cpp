#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <thread>

#include "core/db.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "testutil.hpp"

namespace {

using json = i18n::json;
namespace fs = std::filesystem;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Runs `fn` on a fresh thread in number format `fmt` ("" leaves it unset)
// and language `lang`, so that nothing stays behind on the test's thread.
template <class F>
void in_format(const std::string& fmt, const std::string& lang, F fn) {
  std::thread t([&] {
    if (!fmt.empty()) numfmt::use(fmt);
    i18n::use(lang);
    fn();
  });
  t.join();
}

// Catalogs of the test's own: "xb" puts the percent sign before the number,
// "tr" has Turkish month names, "de" a broken month list.
class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path dir = tmp_.path() / "locales";
    fs::create_directories(dir);
    auto write = [&](const char* code, const json& doc) { std::ofstream(dir / (std::string(code) + ".json")) << doc.dump(); };
    write("xb", {{"meta", {{"name", "Before"}, {"percent", "before"}}}});
    write("tr", {{"meta",
                  {{"name", "Türkçe"},
                   {"months", {"Oca", "Şub", "Mar", "Nis", "May", "Haz", "Tem", "Ağu", "Eyl", "Eki", "Kas", "Ara"}}}}});
    write("de", {{"meta", {{"name", "Deutsch"}, {"percent", "after"}, {"months", json::array({"a", "b"})}}}});
    i18n::detail::set_root(dir);
  }
  void TearDown() override { i18n::detail::set_root({}); }
  testutil::TempDir tmp_;
};

TEST(Rounding, HalfwayCasesGoToTheEvenDigitOfTheExactValue) {
  struct Case {
    double x;
    int places;
    double want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {2.675, 2, 2.67},  // its binary value lies below the half
           {0.125, 2, 0.12},
           {0.375, 2, 0.38},
           {2.5, 0, 2},
           {3.5, 0, 4},
           {-2.5, 0, -2},
           {-0.125, 2, -0.12},
           {0.5, 0, 0},
           {1.5, 0, 2},
           {1.25, 1, 1.2},
           {1.35, 1, 1.4},  // above the half in binary
           {1.005, 2, 1.0},
           {0.045, 2, 0.04},
           {123.456789012345, 8, 123.45678901},
           {0.000000015, 8, 0.00000001},  // below the half in binary
           {1e21, 2, 1e21},
           {1234567.891, 0, 1234568},
           {-1e-9, 8, -0.0},
       }) {
    EXPECT_EQ(numfmt::round_half_even(c.x, c.places), c.want) << c.x << " to " << c.places;
  }
  EXPECT_TRUE(std::signbit(numfmt::round_half_even(-0.001, 2)));
  EXPECT_TRUE(std::isnan(numfmt::round_half_even(NaN, 2)));
  EXPECT_EQ(numfmt::round_half_even(-Inf, 2), -Inf);
  EXPECT_EQ(numfmt::fixed(-0.0, 2), "-0.00");
  EXPECT_EQ(numfmt::fixed(1e21, 0), "1000000000000000000000");
  EXPECT_EQ(numfmt::fixed(0.1, 20), "0.10000000000000000555");
  // The largest double written whole, and places past the usual few.
  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ(numfmt::fixed(big, 0).size(), 309u);
  EXPECT_EQ(numfmt::fixed(-big, 45).size(), 1u + 309u + 1u + 45u);
  EXPECT_EQ(numfmt::round_half_even(-big, 45), -big);
  EXPECT_EQ(numfmt::fixed(0.1, 60), "0.100000000000000005551115123125782702118158340454101562500000");
  EXPECT_EQ(numfmt::round_half_even(0.1, 60), 0.1);
  EXPECT_EQ(numfmt::fixed(2.5, -3), "2");
}

TEST(Shortest, ReadsBackAndFollowsTheExponentRule) {
  struct Case {
    double x;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{2.5, "2.5"},
                                                    {3.0, "3.0"},
                                                    {-0.0, "-0.0"},
                                                    {0.1, "0.1"},
                                                    {0.0001, "0.0001"},
                                                    {0.00001, "1e-05"},
                                                    {1.5e-7, "1.5e-07"},
                                                    {1e15, "1000000000000000.0"},
                                                    {1e16, "1e+16"},
                                                    {1.2345e100, "1.2345e+100"},
                                                    {NaN, "nan"},
                                                    {-Inf, "-inf"}}) {
    EXPECT_EQ(numfmt::shortest(c.x), c.want) << c.x;
  }
}

TEST_F(Formats, WorkedExamples) {
  struct Case {
    std::function<std::string()> call;
    const char* name;
    const char* tr;
    const char* en;
    const char* tr_before;
    const char* en_before;
  };
  // clang-format off
  std::vector<Case> cases = {
      {[] { return numfmt::n(12345.678); }, "n(12345.678)", "12.345,68", "12,345.68", "12.345,68", "12,345.68"},
      {[] { return numfmt::n(-1234.5); }, "n(-1234.5)", "-1.234,50", "-1,234.50", "-1.234,50", "-1,234.50"},
      {[] { return numfmt::n(0.125); }, "n(0.125)", "0,12", "0.12", "0,12", "0.12"},
      {[] { return numfmt::n(1234567.891, 0); }, "n(1234567.891, 0)", "1.234.568", "1,234,568", "1.234.568", "1,234,568"},
      {[] { return numfmt::n(-0.001); }, "n(-0.001)", "-0,00", "-0.00", "-0,00", "-0.00"},
      {[] { return numfmt::q(1707); }, "q(1707)", "1.707", "1,707", "1.707", "1,707"},
      {[] { return numfmt::q(12.5); }, "q(12.5)", "12,5", "12.5", "12,5", "12.5"},
      {[] { return numfmt::q(0.1234567); }, "q(0.1234567)", "0,123457", "0.123457", "0,123457", "0.123457"},
      {[] { return numfmt::q(1234567.5); }, "q(1234567.5)", "1.234.567,5", "1,234,567.5", "1.234.567,5", "1,234,567.5"},
      {[] { return numfmt::q(-0.0000001); }, "q(-0.0000001)", "0", "0", "0", "0"},
      {[] { return numfmt::g(12.5); }, "g(12.5)", "12,5", "12.5", "12,5", "12.5"},
      {[] { return numfmt::g(1234567); }, "g(1234567)", "1,23457e+06", "1.23457e+06", "1,23457e+06", "1.23457e+06"},
      {[] { return numfmt::p(0.125); }, "p(0.125)", "12,5%", "12.5%", "%12,5", "%12.5"},
      {[] { return numfmt::p(-0.03); }, "p(-0.03)", "−3,0%", "−3.0%", "−%3,0", "−%3.0"},
      {[] { return numfmt::p(12.345); }, "p(12.345)", "1.234,5%", "1,234.5%", "%1.234,5", "%1,234.5"},
      {[] { return numfmt::p(0.05, 0); }, "p(0.05, 0)", "5%", "5%", "%5", "%5"},
      {[] { return numfmt::pn(12.5); }, "pn(12.5)", "12,5%", "12.5%", "%12,5", "%12.5"},
      {[] { return numfmt::pn(-3); }, "pn(-3)", "−3,0%", "−3.0%", "−%3,0", "−%3.0"},
      {[] { return numfmt::pn(1234.56, 2); }, "pn(1234.56, 2)", "1.234,56%", "1,234.56%", "%1.234,56", "%1,234.56"},
  };
  // clang-format on
  for (const Case& c : cases) {
    in_format("tr", "en", [&] { EXPECT_EQ(c.call(), c.tr) << c.name; });
    in_format("en", "en", [&] { EXPECT_EQ(c.call(), c.en) << c.name; });
    in_format("tr", "xb", [&] { EXPECT_EQ(c.call(), c.tr_before) << c.name; });
    in_format("en", "xb", [&] { EXPECT_EQ(c.call(), c.en_before) << c.name; });
  }
}

TEST_F(Formats, SignsZerosLargeNumbersAndSpecialValues) {
  struct Case {
    std::function<std::string()> call;
    const char* name;
    const char* want;  // in "tr", English
  };
  // clang-format off
  std::vector<Case> cases = {
      {[] { return numfmt::n(1234.5); }, "n(1234.5)", "1.234,50"},
      {[] { return numfmt::n(0.375); }, "n(0.375)", "0,38"},
      {[] { return numfmt::n(2.675); }, "n(2.675)", "2,67"},
      {[] { return numfmt::n(2.5, 0); }, "n(2.5, 0)", "2"},
      {[] { return numfmt::n(-0.0); }, "n(-0.0)", "-0,00"},
      {[] { return numfmt::n(1e21); }, "n(1e21)", "1.000.000.000.000.000.000.000,00"},
      {[] { return numfmt::n(-999999.995); }, "n(-999999.995)", "-999.999,99"},
      {[] { return numfmt::n(999.995); }, "n(999.995)", "1.000,00"},
      {[] { return numfmt::n(123, 0); }, "n(123, 0)", "123"},
      {[] { return numfmt::n(NaN); }, "n(nan)", "nan"},
      {[] { return numfmt::n(Inf); }, "n(inf)", "inf"},
      {[] { return numfmt::n(-Inf); }, "n(-inf)", "-inf"},
      {[] { return numfmt::q(10); }, "q(10)", "10"},
      {[] { return numfmt::q(100); }, "q(100)", "100"},
      {[] { return numfmt::q(0.0000004); }, "q(0.0000004)", "0"},
      {[] { return numfmt::q(0.0000015); }, "q(0.0000015)", "0,000002"},
      {[] { return numfmt::q(0.0000025); }, "q(0.0000025)", "0,000003"},  // above the half in binary
      {[] { return numfmt::q(-1234.5); }, "q(-1234.5)", "-1.234,5"},
      {[] { return numfmt::q(NaN); }, "q(nan)", "nan"},
      {[] { return numfmt::g(-0.0); }, "g(-0.0)", "-0"},
      {[] { return numfmt::g(1234.5678); }, "g(1234.5678)", "1234,57"},
      {[] { return numfmt::g(100000); }, "g(100000)", "100000"},
      {[] { return numfmt::g(0.0001); }, "g(0.0001)", "0,0001"},
      {[] { return numfmt::g(0.00001); }, "g(0.00001)", "1e-05"},
      {[] { return numfmt::g(-Inf); }, "g(-inf)", "-inf"},
      {[] { return numfmt::p(-0.0); }, "p(-0.0)", "0,0%"},
      {[] { return numfmt::p(-0.00001); }, "p(-0.00001)", "−0,0%"},
      {[] { return numfmt::p(NaN); }, "p(nan)", "nan%"},
      {[] { return numfmt::p(-Inf); }, "p(-inf)", "−inf%"},
      {[] { return numfmt::p(0.00125, 1); }, "p(0.00125, 1)", "0,1%"},
      {[] { return numfmt::pn(-1e6, 0); }, "pn(-1e6, 0)", "−1.000.000%"},
  };
  // clang-format on
  for (const Case& c : cases)
    in_format("", "en", [&] { EXPECT_EQ(c.call(), c.want) << c.name; });
}

TEST_F(Formats, TheFormatBelongsToTheThread) {
  in_format("", "en", [] {
    EXPECT_TRUE(numfmt::turkish());
    numfmt::use("en");
    EXPECT_FALSE(numfmt::turkish());
    numfmt::use("xx");
    EXPECT_TRUE(numfmt::turkish());
    numfmt::use("EN");
    EXPECT_TRUE(numfmt::turkish());
    numfmt::use("");
    EXPECT_TRUE(numfmt::turkish());
  });
  std::latch en_set(1), read(1);
  std::string other;
  std::thread a([&] {
    numfmt::use("en");
    en_set.count_down();
    read.wait();
    EXPECT_EQ(numfmt::n(1234.5), "1,234.50");
  });
  std::thread b([&] {
    en_set.wait();
    other = numfmt::n(1234.5);
    read.count_down();
  });
  a.join();
  b.join();
  EXPECT_EQ(other, "1.234,50");
}

class FromSetting : public testutil::DataTest {};

TEST_F(FromSetting, ReadsTheSavedFormat) {
  struct Case {
    const char* stored;  // nullptr: no row
    bool null_value;
    bool turkish;
  };
  db::Conn conn = db::connect();
  for (const Case& c : std::initializer_list<Case>{{"\"en\"", false, false},
                                                    {"en", false, false},
                                                    {"\"\"en\"\"", false, false},
                                                    {"\"tr\"", false, true},
                                                    {"\"EN\"", false, true},
                                                    {" \"en\"", false, true},
                                                    {nullptr, true, true},
                                                    {nullptr, false, true}}) {
    conn.execute("DELETE FROM settings WHERE key='number_format'");
    if (c.stored) conn.execute("INSERT INTO settings VALUES('number_format', ?)", {c.stored});
    if (c.null_value) conn.execute("INSERT INTO settings VALUES('number_format', NULL)");
    conn.commit();
    bool got;
    std::thread([&] {
      numfmt::use("en");
      numfmt::from_conn(conn);
      got = numfmt::turkish();
    }).join();
    EXPECT_EQ(got, c.turkish) << (c.stored ? c.stored : c.null_value ? "NULL" : "(none)");
  }
}

TEST_F(Formats, Days) {
  struct Case {
    const char* iso;
    const char* lang;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{"2026-07-20", "en", "20 Jul 2026"},
                                                    {"2026-07-05", "en", "5 Jul 2026"},
                                                    {"2026-07-20", "tr", "20 Tem 2026"},
                                                    {"2026-02-01", "de", "1 Feb 2026"},
                                                    {"2026-07-20T10:11:12", "en", "20 Jul 2026"},
                                                    {"2026-7-5", "en", "2026-7-5"},
                                                    {"20260720", "en", "20260720"},
                                                    {"", "en", ""},
                                                    {"2026-13-01", "en", "2026-13-01"},
                                                    {"abcd-ef-gh and more", "en", "abcd-ef-gh"},
                                                    {"0999-01-02", "en", "2 Jan 999"}}) {
    in_format("en", c.lang, [&] { EXPECT_EQ(numfmt::day(c.iso), c.want) << c.iso << " in " << c.lang; });
  }
  in_format("", "tr", [] {
    using namespace std::chrono;
    EXPECT_EQ(numfmt::day(year_month_day{year{2026}, month{8}, day{3}}), "3 Ağu 2026");
    EXPECT_EQ(numfmt::detail::months().size(), 12u);
  });
  in_format("", "de", [] { EXPECT_EQ(numfmt::detail::months()[0], "Jan"); });
  in_format("", "de", [] { EXPECT_EQ(numfmt::detail::pc("", "3"), "3%"); });
}

}  // namespace
