// Scriptable automation for tests: edit controls per window handle, failures per window and at
// open, the programs and windows the accessibility service shows, and a count of open sessions.
// Thread-safe.
#pragma once

#include <map>
#include <mutex>

#include "os/ui_automation/ui_automation.h"

namespace murmurscope::os::ui_automation {

class SimUiAutomation final : public UiAutomation {
 public:
  void set_edits(std::uint64_t window, std::vector<std::optional<EditControl>> edits);
  void fail_window(std::uint64_t window, EditSearchError error);
  void fail_open(std::optional<OpenError> error);
  // The process's windows as the accessibility service lists them; the process counts as one
  // with a program on the service.
  void set_program_windows(processes::Pid pid, std::vector<processes::TopLevelWindow> windows);
  int open_sessions() const;

  std::expected<std::unique_ptr<AutomationSession>, OpenError> open() override;

  struct State {
    mutable std::mutex mutex;
    std::map<std::uint64_t, std::vector<std::optional<EditControl>>> edits;
    std::map<std::uint64_t, EditSearchError> failures;
    std::map<processes::Pid, std::vector<processes::TopLevelWindow>> programs;
    std::optional<OpenError> open_failure;
    int open_sessions = 0;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace murmurscope::os::ui_automation
