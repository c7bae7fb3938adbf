/*
 * Passes log records on to the active meeting's log or to error reporting. Each output drops the
 * record at once when it has nowhere to send it: no active meeting, or no reporting client.
 */
#include "main/log_outputs.h"

namespace murmurscope::main {

void MeetingLogOutput::write(log_pipeline::FormattedRecord& record) {
  // Outside a meeting a record costs this one atomic read.
  if (!writer_.active || !writer_.active->load(std::memory_order_acquire)) return;
  logging::write_meeting_log(writer_, record.line());
}

void ErrorReportingOutput::write(log_pipeline::FormattedRecord& formatted) {
  // A record logged by the reporting thread itself is dropped, or reporting could feed on its own
  // log lines without end.
  if (!client_ || error_reporting::on_reporting_thread()) return;
  const log::Record& record = formatted.record();
  switch (record.level) {
    case log::Level::Trace:
    case log::Level::Debug:
      return;
    case log::Level::Info:
    case log::Level::Warn: {
      error_reporting::Breadcrumb crumb;
      crumb.timestamp = record.time;
      crumb.level = record.level == log::Level::Warn ? error_reporting::Level::Warning
                                                     : error_reporting::Level::Info;
      // Target and message are copied into strings of the crumb's own, so it does not depend on
      // the record after this call.
      crumb.category = std::string(record.target);
      crumb.message = std::string(record.message);
      client_->add_breadcrumb(std::move(crumb));
      return;
    }
    case log::Level::Error: {
      error_reporting::Event event;
      event.timestamp = record.time;
      event.level = error_reporting::Level::Error;
      event.logger = std::string(record.target);
      event.message = std::string(record.message);
      (void)client_->capture_event(std::move(event));
      return;
    }
  }
}

}  // namespace murmurscope::main
