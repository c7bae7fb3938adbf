// The audio of one stream on its way to the service, so that a reconnect loses no speech: what
// waits to be sent (kept while no connection is up, up to a bound), and what the current
// connection was sent after the end of its last final turn (the service never finished that
// speech, so a lost connection sends it again on the next one). Positions are byte offsets in the
// stream's 16 kHz PCM since its first audio: the meeting's time, whatever the connections did.
// Session loop task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace murmurscope::platform::stt {

// 30 s of 16 kHz 16-bit mono.
inline constexpr std::size_t kBacklogBytes = 30 * 32000;

class AudioBacklog {
 public:
  explicit AudioBacklog(std::size_t limit_bytes = kBacklogBytes) : limit_(limit_bytes) {}

  // Audio pushed at `position`. A gap before it (audio dropped on the way) is filled with
  // silence, so that what follows keeps its place in time. Beyond the bound the oldest goes.
  void add(std::uint64_t position, std::span<const std::uint8_t> bytes);

  std::size_t pending_bytes() const { return pending_.size(); }
  // Where the next byte sent lies: the time of a new connection's first audio.
  std::uint64_t front_position() const { return pending_position_; }

  // The next frame of at most `maximum` bytes, when at least `minimum` wait.
  std::optional<std::vector<std::uint8_t>> take_frame(std::size_t minimum, std::size_t maximum);
  // A taken frame reached the connection.
  void sent(const std::vector<std::uint8_t>& frame);
  // A taken frame could not be sent: it waits at the front again.
  void unsent(const std::vector<std::uint8_t>& frame);

  // The service finished the speech up to `position`: no need to send it again.
  void finalized(std::uint64_t position);
  // The connection is gone: what it was sent after its last final turn waits again, first.
  void connection_lost();

  // Bytes dropped at the bound since the last call.
  std::uint64_t take_dropped_bytes();

 private:
  void keep_within_bound();

  std::size_t limit_;
  bool started_ = false;
  std::deque<std::uint8_t> pending_;
  std::uint64_t pending_position_ = 0;
  // Sent on the current connection after its last final turn; it ends where pending_ begins.
  std::deque<std::uint8_t> unfinished_;
  std::uint64_t dropped_bytes_ = 0;
};

}  // namespace murmurscope::platform::stt
