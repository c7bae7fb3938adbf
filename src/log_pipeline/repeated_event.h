// An event from outside the program that may come in a flood (a page that keeps calling the
// sign-in's loopback server, a local program that keeps connecting): the first of an interval is
// logged, the others only counted, and their count is logged with the first one of a later
// interval, or when the counter goes. A flood then writes two lines per interval, never one per
// event, and cannot push the log file into truncation. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "log_pipeline/log.h"

namespace murmurscope::log_pipeline {

class RepeatedEvent {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::seconds kInterval{10};

  // `what` names the event in the count line: "{what}: {n} more in the last {s} s".
  RepeatedEvent(log::Level level, std::string_view target, std::string what,
                Clock::duration interval = kInterval, Now now = &Clock::now);
  ~RepeatedEvent();
  RepeatedEvent(const RepeatedEvent&) = delete;
  RepeatedEvent& operator=(const RepeatedEvent&) = delete;

  // Logs the message when it is the first of its interval; counts it otherwise.
  template <typename... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) {
    if (!take()) return;
    log::emit(level_, target_, format, std::forward<Args>(args)...);
  }

 private:
  // True when this occurrence is logged; logs the count of the interval before it first.
  bool take();
  void log_count_locked(Clock::time_point now);

  log::Level level_;
  std::string target_;
  std::string what_;
  Clock::duration interval_;
  Now now_;
  std::mutex mutex_;
  bool started_ = false;
  Clock::time_point interval_start_{};
  std::uint64_t counted_ = 0;
};

}  // namespace murmurscope::log_pipeline
