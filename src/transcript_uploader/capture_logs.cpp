/*
 * Collects the log lines that belong to a capture and writes them as JSON. The meeting log is
 * preferred; if it belongs to another capture or cannot be read, the end of the global log takes
 * its place, and `source` tells which one was used. Only when both fail does the caller get an
 * error, which then names both files and both causes.
 */
#include "transcript_uploader/capture_logs.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/json.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "log_pipeline/io_error.h"
#include "shell/core/app/path_resolver.h"
#include "transcript_uploader/meeting_log_steps.h"

namespace murmurscope::transcript_uploader {

std::string capture_debug_logs_to_json(const CaptureDebugLogs& logs) {
  std::string out;
  out.reserve(128);
  out += "{\"source\":";
  base::append_json_string(out, logs.source);
  out += ",\"lines\":[";
  for (std::size_t i = 0; i < logs.lines.size(); ++i) {
    if (i != 0) out.push_back(',');
    base::append_json_string(out, logs.lines[i]);
  }
  out += "]}";
  return out;
}

// "a\r\n\nb" gives "a", "" and "b". A newline at the very end adds no empty line, and empty text
// gives no lines.
std::vector<std::string> split_log_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a '\r' that stands before a newline is part of the line ending; on an unfinished last
    // line it is kept.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// One file serves every capture, so its path alone does not tell whose log it holds.
std::filesystem::path meeting_log_path(const std::filesystem::path& log_dir) {
  return log_dir / "meetings" / "meeting.log";
}

std::filesystem::path global_log_path(const std::filesystem::path& log_dir) {
  return log_dir / "logs.log";
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto os_error = [](int code) { return log_pipeline::IoError::from_errno(code).display(); };
  int raw = -1;
  do {
    // A signal can interrupt the open before it finishes; EINTR therefore means trying again, as
    // it does for the read below.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(os_error(errno));
  // From here each return closes the file.
  base::UniqueFd fd(raw);
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Checked once over the whole text, because a character may be split between two reads of the
  // buffer.
  if (!base::is_valid_utf8(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<CaptureDebugLogs, std::string> read_capture_logs_in(
    const std::filesystem::path& log_dir, logging::MeetingLogManager& meetings,
    std::string_view capture_id) {
  const std::filesystem::path meeting_path = meeting_log_path(log_dir);
  const std::filesystem::path global_path = global_log_path(log_dir);

  // Read under the slot's lock, so that a start cannot cut the file halfway through the read.
  std::expected<std::string, std::string> meeting =
      meetings.with_closed_log_of(capture_id, [&] { return read_text_file(meeting_path); })
          .value_or(std::unexpected(std::string("the meeting log belongs to another capture")));
  // An empty meeting log that could be read counts as success: it gives no lines and does not lead
  // to the global log.
  if (meeting) return CaptureDebugLogs{std::string(kMeetingLogSource), split_log_lines(*meeting)};

  auto global = read_text_file(global_path);
  if (global) {
    std::vector<std::string> lines = split_log_lines(*global);
    // Keeps the newest lines: with a limit of 3, five lines lose the first two. The test also
    // keeps the unsigned subtraction from wrapping.
    if (lines.size() > kFallbackLines) {
      lines.erase(lines.begin(),
                  lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kFallbackLines));
    }
    return CaptureDebugLogs{std::string(kGlobalFallbackSource), std::move(lines)};
  }
  return std::unexpected(
      fmt::format("Failed to read meeting log ({}) and global log ({}): meeting={}, global={}",
                  meeting_path.string(), global_path.string(), meeting.error(), global.error()));
}

// Finds the log folder and the meeting log manager through the app. An unresolved folder ends it
// before either log is tried.
std::expected<CaptureDebugLogs, std::string> read_capture_logs(const shell::AppHandle& app,
                                                               std::string_view capture_id) {
  auto log_dir = app.path().app_log_dir();
  if (!log_dir) {
    return std::unexpected(
        fmt::format("Failed to resolve app log directory: {}", log_dir.error().display()));
  }
  return read_capture_logs_in(*log_dir, *meeting_log_manager_state(app), capture_id);
}

}  // namespace murmurscope::transcript_uploader
