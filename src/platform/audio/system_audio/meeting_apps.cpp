/*
 * Looks up a process file name by a linear scan over a fixed table, comparing ASCII letters
 * without regard to case.
 */
#include "platform/audio/system_audio/meeting_apps.h"

#include <array>

namespace murmurscope::platform::audio::system_audio {
namespace {

// The size must match the rows: a missing row would leave an empty entry at the end, which an
// empty name would then match.
constexpr std::array<MeetingApp, 13> kMeetingApps{{
    {"zoom.exe", "Zoom", "zoom", false},
    {"ms-teams.exe", "Microsoft Teams", "teams", false},
    {"msteams.exe", "Microsoft Teams", "teams", false},
    {"slack.exe", "Slack", "slack", false},
    {"discord.exe", "Discord", "discord", false},
    {"chrome.exe", "Google Chrome", "chrome", true},
    {"msedge.exe", "Microsoft Edge", "edge", true},
    {"firefox.exe", "Firefox", "firefox", true},
    {"brave.exe", "Brave", "brave", true},
    {"opera.exe", "Opera", "opera", true},
    {"vivaldi.exe", "Vivaldi", "vivaldi", true},
    {"Arc.exe", "Arc", "arc", true},
    {"Perplexity.exe", "Perplexity", "Perplexity", false},
}};

// 'A' to 'Z' move up by 32 to 'a' to 'z'; other bytes, UTF-8 sequences included, pass unchanged
// whatever the locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const MeetingApp> meeting_apps() { return kMeetingApps; }

// "CHROME.EXE" finds the chrome.exe row, but a full path finds nothing. The copy's views point at
// string literals, so they stay valid.
std::optional<MeetingApp> find_meeting_app(std::string_view process_file_name) {
  for (const auto& app : kMeetingApps) {
    if (equal_ignoring_ascii_case(app.process_file_name, process_file_name)) return app;
  }
  return std::nullopt;
}

}  // namespace murmurscope::platform::audio::system_audio
