// The smallest and the largest of the values sampled since it was made (0 and 0 before the
// first): one figure of a thread's periodic statistics. A plain value for one thread.
#pragma once

#include <algorithm>
#include <cstdint>

namespace murmurscope::base {

struct MinMax {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  bool sampled = false;

  void sample(std::uint64_t value) {
    min = sampled ? std::min(min, value) : value;
    max = sampled ? std::max(max, value) : value;
    sampled = true;
  }
};

}  // namespace murmurscope::base
