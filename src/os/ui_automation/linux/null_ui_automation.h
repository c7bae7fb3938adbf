// Linux browsers expose their address fields only with accessibility switched on, so this
// backend opens and finds no edit controls: tab detection falls back to the browser's own id.
#pragma once

#include "os/ui_automation/ui_automation.h"

namespace murmurscope::os::ui_automation {

class NullUiAutomation final : public UiAutomation {
 public:
  std::expected<std::unique_ptr<AutomationSession>, OpenError> open() override;
};

}  // namespace murmurscope::os::ui_automation
