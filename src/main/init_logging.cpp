/*
 * Turns a bundle of parts into the outputs of one log pipeline and installs that pipeline as the
 * process's logger. An output that cannot start is left out and reported on stderr, so the rest
 * still work. init_logging builds the whole pipeline first and only then asks a once flag whether
 * to keep it, so a log file failure can be logged through the outputs that did start.
 */
#include "main/init_logging.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log_pipeline/capped_log_file.h"
#include "main/log_outputs.h"
#include "main/log_target.h"

namespace murmurscope::main {
namespace {

// Lets a QueuedOutput write to the capped file through the LineWriter interface. The file is moved
// in, so it closes with this writer.
class CappedFileLineWriter : public log_pipeline::LineWriter {
 public:
  explicit CappedFileLineWriter(log_pipeline::CappedLogFile file) : file_(std::move(file)) {}
  std::expected<void, log_pipeline::IoError> write_line(std::string_view line) override {
    return file_.write_all(line);
  }
  std::expected<void, log_pipeline::IoError> flush() override { return file_.flush(); }

 private:
  log_pipeline::CappedLogFile file_;
};

// Filled once; the pipeline in it (and so its writer threads) lives until the process ends.
std::once_flag installed_once;
// A plain pointer to a heap-held shared_ptr: no destructor runs for it at exit, so static
// destruction cannot take the pipeline away from threads that still log.
std::shared_ptr<log_pipeline::Pipeline>* installed_pipeline = nullptr;

// The views need not end in a null byte, so their lengths go to printf along with the data.
void report_start_failure(std::string_view output, std::string_view error) {
  std::fprintf(stderr, "Failed to start the %.*s log output: %.*s\n",
               static_cast<int>(output.size()), output.data(), static_cast<int>(error.size()),
               error.data());
}

}  // namespace

std::shared_ptr<log_pipeline::Pipeline> build_pipeline(PipelineParts parts,
                                                       std::string* log_file_failure) {
  std::vector<std::unique_ptr<log_pipeline::RecordOutput>> outputs;
  if (parts.error_reporting) {
    outputs.push_back(std::make_unique<ErrorReportingOutput>(std::move(parts.error_reporting)));
  }
  if (parts.console_fd >= 0) {
    auto console = log_pipeline::QueuedOutput::start(
        "console", log_pipeline::make_fd_line_writer(parts.console_fd), parts.queue_lines);
    if (console) {
      outputs.push_back(*std::move(console));
    } else {
      report_start_failure("console", console.error());
    }
  }
  if (parts.log_file) {
    auto file = log_pipeline::CappedLogFile::open(*parts.log_file, parts.log_file_cap_bytes);
    if (!file) {
      // Goes straight to stderr, as the pipeline that would carry the message is still being
      // built.
      std::fprintf(stderr, "Failed to initialize global log file: %s\n",
                   file.error().display().c_str());
      if (log_file_failure) *log_file_failure = file.error().display();
    } else {
      auto queued = log_pipeline::QueuedOutput::start(
          "file", std::make_unique<CappedFileLineWriter>(*std::move(file)), parts.queue_lines);
      if (queued) {
        outputs.push_back(*std::move(queued));
      } else {
        // The file did open here, so log_file_failure stays untouched and stderr alone tells of
        // it.
        report_start_failure("file", queued.error());
      }
    }
  }
  if (parts.meeting_log) {
    outputs.push_back(std::make_unique<MeetingLogOutput>(*std::move(parts.meeting_log)));
  }
  return std::make_shared<log_pipeline::Pipeline>(std::move(parts.filter), std::move(outputs));
}

void init_logging(const std::filesystem::path& log_dir, log_pipeline::LogLevel level,
                  logging::MeetingLogWriter meeting_log,
                  std::shared_ptr<error_reporting::Client> error_reporting) {
  PipelineParts parts;
  parts.filter = log_pipeline::LogFilter::from_variable(std::getenv(kLogLevelVariable), level);
  parts.error_reporting = std::move(error_reporting);
  parts.log_file = log_dir / kGlobalLogFileName;
  parts.meeting_log = std::move(meeting_log);
  std::string log_file_failure;
  auto pipeline = build_pipeline(std::move(parts), &log_file_failure);

  // Set only inside the once lambda. A second call skips the lambda, finds this false and returns
  // before it reaches the logger.
  bool stored = false;
  std::call_once(installed_once, [&] {
    installed_pipeline = new std::shared_ptr<log_pipeline::Pipeline>(pipeline);  // never released
    stored = true;
  });
  if (!stored) return;  // a second call: its outputs are released with `pipeline`
  if (!log::install_logger_once(pipeline)) return;
  // Also where the other outputs see it: the console, the meeting log, error reporting.
  if (!log_file_failure.empty())
    log::error(kTarget, "Failed to initialize global log file: {}", log_file_failure);
}

void drain_logging(std::chrono::milliseconds bound) { log::flush(bound); }

}  // namespace murmurscope::main
