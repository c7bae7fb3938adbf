// Reads nothing: every window has no edit controls, so tab detection falls back to the
// browser's own id. For tests of other parts that need a real backend of every other facility.
#pragma once

#include "os/ui_automation/ui_automation.h"

namespace murmurscope::os::ui_automation {

class NullUiAutomation final : public UiAutomation {
 public:
  std::expected<std::unique_ptr<AutomationSession>, OpenError> open() override;
};

}  // namespace murmurscope::os::ui_automation
