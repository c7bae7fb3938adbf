// Waiting for a condition that has no event to wait on: a file another process writes, a port
// that closes, a state another thread sets. Always bounded; the poll is short so that a passing
// test stays quick, and the bound is generous so that a loaded machine does not fail it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace murmurscope::test_support {

inline constexpr std::chrono::milliseconds kEventuallyBound{10000};

// True as soon as `done` holds; false when it still does not after `bound`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = kEventuallyBound,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace murmurscope::test_support
