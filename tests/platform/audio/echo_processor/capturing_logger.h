// Keeps every log record of a test in memory; installed for the lifetime of the object.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_pipeline/log.h"

namespace murmurscope::test_support {

class CapturingLogger {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  // The sink is shared with the logger registry, so the lines stay readable here whatever the
  // registry does with its own reference.
  CapturingLogger() : sink_(std::make_shared<Sink>()) { log::set_logger(sink_); }
  // Clears the logger instead of restoring an earlier one, so these objects must not be nested.
  ~CapturingLogger() { log::set_logger(nullptr); }

  std::vector<Line> lines() const {
    // Returns a copy made under the lock, so a test can inspect it while other threads still log.
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }

 private:
  struct Sink final : log::Logger {
    bool enabled(log::Level, std::string_view) const override { return true; }
    void log(const log::Record& record) override {
      std::lock_guard lock(mutex);
      lines.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    mutable std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace murmurscope::test_support
