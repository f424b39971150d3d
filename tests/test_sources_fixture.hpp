// Shared set-up of the web sources' tests: the fake public sources on
// 127.0.0.1 stand in for every host, and the shared tables start empty.
#pragma once

#include <string>

#include "fakes/web_sources.hpp"
#include "prices/sources.hpp"
#include "test_providers_fixture.hpp"

namespace sources_test {

class Sources : public providers_test::Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    providers::detail::set_web_base(web_.base());
    providers::MYNET_INFO.take();
    providers::US_ETFS.take();
  }
  void TearDown() override {
    providers::detail::set_web_base(testutil::NO_WEB);
    providers::MYNET_INFO.take();
    providers::US_ETFS.take();
    Net::TearDown();
  }
  // The message of what `fn` raises; "" when it raises nothing.
  template <class F>
  std::string error_of(F fn) {
    try {
      fn();
    } catch (const providers::ProviderError& e) {
      return e.what();
    }
    return "";
  }
  fakes::WebSources web_;
};

}  // namespace sources_test
