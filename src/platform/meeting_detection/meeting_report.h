// The meeting report: whether a process that starts or stops capturing is a meeting
// application, which meeting service a browser shows, and the "meeting-started" /
// "meeting-ended" event with its payload. Runs on the detector thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "os/processes/process_table.h"
#include "platform/tabs/meeting_patterns.h"
#include "platform/tabs/tab_detection.h"

namespace murmurscope::platform::meeting_detection {

struct MeetingEvent {
  std::string id;  // the process id in decimal
  std::string app_name;
  std::string bundle_id;  // always empty
  std::string timestamp;
  std::string platform_id;
  std::optional<std::string> meeting_url;
};

// The payload, keys in the order the interface reads them.
nlohmann::ordered_json meeting_event_json(const MeetingEvent& event);

// "2025-03-04 09:05:07.123456700 UTC": the fraction only when not zero, in 3, 6 or 9 digits.
std::string meeting_timestamp(std::chrono::system_clock::time_point when);

// The executable names of processes with a reported start: a meeting application that quits
// ends its meeting, although its name can no longer be read then.
using StartedProcessNames = std::unordered_map<std::uint32_t, std::string>;

struct ReportContext {
  const os::processes::ProcessTable& processes;
  tabs::TabSources tabs;
  const tabs::MeetingUrlMatcher& meeting_urls;
  std::function<std::chrono::system_clock::time_point()> utc_now;
  // Emits to every window; a failure is dropped.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  StartedProcessNames* started_names = nullptr;  // none: a gone process ends nothing
  // What the streams say of their programs: a sandboxed client's pid is not ours to read.
  const std::unordered_map<std::uint32_t, os::processes::StreamProgram>* programs = nullptr;
};

// Emits at most one event. The program's own executable is skipped silently; a process that
// neither its pid nor its stream identifies (except the end of one whose start was reported),
// and one not in the meeting-application table, with a log line.
void report_session_change(const ReportContext& context, std::uint32_t pid, bool started,
                           std::string_view own_exe);

}  // namespace murmurscope::platform::meeting_detection
