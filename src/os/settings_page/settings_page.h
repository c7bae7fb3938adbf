// Sends the user to the system's settings where the microphone is granted (on Windows, the
// privacy page; on Linux, the desktop's sound settings). Backends: `linux`. Any thread; a call
// starts the settings program and does not wait for it.
#pragma once

#include <expected>
#include <string>

namespace murmurscope::os::settings_page {

class SettingsPage {
 public:
  virtual ~SettingsPage() = default;
  // A text the user can act on when no settings could be opened.
  virtual std::expected<void, std::string> open_microphone_settings() = 0;
};

}  // namespace murmurscope::os::settings_page
