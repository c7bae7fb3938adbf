/*
 * Applies the header's per-sample conversions to a whole block; the input's length sets the loop,
 * so a longer out keeps its old tail.
 */
#include "platform/audio/microphone/sample_conversion.h"

namespace murmurscope::platform::audio::microphone {

void convert_i16(std::span<const std::int16_t> in, std::span<float> out) {
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = i16_to_f32(in[i]);
}

void convert_u16(std::span<const std::uint16_t> in, std::span<float> out) {
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = u16_to_f32(in[i]);
}

}  // namespace murmurscope::platform::audio::microphone
