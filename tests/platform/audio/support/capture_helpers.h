// Helpers of the capture tests: the bound of their waits for an event another thread makes,
// draining a ring, and a collector of the errors a capture source reports from its own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/audio_errors/audio_source_error.h"
#include "platform/audio/audio_processor/sample_ring.h"
#include "support/eventually/eventually.h"

namespace murmurscope::test_support {

// Capture waits run against audio servers and real-time threads: longer than the usual bound.
inline constexpr std::chrono::milliseconds kCaptureBound = std::chrono::seconds(15);

inline std::vector<float> drain(platform::audio::audio_processor::SampleRingConsumer& consumer) {
  std::vector<float> out(consumer.occupancy());
  out.resize(consumer.pop(out));
  return out;
}

class CapturedErrors {
 public:
  using Error = platform::audio::audio_errors::AudioSourceError;
  std::function<void(Error)> handler() {
    return [this](Error error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(std::move(error));
      changed_.notify_all();
    };
  }
  std::optional<Error> wait_first() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(15), [&] { return !errors_.empty(); })) {
      return std::nullopt;
    }
    return errors_.front();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return errors_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Error> errors_;
};

}  // namespace murmurscope::test_support
