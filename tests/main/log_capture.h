// Keeps the log records of a test in memory while the object lives.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log_pipeline/log.h"

namespace murmurscope::main_testing {

// Installs a sink as the logger and copies the records it receives into a list that tests query by
// level and text. Logging and querying share that list under the sink's mutex, and a query
// searches a snapshot, so records logged after the copy are not seen.
class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() : sink_(std::make_shared<Sink>()) { log::set_logger(sink_); }
  // Sets null rather than the logger that was there before, so the lives of two captures must not
  // overlap.
  ~LogCapture() { log::set_logger(nullptr); }

  std::vector<Line> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  bool has(log::Level level, std::string_view message) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const Line& line) { return line.level == level && line.message == message; });
  }
  // Matches part of a message at any level, while has() needs the level and the whole text.
  bool contains(std::string_view fragment) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const Line& line) { return line.message.find(fragment) != std::string::npos; });
  }

 private:
  struct Sink final : log::Logger {
    bool enabled(log::Level, std::string_view) const override { return true; }
    void log(const log::Record& record) override {
      std::lock_guard lock(mutex);
      // Owned strings keep the line valid after the record is gone.
      lines.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    mutable std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace murmurscope::main_testing
