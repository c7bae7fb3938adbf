#include "os/processes/linux/linux_image_names.h"

#include <array>
#include <utility>

namespace murmurscope::os::processes {
namespace {

// Executable names as the vendors' Linux packages install them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kKnownNames{{
    {"zoom", "zoom.exe"},
    {"ZoomLauncher", "zoom.exe"},
    {"teams-for-linux", "msteams.exe"},
    {"slack", "slack.exe"},
    {"Discord", "discord.exe"},
    {"discord", "discord.exe"},
    {"chrome", "chrome.exe"},
    {"google-chrome", "chrome.exe"},
    {"chromium", "chrome.exe"},
    {"msedge", "msedge.exe"},
    {"microsoft-edge", "msedge.exe"},
    {"firefox", "firefox.exe"},
    {"firefox-esr", "firefox.exe"},
    {"brave", "brave.exe"},
    {"opera", "opera.exe"},
    {"vivaldi-bin", "vivaldi.exe"},
    {"vivaldi", "vivaldi.exe"},
}};

}  // namespace

std::string windows_image_name(std::string_view linux_name) {
  for (const auto& [linux_form, table_form] : kKnownNames) {
    if (linux_form == linux_name) return std::string(table_form);
  }
  return std::string(linux_name);
}

}  // namespace murmurscope::os::processes
