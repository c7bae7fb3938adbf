/*
 * Turns polled session states into start and end reports, one record per process. The deadline in
 * a record marks a reported start whose end is still pending; next_deadline_after() lets the
 * caller time a poll for it.
 */
#include "platform/meeting_detection/detector_core.h"

namespace murmurscope::platform::meeting_detection {

std::optional<Clock::TimePoint> DetectorCore::next_deadline_after(Clock::TimePoint now) const {
  std::optional<Clock::TimePoint> soonest;
  for (const auto& [pid, record] : tracked_) {
    const auto& deadline = record.inactive_deadline;
    // A deadline equal to `now` or earlier is passed over, as it is already due.
    if (deadline && *deadline > now && (!soonest || *deadline < *soonest)) soonest = deadline;
  }
  return soonest;
}

void DetectorCore::apply(const SessionMap& sessions) {
  for (const auto& [pid, state] : sessions) apply(pid, state);
}

void DetectorCore::apply(std::uint32_t pid, CaptureSessionState state) {
  using enum CaptureSessionState;
  auto it = tracked_.find(pid);
  if (it == tracked_.end()) {
    if (state == Expired) return;
    // A process first seen Inactive gets no deadline, so it never reports an end without a start.
    tracked_.emplace(pid, TrackedProcess{state, std::nullopt});
    if (state == Active) report_(pid, true);
    return;
  }
  TrackedProcess& record = it->second;
  if (state == record.state) {
    // Inactive since 100 s, a process ends at the first Inactive poll from 105 s on.
    if (record.inactive_deadline && clock_.now() >= *record.inactive_deadline) {
      tracked_.erase(it);
      report_(pid, false);
    }
    return;
  }
  switch (state) {
    case Active: {
      // A pending deadline means the start was already reported, so a short pause reports nothing.
      bool resumed = record.inactive_deadline.has_value();
      record = {Active, std::nullopt};
      if (!resumed) report_(pid, true);
      return;
    }
    case Inactive:
      record = {Inactive, clock_.now() + kInactiveGrace};
      return;
    case Expired: {
      // Active, or inactive within the grace: a start was reported, so its end is too.
      bool started = record.state == Active || record.inactive_deadline.has_value();
      tracked_.erase(it);
      if (started) report_(pid, false);
      return;
    }
  }
}

}  // namespace murmurscope::platform::meeting_detection
