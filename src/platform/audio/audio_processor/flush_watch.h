// Bounds the waits of a flush at stop. The flush waits for the echo processor to make room in
// the output ring, but that reader may already have ended (or died), and a wait nobody can end
// would hang the stop while it holds the recording lock. The watch gives up when the reader end
// is gone, or when no room has appeared for the stall limit; the tail is then dropped with the
// rings. Used on the capture worker's thread only.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/audio/audio_processor/sample_ring.h"

namespace murmurscope::platform::audio::audio_processor {

enum class FlushOutcome {
  Complete,    // everything that could be converted went into the output ring
  ReaderGone,  // the output ring's reader was released; the rest was left behind
  Stalled,     // the reader made no room for the stall limit; the rest was left behind
};

const char* flush_outcome_text(FlushOutcome outcome);

class FlushWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPollInterval{5};
  static constexpr std::chrono::milliseconds kDefaultStallLimit{1000};

  explicit FlushWatch(std::chrono::milliseconds stall_limit = kDefaultStallLimit);

  // Samples moved: restart the stall clock.
  void progressed(const SampleRingProducer& output);
  // Sleeps one poll interval and returns true, or returns false (without sleeping) once the
  // flush has to give up. After the first false every later call is false at once.
  bool wait_for_room(const SampleRingProducer& output);

  bool gave_up() const { return outcome_ != FlushOutcome::Complete; }
  FlushOutcome outcome() const { return outcome_; }

 private:
  std::chrono::milliseconds stall_limit_;
  Clock::time_point last_progress_;
  std::size_t last_room_ = 0;
  FlushOutcome outcome_ = FlushOutcome::Complete;
};

}  // namespace murmurscope::platform::audio::audio_processor
