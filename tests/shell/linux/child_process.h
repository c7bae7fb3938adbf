// Runs a helper program of these tests with extra environment variables and reads its standard
// output line by line, every wait bounded. Test use only; one thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace murmurscope::shell::linux {}
namespace murmurscope::test_support {
using namespace murmurscope::shell;
using namespace murmurscope::shell::linux;

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of output (without the newline); nothing at the end or after `timeout`.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);
  // The exit code (128 + signal for a signal); nothing when it did not end in time (it is killed).
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<int> exit_code_;
};

}  // namespace murmurscope::test_support
