/*
 * Implements the audio clock on std::chrono::steady_clock, which never goes backwards, and shares
 * one instance. Conditions are polled between short sleeps, while doorbells do their own waiting.
 */
#include "os/audio/audio_clock.h"

#include <algorithm>
#include <thread>

namespace murmurscope::os::audio {
namespace {

class SteadyAudioClock final : public AudioClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  bool wait_until(TimePoint deadline, const std::function<bool()>& ready) override {
    constexpr Duration kPoll = std::chrono::milliseconds(1);
    while (!ready()) {
      auto current = now();
      // Asks once more, since the condition may have come true after the loop's check.
      if (current >= deadline) return ready();
      // With 0.3 ms left, the sleep is 0.3 ms and not the full 1 ms.
      std::this_thread::sleep_for(std::min<Duration>(kPoll, deadline - current));
    }
    return true;
  }
  bool wait_for_ring(base::Doorbell& doorbell, Duration timeout) override {
    return doorbell.wait_for(timeout);
  }
  bool wait_for_ring_until(base::Doorbell& doorbell, TimePoint deadline) override {
    // A deadline already passed becomes a zero wait, not a negative one.
    return doorbell.wait_for(std::max(Duration::zero(), deadline - now()));
  }
};

}  // namespace

AudioClock& steady_audio_clock() {
  static SteadyAudioClock clock;
  return clock;
}

}  // namespace murmurscope::os::audio
