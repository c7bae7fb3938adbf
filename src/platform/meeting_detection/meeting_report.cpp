#include "platform/meeting_detection/meeting_report.h"

#include <ctime>

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "platform/audio/system_audio/meeting_apps.h"
#include "platform/meeting_detection/log_target.h"

namespace murmurscope::platform::meeting_detection {

nlohmann::ordered_json meeting_event_json(const MeetingEvent& event) {
  nlohmann::ordered_json json;
  json["id"] = event.id;
  json["appName"] = event.app_name;
  json["bundleId"] = event.bundle_id;
  json["timestamp"] = event.timestamp;
  json["platformId"] = event.platform_id;
  json["meetingUrl"] = event.meeting_url ? nlohmann::ordered_json(*event.meeting_url) : nullptr;
  return json;
}

std::string meeting_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(when);
  auto nanos = duration_cast<nanoseconds>(when - seconds).count();
  std::time_t whole = system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.tm_year + 1900,
                                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  return text + " UTC";
}

void report_session_change(const ReportContext& context, std::uint32_t pid, bool started,
                           std::string_view own_exe) {
  os::processes::StreamProgram program;
  if (context.programs) {
    if (auto said = context.programs->find(pid); said != context.programs->end())
      program = said->second;
  }
  auto image = context.processes.stream_image(pid, program);
  std::optional<std::string> exe;
  if (image) exe = image->name;
  if (auto* names = context.started_names; names && !started) {
    auto known = names->find(pid);
    if (known != names->end()) {
      exe = std::move(known->second);
      image.reset();
      names->erase(known);
    }
  }
  if (!exe) {
    log::info(kTarget,
              "Ignoring audio session of pid {}: its process cannot be read and its stream names "
              "no program",
              pid);
    return;
  }
  if (*exe == own_exe) return;
  if (image && image->from_stream)
    log::info(kTarget, "Audio session of pid {} is not a process we can read; its stream names {}",
              pid, *exe);
  auto app = audio::system_audio::find_meeting_app(*exe);
  if (!app) {
    log::info(kTarget, "Ignoring audio session for unregistered process: {}", *exe);
    return;
  }
  if (context.started_names && started) (*context.started_names)[pid] = *exe;
  log::info(kTarget, "Session for {} ({}) is: {}", app->display_name, *exe, started);

  std::string platform(app->app_id);
  std::optional<std::string> url;
  if (app->is_browser) {
    log::info(kTarget, "Browser detected: {}", app->display_name);
    auto tabs = tabs::detect_tab_urls(*exe, context.tabs);
    if (!tabs.empty()) {
      if (auto found = context.meeting_urls.match_meeting_url(tabs.front().url)) {
        platform = tabs::platform_id(*found);
        url = std::move(tabs.front().url);
      }
    }
  }
  log::info(kTarget, "PlatformID: {}\nMeeting url: {}", platform,
            url ? tabs::loggable_address(*url) : std::string_view("(none)"));

  MeetingEvent event{std::to_string(pid),
                     std::string(app->display_name),
                     "",
                     meeting_timestamp(context.utc_now()),
                     platform,
                     std::move(url)};
  context.emit(started ? "meeting-started" : "meeting-ended", meeting_event_json(event));
}

}  // namespace murmurscope::platform::meeting_detection
