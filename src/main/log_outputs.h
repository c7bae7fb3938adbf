// The two outputs of the pipeline that write on the logging thread itself: the active meeting
// log (never waits; a busy slot skips the line) and error reporting (info and warn become
// breadcrumbs, error becomes an error event; trace and debug are ignored).
#pragma once

#include <memory>

#include "error_reporting/client.h"
#include "log_pipeline/queued_output.h"
#include "logging/meeting_log.h"

namespace murmurscope::main {

class MeetingLogOutput : public log_pipeline::RecordOutput {
 public:
  explicit MeetingLogOutput(logging::MeetingLogWriter writer) : writer_(std::move(writer)) {}
  void write(log_pipeline::FormattedRecord& record) override;

 private:
  logging::MeetingLogWriter writer_;
};

class ErrorReportingOutput : public log_pipeline::RecordOutput {
 public:
  explicit ErrorReportingOutput(std::shared_ptr<error_reporting::Client> client)
      : client_(std::move(client)) {}
  void write(log_pipeline::FormattedRecord& record) override;

 private:
  std::shared_ptr<error_reporting::Client> client_;
};

}  // namespace murmurscope::main
