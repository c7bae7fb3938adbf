#include "os/ui_automation/sim/sim_ui_automation.h"

namespace murmurscope::os::ui_automation {
namespace {

class SimSession final : public AutomationSession {
 public:
  explicit SimSession(std::shared_ptr<SimUiAutomation::State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->open_sessions;
  }
  ~SimSession() override {
    std::lock_guard lock(state_->mutex);
    --state_->open_sessions;
  }

  std::expected<std::vector<std::optional<EditControl>>, EditSearchError> edit_controls(
      const processes::TopLevelWindow& window) override {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->failures.find(window.handle); it != state_->failures.end())
      return std::unexpected(it->second);
    auto it = state_->edits.find(window.handle);
    if (it == state_->edits.end()) return std::vector<std::optional<EditControl>>{};
    return it->second;
  }

  std::vector<processes::Pid> program_pids() override {
    std::lock_guard lock(state_->mutex);
    std::vector<processes::Pid> pids;
    for (const auto& [pid, windows] : state_->programs) pids.push_back(pid);
    return pids;
  }

  std::vector<processes::TopLevelWindow> windows_of(processes::Pid pid) override {
    std::lock_guard lock(state_->mutex);
    auto it = state_->programs.find(pid);
    if (it == state_->programs.end()) return {};
    return it->second;
  }

 private:
  std::shared_ptr<SimUiAutomation::State> state_;
};

}  // namespace

void SimUiAutomation::set_edits(std::uint64_t window,
                                std::vector<std::optional<EditControl>> edits) {
  std::lock_guard lock(state_->mutex);
  state_->edits[window] = std::move(edits);
}

void SimUiAutomation::fail_window(std::uint64_t window, EditSearchError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[window] = std::move(error);
}

void SimUiAutomation::fail_open(std::optional<OpenError> error) {
  std::lock_guard lock(state_->mutex);
  state_->open_failure = std::move(error);
}

void SimUiAutomation::set_program_windows(processes::Pid pid,
                                          std::vector<processes::TopLevelWindow> windows) {
  std::lock_guard lock(state_->mutex);
  state_->programs[pid] = std::move(windows);
}

int SimUiAutomation::open_sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_sessions;
}

std::expected<std::unique_ptr<AutomationSession>, OpenError> SimUiAutomation::open() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->open_failure) return std::unexpected(*state_->open_failure);
  }
  return std::make_unique<SimSession>(state_);
}

}  // namespace murmurscope::os::ui_automation
