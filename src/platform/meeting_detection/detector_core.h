// The detector's state machine, one record per process id: a start is reported at once, an end
// after 5 s of continuous inactivity or when the session expires. Pure: time comes from the
// given clock, reports go to the given callback. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/meeting_detection/capture_devices.h"

namespace murmurscope::platform::meeting_detection {

inline constexpr std::chrono::seconds kInactiveGrace{5};

struct TrackedProcess {
  CaptureSessionState state = CaptureSessionState::Active;  // only Active or Inactive
  std::optional<Clock::TimePoint> inactive_deadline;        // never set while Active
  bool operator==(const TrackedProcess&) const = default;
};

class DetectorCore {
 public:
  using Report = std::function<void(std::uint32_t pid, bool started)>;

  DetectorCore(const Clock& clock, Report report) : clock_(clock), report_(std::move(report)) {}

  // Processes absent from `sessions` keep their records untouched.
  void apply(const SessionMap& sessions);
  void apply(std::uint32_t pid, CaptureSessionState state);

  const std::unordered_map<std::uint32_t, TrackedProcess>& tracked() const { return tracked_; }
  // The soonest end of a grace after `now`, if a process is in one: the next poll that can end
  // a meeting without a change.
  std::optional<Clock::TimePoint> next_deadline_after(Clock::TimePoint now) const;

 private:
  const Clock& clock_;
  Report report_;
  std::unordered_map<std::uint32_t, TrackedProcess> tracked_;
};

}  // namespace murmurscope::platform::meeting_detection
