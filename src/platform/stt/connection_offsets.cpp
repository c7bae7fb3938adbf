/*
 * Shifts turn numbers and times from one connection's scale to the stream's. begin_connection must
 * run before the first turn of each connection, because it freezes the bases that apply adds,
 * while apply keeps raising the highest number for the next connection.
 */
#include "platform/stt/connection_offsets.h"

#include <charconv>
#include <limits>
#include <string>

namespace murmurscope::platform::stt {
namespace {

std::int64_t add_saturated(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum overflows only when both operands have the same sign, so the sign of b gives the
    // direction.
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

void ConnectionOffsets::begin_connection(std::uint64_t first_audio_byte) {
  // After turn 4 the base is 5, so the next connection's turn 0 becomes 5.
  turn_base_ = highest_turn_ ? *highest_turn_ + 1 : 0;
  std::uint64_t sent_ms = first_audio_byte / kPcmBytesPerMillisecond;
  time_base_ms_ = sent_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                      ? std::numeric_limits<std::int64_t>::max()
                      : static_cast<std::int64_t>(sent_ms);
}

TextOutput ConnectionOffsets::apply(TextOutput turn) {
  std::uint64_t number = 0;
  const char* begin = turn.segment.data();
  const char* end = begin + turn.segment.size();
  auto [rest, failure] = std::from_chars(begin, end, number);
  // A segment that is not wholly a number passes unchanged; its times are still shifted.
  if (failure == std::errc() && rest == end) {
    std::uint64_t shifted = 0;
    if (__builtin_add_overflow(number, turn_base_, &shifted)) {
      shifted = std::numeric_limits<std::uint64_t>::max();
    }
    turn.segment = std::to_string(shifted);
    if (!highest_turn_ || shifted > *highest_turn_) highest_turn_ = shifted;
  }
  turn.start = add_saturated(turn.start, time_base_ms_);
  turn.end = add_saturated(turn.end, time_base_ms_);
  return turn;
}

}  // namespace murmurscope::platform::stt
