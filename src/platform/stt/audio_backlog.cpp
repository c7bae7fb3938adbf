/*
 * Holds one unbroken run of PCM in two adjacent deques: bytes sent but not yet finalized, then
 * bytes still waiting. pending_position_ marks the border between them, so the start of the sent
 * part is computed by subtraction and never stored. A frame from take_frame is in neither deque
 * until it goes to sent or unsent, so that must happen before another frame is taken or
 * connection_lost is called.
 */
#include "platform/stt/audio_backlog.h"

#include <algorithm>
#include <utility>

namespace murmurscope::platform::stt {

void AudioBacklog::add(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  // The first audio sets the origin, so a late start is not padded with silence from offset 0.
  if (!started_) {
    started_ = true;
    pending_position_ = position;
  }
  const std::uint64_t end = pending_position_ + pending_.size();
  // With held audio ending at 6400 and a block at 9600, 3200 zero bytes (100 ms) are inserted.
  if (position > end) {
    const std::uint64_t gap = position - end;
    if (gap >= limit_) {
      // Nothing kept would still fit before it: start again at this audio.
      dropped_bytes_ += pending_.size();
      pending_.clear();
      unfinished_.clear();
      pending_position_ = position;
    } else {
      pending_.insert(pending_.end(), static_cast<std::size_t>(gap), std::uint8_t{0});
    }
  } else if (position < end) {
    // Audio already held (it cannot come twice from the worker, but keep the time straight).
    bytes = bytes.subspan(
        std::min<std::size_t>(static_cast<std::size_t>(end - position), bytes.size()));
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  keep_within_bound();
}

std::optional<std::vector<std::uint8_t>> AudioBacklog::take_frame(std::size_t minimum,
                                                                  std::size_t maximum) {
  if (pending_.empty() || pending_.size() < minimum) return std::nullopt;
  const std::size_t length = std::min(pending_.size(), maximum);
  auto last = pending_.begin() + static_cast<std::ptrdiff_t>(length);
  std::vector<std::uint8_t> frame(pending_.begin(), last);
  pending_.erase(pending_.begin(), last);
  pending_position_ += length;
  return frame;
}

void AudioBacklog::sent(const std::vector<std::uint8_t>& frame) {
  unfinished_.insert(unfinished_.end(), frame.begin(), frame.end());
  // Trimming the oldest bytes keeps the end of unfinished_ touching the start of pending_.
  if (unfinished_.size() > limit_) {
    unfinished_.erase(unfinished_.begin(), unfinished_.begin() + static_cast<std::ptrdiff_t>(
                                                                     unfinished_.size() - limit_));
  }
}

void AudioBacklog::unsent(const std::vector<std::uint8_t>& frame) {
  pending_.insert(pending_.begin(), frame.begin(), frame.end());
  // Stepping back by the frame's length gives its bytes their old offsets again.
  pending_position_ -= frame.size();
}

void AudioBacklog::finalized(std::uint64_t position) {
  const std::uint64_t unfinished_position = pending_position_ - unfinished_.size();
  if (position <= unfinished_position) return;
  // Clipped to what was sent, so a position too far ahead never eats into pending_. Example:
  // pending_ starts at 9600 with 6400 bytes unfinished, so position 6400 removes 3200.
  const auto done = static_cast<std::ptrdiff_t>(
      std::min<std::uint64_t>(position - unfinished_position, unfinished_.size()));
  unfinished_.erase(unfinished_.begin(), unfinished_.begin() + done);
}

void AudioBacklog::connection_lost() {
  pending_.insert(pending_.begin(), unfinished_.begin(), unfinished_.end());
  pending_position_ -= unfinished_.size();
  unfinished_.clear();
  keep_within_bound();
}

std::uint64_t AudioBacklog::take_dropped_bytes() { return std::exchange(dropped_bytes_, 0); }

void AudioBacklog::keep_within_bound() {
  if (pending_.size() <= limit_) return;
  const std::size_t excess = pending_.size() - limit_;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(excess));
  pending_position_ += excess;
  dropped_bytes_ += excess;
  // It came before the audio just dropped: sent again, it would close that hole in time.
  unfinished_.clear();
}

}  // namespace murmurscope::platform::stt
