/*
 * Two fixed tables translate Linux names to Windows file names, one keyed by executable name and
 * one by sandbox application id. Both public functions hand their table to the same lookup, so
 * they share its exact matching and its fallback. No state is kept, and the result is a new string
 * that does not depend on the argument's lifetime.
 */
#include "os/processes/linux/linux_image_names.h"

#include <array>
#include <span>
#include <utility>

namespace murmurscope::os::processes {
namespace {

// Executable names as the vendors' Linux packages install them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kKnownNames{{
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
    {"firefox-bin", "firefox.exe"},
    {"brave", "brave.exe"},
    {"opera", "opera.exe"},
    {"vivaldi-bin", "vivaldi.exe"},
    {"vivaldi", "vivaldi.exe"},
}};

// Application ids as Flathub and the Snap Store publish these programs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kSandboxIds{{
    {"us.zoom.Zoom", "zoom.exe"},
    {"zoom-client", "zoom.exe"},
    {"com.github.IsmaelMartinez.teams_for_linux", "msteams.exe"},
    {"teams-for-linux", "msteams.exe"},
    {"com.slack.Slack", "slack.exe"},
    {"slack", "slack.exe"},
    {"com.discordapp.Discord", "discord.exe"},
    {"discord", "discord.exe"},
    {"com.google.Chrome", "chrome.exe"},
    {"org.chromium.Chromium", "chrome.exe"},
    {"chromium", "chrome.exe"},
    {"com.microsoft.Edge", "msedge.exe"},
    {"org.mozilla.firefox", "firefox.exe"},
    {"firefox", "firefox.exe"},
    {"com.brave.Browser", "brave.exe"},
    {"brave", "brave.exe"},
    {"com.opera.Opera", "opera.exe"},
    {"opera", "opera.exe"},
    {"com.vivaldi.Vivaldi", "vivaldi.exe"},
}};

// Scans from the front and compares whole names with case, which is why "Discord" and "discord"
// each have a row. A name without a row, the empty one included, is copied out as it came, so
// callers cannot tell a miss from a hit.
std::string from_table(std::span<const std::pair<std::string_view, std::string_view>> table,
                       std::string_view name) {
  for (const auto& [form, table_form] : table) {
    if (form == name) return std::string(table_form);
  }
  return std::string(name);
}

}  // namespace

// Expects a bare file name: "/usr/bin/slack" matches no row, while "slack" gives "slack.exe".
std::string windows_image_name(std::string_view linux_name) {
  return from_table(kKnownNames, linux_name);
}

// The tables are not interchangeable: "zoom-client" becomes "zoom.exe" here but passes through
// windows_image_name unchanged.
std::string sandboxed_image_name(std::string_view app_id) {
  return from_table(kSandboxIds, app_id);
}

}  // namespace murmurscope::os::processes
