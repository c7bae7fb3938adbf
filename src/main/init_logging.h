// Builds and installs the process-wide logging pipeline, once, from the set-up hook: the filter
// (the directives of MURMURSCOPE_LOG, else the chosen level), then error reporting, the console,
// "logs.log" in the log folder (capped at 2 MiB) and the active meeting log. Call on one thread
// at a time; the pipeline itself serves every thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "error_reporting/client.h"
#include "log_pipeline/capped_log_file.h"
#include "log_pipeline/log_filter.h"
#include "log_pipeline/log_level.h"
#include "log_pipeline/pipeline.h"
#include "logging/meeting_log.h"

namespace murmurscope::main {

inline constexpr const char* kLogLevelVariable = "MURMURSCOPE_LOG";
inline constexpr const char* kGlobalLogFileName = "logs.log";

struct PipelineParts {
  log_pipeline::LogFilter filter = log_pipeline::LogFilter::at_level(log_pipeline::LogLevel::Info);
  std::shared_ptr<error_reporting::Client> error_reporting;  // nullptr: no such output
  int console_fd = 1;                                        // -1: no console output
  std::optional<std::filesystem::path> log_file;             // nullopt: no file output
  std::uint64_t log_file_cap_bytes = log_pipeline::CappedLogFile::kGlobalLogCapBytes;
  std::optional<logging::MeetingLogWriter> meeting_log;
  std::size_t queue_lines = log_pipeline::QueuedOutput::kQueueLines;
};

// A pipeline over the given parts, in the fixed order error reporting, console, file, meeting
// log. A log file that cannot be opened (a symbolic link in its place among the causes) writes
// "Failed to initialize global log file: {}" to the error stream, leaves the file output out
// and puts the cause into `log_file_failure` (init_logging logs it once the pipeline runs).
std::shared_ptr<log_pipeline::Pipeline> build_pipeline(PipelineParts parts,
                                                       std::string* log_file_failure = nullptr);

// The set-up hook's entry. Never fails; a second call installs nothing and releases its own
// outputs at once. `error_reporting` is the bound client (error_reporting::current_client()),
// nullptr when error reporting is disabled.
void init_logging(const std::filesystem::path& log_dir, log_pipeline::LogLevel level,
                  logging::MeetingLogWriter meeting_log,
                  std::shared_ptr<error_reporting::Client> error_reporting);

// Waits at most `bound` for the console and "logs.log" queues to be written (before quitting).
void drain_logging(std::chrono::milliseconds bound);

}  // namespace murmurscope::main
