/*
 * Keeps the retry timing of one outage, with down_since_ doubling as the flag that one is under
 * way. source_down opens the outage, retry_failed and device_changed move next_retry_, and
 * source_up closes it and hands back its length.
 */
#include "platform/audio/manager/restart_schedule.h"

#include <algorithm>

namespace murmurscope::platform::audio::manager {

void RestartSchedule::source_down(Clock::time_point now) {
  if (down()) return;
  down_since_ = now;
  delay_ = kFirstRetry;
  next_retry_ = now + delay_;
  reported_ = false;
}

void RestartSchedule::retry_failed(Clock::time_point now) {
  // The waits run 250, 500, 1000 and then 2000 ms, where the cap holds them.
  delay_ = std::min(delay_ * 2, kMaxRetry);
  next_retry_ = now + delay_;
}

void RestartSchedule::device_changed(Clock::time_point now) {
  if (!down()) return;
  delay_ = kFirstRetry;
  next_retry_ = now + delay_;
}

bool RestartSchedule::report_due(Clock::time_point now) {
  if (!down() || reported_ || now - *down_since_ <= kReportAfter) return false;
  reported_ = true;
  return true;
}

std::optional<RestartSchedule::Clock::time_point> RestartSchedule::next_due() const {
  if (!down()) return std::nullopt;
  // Once reported, only the retry is left to wait for; a report moment already past would win the
  // minimum and wake the sleeper at once.
  if (reported_) return next_retry_;
  // report_due wants the outage longer than kReportAfter, not equal.
  return std::min(next_retry_, *down_since_ + kReportAfter + Clock::duration(1));
}

std::optional<RestartSchedule::Outage> RestartSchedule::source_up(Clock::time_point now) {
  if (!down()) return std::nullopt;
  Outage outage{now - *down_since_, reported_};
  down_since_.reset();
  reported_ = false;
  delay_ = kFirstRetry;
  return outage;
}

}  // namespace murmurscope::platform::audio::manager
