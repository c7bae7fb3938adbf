// The debug-log payload of an upload: the meeting's own log lines when its "meeting.log" is
// there, else the last 1000 lines of the global "logs.log". Blocking file reads; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "logging/meeting_log.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::transcript_uploader {

inline constexpr std::string_view kMeetingLogSource = "meeting_log";
inline constexpr std::string_view kGlobalFallbackSource = "global_fallback";
inline constexpr std::size_t kFallbackLines = 1000;

struct CaptureDebugLogs {
  std::string source;              // kMeetingLogSource or kGlobalFallbackSource
  std::vector<std::string> lines;  // in file order, without line ends
  bool operator==(const CaptureDebugLogs&) const = default;
};

// Compact {"source":…,"lines":[…]}.
std::string capture_debug_logs_to_json(const CaptureDebugLogs& logs);

// Lines split at "\n" (a "\r" before it goes too); a last line without a line end counts, a
// final line end adds no empty line.
std::vector<std::string> split_log_lines(std::string_view text);

// "meetings/meeting.log" and "logs.log" inside the log folder.
std::filesystem::path meeting_log_path(const std::filesystem::path& log_dir);
std::filesystem::path global_log_path(const std::filesystem::path& log_dir);

// The whole file as UTF-8 text; a file that is not valid UTF-8 is an error.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// The payload for `capture_id` from the files in `log_dir`. "meeting.log" is read only while it
// is closed and belongs to that capture (see MeetingLogManager::with_closed_log_of); a log of
// another capture is left alone and the global lines are sent instead. Error: "Failed to read
// meeting log ({}) and global log ({}): meeting={}, global={}".
std::expected<CaptureDebugLogs, std::string> read_capture_logs_in(
    const std::filesystem::path& log_dir, logging::MeetingLogManager& meetings,
    std::string_view capture_id);

// The same in the application's log folder, with the registered meeting-log manager. Error
// also: "Failed to resolve app log directory: {}".
std::expected<CaptureDebugLogs, std::string> read_capture_logs(const shell::AppHandle& app,
                                                               std::string_view capture_id);

}  // namespace murmurscope::transcript_uploader
