// Lock-free single-producer single-consumer ring of 32-bit float samples between two threads
// (capture callback → capture worker, capture worker → echo processor). Each end is owned and
// used by exactly one thread; either end may be released first, and the other end can tell.
// Nothing here allocates after make_sample_ring. A ring made with a doorbell rings it after every
// push that wrote something, so its consumer can sleep until there is data.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

#include <boost/lockfree/spsc_queue.hpp>

#include "base/doorbell.h"

namespace murmurscope::platform::audio::audio_processor {

namespace detail {
struct SampleRingState {
  SampleRingState(std::size_t capacity_samples, std::shared_ptr<base::Doorbell> bell)
      : queue(capacity_samples), capacity(capacity_samples), doorbell(std::move(bell)) {}
  boost::lockfree::spsc_queue<float> queue;
  std::size_t capacity;
  const std::shared_ptr<base::Doorbell> doorbell;  // may be null
  std::atomic<bool> producer_alive{true};
  std::atomic<bool> consumer_alive{true};
};
}  // namespace detail

struct SampleRingEnds;

class SampleRingProducer {
 public:
  SampleRingProducer() = default;
  SampleRingProducer(SampleRingProducer&&) noexcept = default;
  SampleRingProducer& operator=(SampleRingProducer&& other) noexcept;
  ~SampleRingProducer();

  // Free places right now; the consumer may free more at any moment.
  std::size_t room() const;
  // Samples written and not yet read.
  std::size_t occupancy() const;
  std::size_t capacity() const;
  // Pushes as many as fit, in order; returns how many went in.
  std::size_t push(std::span<const float> samples);
  // False once the consumer end has been released: nobody will ever make room again.
  bool consumer_alive() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend SampleRingEnds make_sample_ring(std::size_t, std::shared_ptr<base::Doorbell>);
  explicit SampleRingProducer(std::shared_ptr<detail::SampleRingState> state)
      : state_(std::move(state)) {}
  void release();
  std::shared_ptr<detail::SampleRingState> state_;
};

class SampleRingConsumer {
 public:
  SampleRingConsumer() = default;
  SampleRingConsumer(SampleRingConsumer&&) noexcept = default;
  SampleRingConsumer& operator=(SampleRingConsumer&& other) noexcept;
  ~SampleRingConsumer();

  // Samples written and not yet read.
  std::size_t occupancy() const;
  std::size_t capacity() const;
  // Pops up to out.size() samples in order; returns how many were popped.
  std::size_t pop(std::span<float> out);
  // Drops up to `count` samples; returns how many were dropped.
  std::size_t discard(std::size_t count);
  bool producer_alive() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend SampleRingEnds make_sample_ring(std::size_t, std::shared_ptr<base::Doorbell>);
  explicit SampleRingConsumer(std::shared_ptr<detail::SampleRingState> state)
      : state_(std::move(state)) {}
  void release();
  std::shared_ptr<detail::SampleRingState> state_;
};

struct SampleRingEnds {
  SampleRingProducer producer;
  SampleRingConsumer consumer;
};

// Allocates the whole ring once; `capacity_samples` must be at least 1. `doorbell` (may be null)
// is rung after every push that wrote something.
SampleRingEnds make_sample_ring(std::size_t capacity_samples,
                                std::shared_ptr<base::Doorbell> doorbell = nullptr);

}  // namespace murmurscope::platform::audio::audio_processor
