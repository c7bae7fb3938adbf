/*
 * Decides under one mutex whether an occurrence is logged or only counted. No timer runs: an
 * interval's count is reported by the next occurrence after it has passed, or by the destructor.
 */
#include "log_pipeline/repeated_event.h"

namespace murmurscope::log_pipeline {

RepeatedEvent::RepeatedEvent(log::Level level, std::string_view target, std::string what,
                             Clock::duration interval, Now now)
    : level_(level),
      target_(target),
      what_(std::move(what)),
      interval_(interval),
      now_(std::move(now)) {}

RepeatedEvent::~RepeatedEvent() {
  std::lock_guard lock(mutex_);
  log_count_locked(now_());
}

bool RepeatedEvent::take() {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  // With a 10 s interval, occurrences at 0, 3, 9 and 25 s log the first, count two, then report "2
  // more in the last 25 s" and log the fourth.
  if (started_ && now - interval_start_ < interval_) {
    ++counted_;
    return false;
  }
  // Must come before interval_start_ moves, because the reported seconds are measured from the old
  // start.
  log_count_locked(now);
  started_ = true;
  interval_start_ = now;
  return true;
}

void RepeatedEvent::log_count_locked(Clock::time_point now) {
  if (counted_ == 0) return;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - interval_start_).count();
  log::emit(level_, target_, "{}: {} more in the last {} s", what_, counted_, seconds);
  counted_ = 0;
}

}  // namespace murmurscope::log_pipeline
