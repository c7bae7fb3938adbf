#include "os/ui_automation/linux/null_ui_automation.h"

namespace murmurscope::os::ui_automation {
namespace {

class NullSession final : public AutomationSession {
 public:
  std::expected<std::vector<std::optional<EditControl>>, EditSearchError> edit_controls(
      const processes::TopLevelWindow&) override {
    return std::vector<std::optional<EditControl>>{};
  }
};

}  // namespace

std::expected<std::unique_ptr<AutomationSession>, OpenError> NullUiAutomation::open() {
  return std::make_unique<NullSession>();
}

}  // namespace murmurscope::os::ui_automation
