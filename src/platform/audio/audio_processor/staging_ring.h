// Private single-threaded ring of samples inside one conversion stage. Sized once; never
// allocates afterwards. Used only on the capture worker's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace murmurscope::platform::audio::audio_processor {

// Only the oldest sample's index and the count are stored; the write position is derived from
// them, so a full ring and an empty one differ by size_ alone.
class StagingRing {
 public:
  explicit StagingRing(std::size_t capacity_samples) : buffer_(capacity_samples, 0.0f) {}

  std::size_t capacity() const { return buffer_.size(); }
  std::size_t occupancy() const { return size_; }
  std::size_t room() const { return buffer_.size() - size_; }

  // Stores the leading samples that fit and returns their number; the rest are left to the caller,
  // and nothing already held is overwritten.
  std::size_t push(std::span<const float> samples) {
    const std::size_t count = std::min(samples.size(), room());
    // With capacity 4, head_ 3 and size_ 2, writing starts at slot 1. The lower bound of 1 avoids
    // a modulo by zero in a ring of no capacity.
    std::size_t tail = (head_ + size_) % std::max<std::size_t>(buffer_.size(), 1);
    for (std::size_t i = 0; i < count; ++i) {
      buffer_[tail] = samples[i];
      tail = tail + 1 == buffer_.size() ? 0 : tail + 1;
    }
    size_ += count;
    return count;
  }

  // Oldest first; when fewer are held than asked for, the end of `out` keeps its old contents.
  std::size_t pop(std::span<float> out) {
    const std::size_t count = std::min(out.size(), size_);
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = buffer_[head_];
      head_ = head_ + 1 == buffer_.size() ? 0 : head_ + 1;
    }
    size_ -= count;
    return count;
  }

 private:
  std::vector<float> buffer_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace murmurscope::platform::audio::audio_processor
