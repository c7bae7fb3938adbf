/*
 * Converts float samples to 16-bit little-endian PCM, optionally averaging stereo and resampling
 * by linear interpolation. The stages are per-sample helpers reading through Channel, so
 * to_speech_pcm runs them all in one pass without intermediate buffers, while the other public
 * functions expose one stage each. Nothing is carried between calls: every block is resampled on
 * its own, starting at its first sample.
 */
#include "platform/stt/pcm/pcm.h"

#include <algorithm>
#include <cmath>

namespace murmurscope::platform::stt::pcm {

namespace {

// A block's samples as one channel, averaged on the fly when they are interleaved pairs.
struct Channel {
  std::span<const float> samples;
  bool stereo;

  // Counts frames, not floats; an odd last sample of a stereo block is left out, so 5 floats give
  // 2 frames.
  std::size_t size() const { return stereo ? samples.size() / 2 : samples.size(); }
  float operator[](std::size_t j) const {
    return stereo ? (samples[2 * j] + samples[2 * j + 1]) * 0.5f : samples[j];
  }
};

std::size_t resampled_count(std::size_t n, std::uint32_t from_rate_hz, std::uint32_t to_rate_hz) {
  if (from_rate_hz == to_rate_hz) return n;
  if (n == 0 || from_rate_hz == 0 || to_rate_hz == 0) return 0;
  const double to = to_rate_hz;
  const double from = from_rate_hz;
  // Rounds up, so a short block still yields output: 100 samples from 48000 to 16000 Hz give 34,
  // not 33.
  return static_cast<std::size_t>(std::ceil(static_cast<double>(n) * to / from));
}

// Output sample i of the linear interpolation; i < resampled_count(input.size(), …).
float resampled_at(const Channel& input, std::size_t i, std::uint32_t from_rate_hz,
                   std::uint32_t to_rate_hz) {
  if (from_rate_hz == to_rate_hz) return input[i];
  const double from = from_rate_hz;
  const double to = to_rate_hz;
  // Position of output i in the input. From 44100 to 16000 Hz, i = 1 lies at 2.75625, mixing about
  // 24% of sample 2 with 76% of sample 3.
  const double x = static_cast<double>(i) * from / to;
  const auto k = static_cast<std::size_t>(std::floor(x));
  const auto k2 = static_cast<std::size_t>(std::ceil(x));
  // Whole positions need no mixing. Past the last sample there is no right neighbour, so the last
  // one is repeated: doubling the rate of 2 samples puts i = 3 at 1.5, which takes sample 1.
  if (k2 >= input.size() || k == k2) return input[std::min(k, input.size() - 1)];
  const auto t = static_cast<float>(x - static_cast<double>(k));
  return t * input[k2] + (1.0f - t) * input[k];
}

void write_pcm16(float sample, std::uint8_t* out) {
  // Clamping comes before the cast because converting an out-of-range float is undefined; 1.5
  // becomes 32767.
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  // Converting NaN to an integer is undefined; it carries no sound, so it becomes silence.
  const auto value = std::isnan(scaled) ? std::int16_t{0} : static_cast<std::int16_t>(scaled);
  const auto bits = static_cast<std::uint16_t>(value);
  // Low byte first whatever the machine's byte order: -2 is written as FE FF.
  out[0] = static_cast<std::uint8_t>(bits & 0xFF);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace

std::vector<float> downmix_stereo(std::span<const float> samples) {
  const Channel input{samples, true};
  std::vector<float> mono(input.size());
  for (std::size_t j = 0; j < mono.size(); ++j) mono[j] = input[j];
  return mono;
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate_hz,
                                   std::uint32_t to_rate_hz) {
  const Channel input{samples, false};
  std::vector<float> out(resampled_count(input.size(), from_rate_hz, to_rate_hz));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = resampled_at(input, i, from_rate_hz, to_rate_hz);
  }
  return out;
}

std::vector<std::uint8_t> to_pcm16_bytes(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) write_pcm16(samples[i], &bytes[2 * i]);
  return bytes;
}

std::vector<std::uint8_t> to_speech_pcm(std::span<const float> samples, bool stereo,
                                        std::uint32_t from_rate_hz, std::uint32_t to_rate_hz) {
  const Channel input{samples, stereo};
  const std::size_t count = resampled_count(input.size(), from_rate_hz, to_rate_hz);
  std::vector<std::uint8_t> bytes(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    write_pcm16(resampled_at(input, i, from_rate_hz, to_rate_hz), &bytes[2 * i]);
  }
  return bytes;
}

}  // namespace murmurscope::platform::stt::pcm
