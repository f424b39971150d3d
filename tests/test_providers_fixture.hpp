// Shared set-up of the network-layer tests: a fake price server, a clean
// connection record, waits recorded instead of slept, no thread marks left.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "fakes/price_server.hpp"
#include "prices/providers.hpp"
#include "testutil.hpp"

namespace providers_test {

class Net : public testutil::ConnTest {
 protected:
  void SetUp() override {
    testutil::ConnTest::SetUp();
    reset_record();
    providers::detail::set_sleep([this](double s) {
      std::lock_guard<std::mutex> g(mu_);
      waits_.push_back(s);
    });
  }
  void TearDown() override {
    providers::detail::set_sleep(nullptr);
    providers::background(false);
    providers::server_side(false);
    reset_record();
    providers::TEFAS_NAMES.take();
    providers::REBASED.take();
    providers::EVDS.take();
    testutil::ConnTest::TearDown();
  }
  static void reset_record() {
    providers::update_server([](providers::Server& s) { s = providers::Server{}; });
  }
  // Points the record at the fake price server.
  void use_fake(const std::string& token = "", bool guest = false) {
    providers::update_server([&](providers::Server& s) {
      s.url = ps_.url();
      s.token = token;
      s.guest = guest;
    });
  }
  std::vector<double> waits() {
    std::lock_guard<std::mutex> g(mu_);
    return waits_;
  }

  fakes::PriceServer ps_;
  std::mutex mu_;
  std::vector<double> waits_;
};

}  // namespace providers_test
