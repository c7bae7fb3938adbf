// The clock the capture code measures its retries, checks, time-outs and debounces with, so
// tests can run them on a manual clock. The real one is the monotonic clock.
#pragma once

#include <chrono>
#include <functional>

#include "base/doorbell.h"

namespace murmurscope::os::audio {

class AudioClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~AudioClock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
  // Waits until `ready()` holds or `deadline` passes; `ready` is polled (about every
  // millisecond) and must be cheap. Returns the last answer of `ready()`.
  virtual bool wait_until(TimePoint deadline, const std::function<bool()>& ready) = 0;
  // Sleeps until `doorbell` rings or `timeout` has passed on this clock; true when it rang.
  virtual bool wait_for_ring(base::Doorbell& doorbell, Duration timeout) = 0;
  // The same until `deadline` on this clock: a caller that read the time itself does not lose
  // what the clock moved on meanwhile.
  virtual bool wait_for_ring_until(base::Doorbell& doorbell, TimePoint deadline) = 0;
};

// The process-wide monotonic clock.
AudioClock& steady_audio_clock();

}  // namespace murmurscope::os::audio
