// The automation backend on the AT-SPI accessibility bus. Each session starts an accessibility
// reader process (atspi_reader.h) and puts its questions to it over a socket: the edit controls of
// a window, found by the window's process and title; the programs on the bus and their windows.
// Every wait of a session ends by one bound for the whole session: a reader that has not
// answered by then is killed, and the session answers every later question at once with a
// failure. Without a bus the session reads nothing and says why. One thread uses a session.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "os/ui_automation/ui_automation.h"

namespace murmurscope::os::ui_automation {

class AtspiUiAutomation final : public UiAutomation {
 public:
  struct Options {
    // The reader's program and its first arguments ("/proc/self/exe", kAtspiReaderFlag).
    std::vector<std::string> reader{};
    // "NAME=value" entries; empty: this process's environment without the variables it set
    // for its own web engine.
    std::vector<std::string> environment{};
    std::chrono::milliseconds call_timeout{1000};
    std::chrono::milliseconds session_bound{5000};
    // How long the reader leaves a program that did not answer alone before it asks again.
    std::chrono::milliseconds hung_retry{30000};
  };

  explicit AtspiUiAutomation(Options options) : options_(std::move(options)) {}

  // Fails (Stage::Create) when the reader cannot be started or does not say within the bound
  // whether a bus runs.
  std::expected<std::unique_ptr<AutomationSession>, OpenError> open() override;

 private:
  Options options_;
};

}  // namespace murmurscope::os::ui_automation
