#include "platform/stt/pcm/pcm.h"

#include <algorithm>
#include <cmath>

namespace murmurscope::platform::stt::pcm {

std::vector<float> downmix_stereo(std::span<const float> samples) {
  std::vector<float> mono(samples.size() / 2);
  for (std::size_t j = 0; j < mono.size(); ++j) {
    mono[j] = (samples[2 * j] + samples[2 * j + 1]) * 0.5f;
  }
  return mono;
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate_hz,
                                   std::uint32_t to_rate_hz) {
  if (from_rate_hz == to_rate_hz) return {samples.begin(), samples.end()};
  if (samples.empty() || from_rate_hz == 0 || to_rate_hz == 0) return {};
  const double n = static_cast<double>(samples.size());
  const double from = from_rate_hz;
  const double to = to_rate_hz;
  const auto count = static_cast<std::size_t>(std::ceil(n * to / from));
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i) * from / to;
    const auto k = static_cast<std::size_t>(std::floor(x));
    const auto k2 = static_cast<std::size_t>(std::ceil(x));
    if (k2 >= samples.size() || k == k2) {
      out[i] = samples[std::min(k, samples.size() - 1)];
      continue;
    }
    const auto t = static_cast<float>(x - static_cast<double>(k));
    out[i] = t * samples[k2] + (1.0f - t) * samples[k];
  }
  return out;
}

std::vector<std::uint8_t> to_pcm16_bytes(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float scaled = std::clamp(samples[i] * 32767.0f, -32768.0f, 32767.0f);
    // Converting NaN to an integer is undefined; it carries no sound, so it becomes silence.
    const auto value = std::isnan(scaled) ? std::int16_t{0} : static_cast<std::int16_t>(scaled);
    const auto bits = static_cast<std::uint16_t>(value);
    bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return bytes;
}

}  // namespace murmurscope::platform::stt::pcm
