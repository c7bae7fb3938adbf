// Signals and measures shared by the audio benchmarks.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace murmurscope::bench {

inline std::vector<float> sine(double frequency_hz, double rate_hz, std::size_t frames,
                               std::size_t channels, double amplitude = 0.5) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz *
                                                static_cast<double>(i) / rate_hz));
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = value;
  }
  return out;
}

inline std::vector<float> noise(std::size_t count, double amplitude, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> uniform(static_cast<float>(-amplitude),
                                                static_cast<float>(amplitude));
  std::vector<float> out(count);
  for (auto& sample : out) sample = uniform(engine);
  return out;
}

inline double mean_power(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

// Least-squares fit of a·sin + b·cos + c at a known frequency; returns the fitted tone's power
// and the power of what is left (noise, distortion, images).
struct ToneFit {
  double tone_power;
  double residual_power;
};

inline ToneFit fit_tone(std::span<const float> samples, double frequency_hz, double rate_hz) {
  // Normal equations of the 3-parameter fit, solved by Cramer's rule.
  double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
  const double omega = 2.0 * std::numbers::pi * frequency_hz / rate_hz;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double s = std::sin(omega * static_cast<double>(i));
    const double c = std::cos(omega * static_cast<double>(i));
    const double y = samples[i];
    ss += s * s;
    sc += s * c;
    s1 += s;
    cc += c * c;
    c1 += c;
    n += 1;
    ys += y * s;
    yc += y * c;
    y1 += y;
  }
  auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h,
                 double k) {
    return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  };
  const double det = det3(ss, sc, s1, sc, cc, c1, s1, c1, n);
  const double a = det3(ys, sc, s1, yc, cc, c1, y1, c1, n) / det;
  const double b = det3(ss, ys, s1, sc, yc, c1, s1, y1, n) / det;
  const double offset = det3(ss, sc, ys, sc, cc, yc, s1, c1, y1) / det;
  double tone = 0.0;
  double residual = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double fitted = a * std::sin(omega * static_cast<double>(i)) +
                          b * std::cos(omega * static_cast<double>(i)) + offset;
    tone += fitted * fitted;
    const double error = samples[i] - fitted;
    residual += error * error;
  }
  const double count = static_cast<double>(samples.size());
  return {tone / count, residual / count};
}

inline double decibels(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace murmurscope::bench
