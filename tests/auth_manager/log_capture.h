// Captures log lines for the length of a test (restores the previous logger afterwards).
#pragma once

#include <memory>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "log_pipeline/log.h"

namespace murmurscope::auth_manager::testing {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() : previous_(log::current_logger()), sink_(std::make_shared<Sink>()) { log::set_logger(sink_); }
  ~LogCapture() { log::set_logger(previous_); }

  std::vector<Line> lines() {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  // Every captured message joined by new lines (for "contains" and "does not contain" checks).
  std::string text() {
    std::string all;
    for (const auto& line : lines()) all += line.target + " " + line.message + "\n";
    return all;
  }
  // Waits (polling) until some captured line contains `part`; at most `timeout`.
  bool wait_for(std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  int count(std::string_view message) {
    int n = 0;
    for (const auto& line : lines()) n += line.message == message;
    return n;
  }

 private:
  struct Sink final : log::Logger {
    bool enabled(log::Level, std::string_view) const override { return true; }
    void log(const log::Record& record) override {
      std::lock_guard lock(mutex);
      lines.push_back({record.level, std::string(record.target), std::string(record.message)});
    }
    std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<log::Logger> previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace murmurscope::auth_manager::testing
