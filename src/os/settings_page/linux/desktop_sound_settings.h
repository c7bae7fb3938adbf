// The desktop's sound settings on Linux: the first installed of a list of settings programs,
// tried in order (GNOME's, KDE's, then other desktops' own settings and a plain mixer), started
// directly without a shell and without the variables set for our own web engine. No Linux
// desktop has a microphone privacy page; the sound settings choose and unmute the microphone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "os/settings_page/settings_page.h"

namespace murmurscope::os::settings_page {

struct SettingsProgram {
  std::string program;            // looked up in the search path
  std::vector<std::string> args;  // its page
};

// In the order tried.
const std::vector<SettingsProgram>& sound_settings_programs();

class DesktopSoundSettings final : public SettingsPage {
 public:
  // `search_path`: the folders programs are looked up in; empty: those of $PATH.
  explicit DesktopSoundSettings(std::vector<std::filesystem::path> search_path = {},
                                std::vector<SettingsProgram> programs = sound_settings_programs());
  std::expected<void, std::string> open_microphone_settings() override;

 private:
  std::vector<std::filesystem::path> search_path_;
  std::vector<SettingsProgram> programs_;
};

}  // namespace murmurscope::os::settings_page
