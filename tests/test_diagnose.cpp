// `vorn --diagnose` run as a person runs it, against the fake public sources:
// one row per check, each OK, and the exit status.
#include <gtest/gtest.h>

#include <sstream>

#include "fakes/web_sources.hpp"
#include "prices/diagnose.hpp"
#include "prices/sources.hpp"
#include "program.hpp"
#include "testutil.hpp"

namespace {

TEST(Diagnose, EveryDirectSourceAnswersTheFakeOneRowEach) {
  fakes::WebSources web;
  testutil::TempDir tmp;
  program::Child child({"vorn", "--diagnose"},
                       {{"VORN_DATA", (tmp.path() / "data").string()}, {"VORN_WEB_SOURCES", web.base()}},
                       tmp.path() / "stderr.txt");
  child.close_in();
  std::string out = child.rest();
  auto status = child.wait();
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), diagnose::direct_checks().size()) << out << child.err();
  for (const auto& r : rows) EXPECT_NE(r.find(" | OK "), std::string::npos) << r;
  EXPECT_EQ(rows[0].substr(0, 27), "tcmb | USD/EUR day rates | ");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(web.count("www.tcmb.gov.tr"), 1u);
}

TEST(Diagnose, AFailingSourceIsOneFailedRowWithItsKind) {
  fakes::WebSources web;
  providers::detail::set_web_base(web.base());
  web.set("www.tcmb.gov.tr", fakes::Reply(404, {}, ""));
  std::ostringstream out;
  auto got = diagnose::run({diagnose::direct_checks()[0], diagnose::direct_checks()[4]}, out);
  providers::detail::set_web_base(testutil::NO_WEB);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].detail, "ProviderError: tcmb: HTTPError");
  EXPECT_TRUE(got[1].ok);
  EXPECT_NE(out.str().find("tcmb | USD/EUR day rates | FAIL ProviderError: tcmb: HTTPError | "), std::string::npos);
}

}  // namespace
