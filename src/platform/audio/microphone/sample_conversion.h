// Conversion of delivered microphone samples to 32-bit float in -1.0 … 1.0. Pure functions.
#pragma once

#include <cstdint>
#include <span>

namespace murmurscope::platform::audio::microphone {

// x × 2^-15: -32768 → -1.0, 32767 → 0.999969482421875.
inline float i16_to_f32(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
// The offset form: 0 → -1.0, 32768 → 0.0, 65535 → 0.999969482421875.
inline float u16_to_f32(std::uint16_t x) {
  return i16_to_f32(static_cast<std::int16_t>(static_cast<std::uint16_t>(x ^ 0x8000u)));
}

// `out` must hold at least `in.size()` values.
void convert_i16(std::span<const std::int16_t> in, std::span<float> out);
void convert_u16(std::span<const std::uint16_t> in, std::span<float> out);

}  // namespace murmurscope::platform::audio::microphone
