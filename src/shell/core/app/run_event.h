// The events of the application's run, as the run-event handler sees them on the main thread.
#pragma once

#include <optional>
#include <variant>

namespace murmurscope::shell {

// An exit request with this code is a restart request.
inline constexpr int kRestartExitCode = 2147483647;

namespace run_event {

// The event loop runs and the set-up hook has finished.
struct Ready {};

// Something asked the loop to end: request_exit(), request_restart(), or the last window went
// away (no code). Unless prevented, the shell closes the windows, reports Exit and ends the
// process with the code (0 when none is given).
class ExitRequested {
 public:
  explicit ExitRequested(std::optional<int> code) : code_(code) {}
  std::optional<int> code() const { return code_; }
  bool is_restart() const { return code_ == kRestartExitCode; }
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> code_;
  bool prevented_ = false;
};

// The last event: windows are closed and the process ends with `code` right after.
struct Exit {
  int code = 0;
};

}  // namespace run_event

using RunEvent = std::variant<run_event::Ready, run_event::ExitRequested, run_event::Exit>;

}  // namespace murmurscope::shell
