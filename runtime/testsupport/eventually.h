// Waiting in a test for a state that another thread or process brings about. The state is polled;
// the limit only ends a test that would otherwise hang, it is never a measure of speed.
#pragma once

#include <chrono>
#include <thread>

namespace hq::testing {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace hq::testing
