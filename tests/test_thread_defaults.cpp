// Tests share the main thread, and a test that picks the thread's language or
// number format would otherwise hand it on to whichever test runs next.
#include <gtest/gtest.h>

#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace {

class ThreadDefaults : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    i18n::detail::forget_thread();
    numfmt::use("tr");
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadDefaults);
  return true;
}();

}  // namespace
