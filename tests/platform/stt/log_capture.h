// Installs a logger that keeps every record of the test (all levels), for checking log texts.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_pipeline/log.h"

namespace murmurscope::test_support {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

// The constructor installs the sink as the logger and the destructor sets the logger to null, not
// back to an earlier one. Captures should therefore follow one another, not nest.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { log::set_logger(sink_); }
  ~LogCapture() { log::set_logger(nullptr); }

  // Returns a copy made under the lock, so callers can walk it while other threads go on logging.
  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  bool contains(const std::string& text) const {
    auto all = records();
    return std::any_of(all.begin(), all.end(),
                       [&](const CapturedRecord& r) { return r.message.find(text) != std::string::npos; });
  }
  // Counts matching records, not occurrences: a message holding the text twice adds one.
  std::size_t count(const std::string& text) const {
    auto all = records();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const CapturedRecord& r) {
      return r.message.find(text) != std::string::npos;
    }));
  }
  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
  }

 private:
  struct Sink : log::Logger {
    bool enabled(log::Level, std::string_view) const override { return true; }
    void log(const log::Record& record) override {
      // Records may arrive from several threads. The texts are copied into strings of their own so
      // that they outlive the record passed in.
      std::lock_guard lock(mutex);
      records.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    mutable std::mutex mutex;
    std::vector<CapturedRecord> records;
  };
  // Shared with the logging side through set_logger, and kept here so the records stay readable.
  std::shared_ptr<Sink> sink_;
};

}  // namespace murmurscope::test_support
