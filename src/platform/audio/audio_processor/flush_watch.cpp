/*
 * Decides whether a flush may keep waiting for output room. The flush reports each move through
 * progressed() and calls wait_for_room() when blocked, and both update the time of last progress
 * that the stall limit is measured from.
 */
#include "platform/audio/audio_processor/flush_watch.h"

#include <thread>

namespace murmurscope::platform::audio::audio_processor {

const char* flush_outcome_text(FlushOutcome outcome) {
  switch (outcome) {
    case FlushOutcome::Complete:
      return "complete";
    case FlushOutcome::ReaderGone:
      return "the output ring's reader is gone";
    case FlushOutcome::Stalled:
      return "the output ring made no room";
  }
  return "complete";
}

FlushWatch::FlushWatch(std::chrono::milliseconds stall_limit)
    : stall_limit_(stall_limit), last_progress_(Clock::now()) {}

void FlushWatch::progressed(const SampleRingProducer& output) {
  last_progress_ = Clock::now();
  last_room_ = output.room();
}

// Checks for a missing reader before the stall limit, so that case ends the flush without waiting
// out the limit.
bool FlushWatch::wait_for_room(const SampleRingProducer& output) {
  if (gave_up()) return false;
  if (!output.consumer_alive()) {
    outcome_ = FlushOutcome::ReaderGone;
    return false;
  }
  const std::size_t room = output.room();
  const auto now = Clock::now();
  // Growing room shows that the reader is still consuming, so a slow reader restarts the clock
  // even before the flush moves anything.
  if (room > last_room_) last_progress_ = now;
  last_room_ = room;
  if (now - last_progress_ >= stall_limit_) {
    outcome_ = FlushOutcome::Stalled;
    return false;
  }
  std::this_thread::sleep_for(kPollInterval);
  return true;
}

}  // namespace murmurscope::platform::audio::audio_processor
