// Conversions of the speech-to-text hand-off: 48 kHz float blocks (interleaved stereo for
// system audio) become 16 kHz mono 16-bit little-endian PCM. Pure functions, callable from any
// thread; each allocates its result once and makes one pass over its input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace murmurscope::platform::stt::pcm {

// (left + right) × 0.5 per frame; a lone last sample is ignored.
std::vector<float> downmix_stereo(std::span<const float> samples);

// Linear interpolation between neighbours, starting at the block's first sample; nothing is
// carried from one block to the next. From 48000 Hz to 16000 Hz this keeps every third sample,
// with no filtering.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate_hz,
                                   std::uint32_t to_rate_hz);

// Scales by 32767, clamps to the 16-bit range, truncates toward zero (NaN becomes 0) and writes
// each value low byte first.
std::vector<std::uint8_t> to_pcm16_bytes(std::span<const float> samples);

// The three steps above in one pass and one allocation, byte for byte their result:
// to_pcm16_bytes(resample_linear(stereo ? downmix_stereo(samples) : samples, from, to)).
std::vector<std::uint8_t> to_speech_pcm(std::span<const float> samples, bool stereo,
                                        std::uint32_t from_rate_hz, std::uint32_t to_rate_hz);

}  // namespace murmurscope::platform::stt::pcm
