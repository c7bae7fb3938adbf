#include "lib/context_thread.h"

#include <cstdio>

namespace murmurscope::lib {

void context_fatal(const std::string& line, const std::function<void(int)>& process_exit) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  process_exit(kContextFailureExitCode);
}

}  // namespace murmurscope::lib
