// Places the turns of every connection of one stream on the stream's own scale. The service
// numbers the turns of each of its sessions from 0 and times them from that session's start,
// so after a reconnect its turns would collide with, and replace, earlier turns in the store.
// Each connection's turn numbers therefore continue after the highest number handed on so far,
// and its times are shifted by where its first audio lies in the stream (the service's times are
// times in the audio it received; the stream keeps the audio of a reconnect's gap, so this is
// meeting time). Session loop task only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/stt/text_output.h"

namespace murmurscope::platform::stt {

// 16 kHz, 16-bit mono: 32 bytes per millisecond.
inline constexpr std::uint64_t kPcmBytesPerMillisecond = 32;

class ConnectionOffsets {
 public:
  // A new connection is up; its first audio lies `first_audio_byte` bytes into the stream.
  void begin_connection(std::uint64_t first_audio_byte);
  // The turn on the stream's scale; remembers the highest turn number handed on.
  TextOutput apply(TextOutput turn);

 private:
  std::uint64_t turn_base_ = 0;
  std::int64_t time_base_ms_ = 0;
  std::optional<std::uint64_t> highest_turn_;
};

}  // namespace murmurscope::platform::stt
