// What a restarting process gives its new process besides its arguments: environment entries
// ("NAME=value") and descriptors that stay open across the start (they keep their numbers).
#pragma once

#include <string>
#include <vector>

namespace murmurscope::shell {

struct ProcessHandover {
  std::vector<std::string> environment;
  std::vector<int> descriptors;
};

}  // namespace murmurscope::shell
