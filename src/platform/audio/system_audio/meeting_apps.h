// The meeting-application table: the processes whose audio marks a meeting's output device,
// native meeting applications and browsers. Pure data; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace murmurscope::platform::audio::system_audio {

struct MeetingApp {
  std::string_view process_file_name;
  std::string_view display_name;
  std::string_view app_id;
  bool is_browser = false;
};

std::span<const MeetingApp> meeting_apps();
// The row whose process file name equals `process_file_name`, ignoring ASCII case.
std::optional<MeetingApp> find_meeting_app(std::string_view process_file_name);

}  // namespace murmurscope::platform::audio::system_audio
