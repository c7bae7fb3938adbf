// Filling and emptying sample rings in tests.
#pragma once

#include <span>
#include <vector>

#include "platform/audio/audio_processor/sample_ring.h"

namespace murmurscope::platform::audio::audio_processor::test_rings {

// Samples beyond the ring's free room are dropped without notice, so tests must size the ring for
// what they push.
inline void fill(SampleRingProducer& producer, std::span<const float> samples) {
  producer.push(samples);
}

// Returns what is in the ring now and allocates for it, so keep it out of allocation checks.
inline std::vector<float> drain(SampleRingConsumer& consumer) {
  std::vector<float> out(consumer.occupancy());
  out.resize(consumer.pop(out));
  return out;
}

}  // namespace murmurscope::platform::audio::audio_processor::test_rings
