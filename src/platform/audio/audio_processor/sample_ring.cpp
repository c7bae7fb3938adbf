/*
 * Provides a bounded sample queue split into a writing and a reading end that share one state
 * object. Each end clears its alive flag when released, which lets the other notice, while the
 * shared pointer keeps the queue usable until both are gone. An end without state reports 0 or
 * false instead of failing.
 */
#include "platform/audio/audio_processor/sample_ring.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace murmurscope::platform::audio::audio_processor {

// The doorbell may be null; push() checks for it before ringing.
SampleRingEnds make_sample_ring(std::size_t capacity_samples,
                                std::shared_ptr<base::Doorbell> doorbell) {
  if (capacity_samples == 0) throw std::logic_error("Sample ring capacity must be at least 1");
  auto state = std::make_shared<detail::SampleRingState>(capacity_samples, std::move(doorbell));
  return SampleRingEnds{SampleRingProducer(state), SampleRingConsumer(state)};
}

SampleRingProducer& SampleRingProducer::operator=(SampleRingProducer&& other) noexcept {
  if (this != &other) {
    // Releases the old ring first, so its reader learns that this writer has gone.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SampleRingProducer::~SampleRingProducer() { release(); }

void SampleRingProducer::release() {
  // The flag must be cleared before the pointer is dropped. Release order pairs with the acquire
  // load in producer_alive(): a reader that sees false and then checks occupancy also sees the
  // samples pushed earlier.
  if (state_) state_->producer_alive.store(false, std::memory_order_release);
  state_.reset();
}

std::size_t SampleRingProducer::room() const {
  return state_ ? state_->queue.write_available() : 0;
}

std::size_t SampleRingProducer::occupancy() const {
  // The subtraction is unsigned, so the free count is capped at the capacity to keep the result
  // from wrapping.
  return state_ ? state_->capacity - std::min(state_->capacity, state_->queue.write_available())
                : 0;
}

std::size_t SampleRingProducer::capacity() const { return state_ ? state_->capacity : 0; }

// May accept only part of the samples when room is short; the return value tells how many went in.
std::size_t SampleRingProducer::push(std::span<const float> samples) {
  if (!state_ || samples.empty()) return 0;
  const std::size_t pushed = state_->queue.push(samples.data(), samples.size());
  // Rings after the samples are queued, so a woken reader finds them, and stays silent when
  // nothing fitted.
  if (pushed > 0 && state_->doorbell) state_->doorbell->ring();
  return pushed;
}

bool SampleRingProducer::consumer_alive() const {
  return state_ && state_->consumer_alive.load(std::memory_order_acquire);
}

SampleRingConsumer& SampleRingConsumer::operator=(SampleRingConsumer&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SampleRingConsumer::~SampleRingConsumer() { release(); }

void SampleRingConsumer::release() {
  if (state_) state_->consumer_alive.store(false, std::memory_order_release);
  state_.reset();
}

std::size_t SampleRingConsumer::occupancy() const {
  return state_ ? state_->queue.read_available() : 0;
}

std::size_t SampleRingConsumer::capacity() const { return state_ ? state_->capacity : 0; }

std::size_t SampleRingConsumer::pop(std::span<float> out) {
  if (!state_ || out.empty()) return 0;
  return state_->queue.pop(out.data(), out.size());
}

// Drops samples by popping them into a local buffer, in pieces of at most 1024: a count of 2500
// takes 1024, 1024 and 452. A short pop means the ring is empty and ends the loop, so the result
// can be below `count`.
std::size_t SampleRingConsumer::discard(std::size_t count) {
  std::array<float, 1024> sink{};
  std::size_t dropped = 0;
  while (dropped < count) {
    const std::size_t want = std::min(sink.size(), count - dropped);
    const std::size_t got = pop(std::span<float>(sink.data(), want));
    dropped += got;
    if (got < want) break;
  }
  return dropped;
}

// False does not mean empty: samples pushed before the writer left can still be popped.
bool SampleRingConsumer::producer_alive() const {
  return state_ && state_->producer_alive.load(std::memory_order_acquire);
}

}  // namespace murmurscope::platform::audio::audio_processor
