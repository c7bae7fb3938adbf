// Keeps every log record of a test in memory (all levels) while the object lives, then puts
// the previous logger back. Any thread may log meanwhile.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log_pipeline/log.h"

namespace murmurscope::test_support {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

// Installs its own sink as the current logger and later puts back the one it found at
// construction, so nested captures must end in reverse order of creation.
class LogCapture {
 public:
  using Line = CapturedRecord;

  LogCapture() : previous_(log::current_logger()), sink_(std::make_shared<Sink>()) {
    log::set_logger(sink_);
  }
  ~LogCapture() { log::set_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Hands out a copy made under the lock, so callers walk a fixed snapshot while other threads go
  // on logging.
  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }
  std::vector<CapturedRecord> lines() const { return records(); }

  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  // Every record as "target message", one a line, for "contains" and "does not contain" checks.
  std::string text() const {
    // The level is left out, so two records that differ in nothing else give equal lines.
    std::string all;
    for (const auto& r : records()) all += r.target + " " + r.message + "\n";
    return all;
  }
  bool has(log::Level level, std::string_view message) const {
    auto all = records();
    return std::any_of(all.begin(), all.end(), [&](const CapturedRecord& r) {
      return r.level == level && r.message == message;
    });
  }
  bool contains(std::string_view fragment) const { return count_containing(fragment) > 0; }
  // Counts records, not occurrences: the message "retry, retry" adds one for the fragment "retry".
  // An empty fragment matches every record, and the target is not searched.
  std::size_t count_containing(std::string_view fragment) const {
    auto all = records();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(),
        [&](const CapturedRecord& r) { return r.message.find(fragment) != std::string::npos; }));
  }
  std::size_t count_exact(std::string_view message) const {
    auto all = records();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const CapturedRecord& r) { return r.message == message; }));
  }
  // Polls until a record contains `fragment`; false when `timeout` passes first.
  bool wait_for(std::string_view fragment,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    // The records are checked before the clock, so a fragment already logged gives true even with
    // a zero timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!contains(fragment)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void clear() {
    // Records logged before this no longer count for the queries or for wait_for, so a test can
    // look at one step alone.
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
  }

 private:
  struct Sink final : log::Logger {
    bool enabled(log::Level, std::string_view) const override { return true; }
    void log(const log::Record& record) override {
      std::lock_guard lock(mutex);
      // Target and message are copied into strings, so a kept record does not depend on the
      // storage behind `record`.
      records.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    mutable std::mutex mutex;
    std::vector<CapturedRecord> records;
  };
  std::shared_ptr<log::Logger> previous_;
  // Held as Sink rather than log::Logger, since the readers need its mutex and records.
  std::shared_ptr<Sink> sink_;
};

}  // namespace murmurscope::test_support
