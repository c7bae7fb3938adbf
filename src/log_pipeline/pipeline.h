// The logging pipeline behind the log front end: the filter, then each output in order, on the
// thread that logs. Records are filtered and formatted once; outputs only queue lines or write
// without waiting, so log() never blocks the caller. Thread-safe after construction.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "log_pipeline/log.h"
#include "log_pipeline/log_filter.h"
#include "log_pipeline/queued_output.h"

namespace murmurscope::log_pipeline {

class Pipeline : public log::Logger {
 public:
  Pipeline(LogFilter filter, std::vector<std::unique_ptr<RecordOutput>> outputs);
  // Releases the outputs, which stops their writer threads.
  ~Pipeline() override;

  bool enabled(log::Level level, std::string_view target) const override;
  void log(const log::Record& record) override;
  // Waits at most `bound` for every queued output to write and flush what it took so far.
  void flush(std::chrono::milliseconds bound) override;

 private:
  LogFilter filter_;
  std::vector<std::unique_ptr<RecordOutput>> outputs_;
};

}  // namespace murmurscope::log_pipeline
