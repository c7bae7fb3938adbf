/*
 * Reports the line as a fatal stop before calling process_exit, which may not return.
 */
#include "lib/context_thread.h"

#include "base/fatal_stop.h"

namespace murmurscope::lib {

void context_fatal(const std::string& line, const std::function<void(int)>& process_exit) {
  base::report_fatal_stop(line);
  process_exit(kContextFailureExitCode);
}

}  // namespace murmurscope::lib
