// Waiting in tests for a state another thread reaches without a signal of its
// own (such as "is waiting for a result").
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/cache.hpp"

namespace fakes {

// Polls `ready` until it holds (true) or 10 s pass (false).
template <class P>
bool eventually(P ready) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// True when another thread can take the calculation turn within 10 s. The
// probe thread keeps trying after that; the caller joins it through `probe`.
inline bool turn_is_free(std::thread& probe) {
  auto entered = std::make_shared<std::promise<void>>();
  auto fut = entered->get_future();
  probe = std::thread([entered] {
    cache::Turn::Scope s(cache::CALC);
    entered->set_value();
  });
  return fut.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace fakes
