// Generated test signals and their measures (no sample files).
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace murmurscope::test_support {

// `frames` frames of a sine, the same in each of `channels` interleaved channels.
inline std::vector<float> sine(double frequency_hz, double rate_hz, std::size_t frames,
                               std::size_t channels = 1, double amplitude = 0.5) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz *
                                                static_cast<double>(i) / rate_hz));
    for (std::size_t c = 0; c < channels; ++c) samples[i * channels + c] = value;
  }
  return samples;
}

// The seed fixes the engine's sequence, so a run with the same arguments and standard library
// repeats the same noise.
inline std::vector<float> white_noise(std::size_t count, double amplitude, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> uniform(static_cast<float>(-amplitude),
                                                static_cast<float>(amplitude));
  std::vector<float> samples(count);
  for (auto& sample : samples) sample = uniform(engine);
  return samples;
}

// One channel of an interleaved signal.
inline std::vector<float> channel_of(std::span<const float> samples, std::size_t channels,
                                     std::size_t channel) {
  std::vector<float> out;
  out.reserve(samples.size() / channels);
  // With 2 channels and channel 1 this takes indices 1, 3, 5 and so on. The channel count must not
  // be zero, as it is both divisor and step.
  for (std::size_t i = channel; i < samples.size(); i += channels) out.push_back(samples[i]);
  return out;
}

// A voice-like signal: harmonics of a wandering pitch, in syllables of about 200 ms with
// pauses between words. Mono.
inline std::vector<float> speech_like(std::size_t frames, double rate_hz, std::uint32_t seed,
                                      double amplitude = 0.3) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<float> samples(frames, 0.0f);
  double phase = 0.0;
  std::size_t i = 0;
  while (i < frames) {
    // A syllable lasts 120 to 280 ms, which is 5760 to 13440 frames at 48 kHz.
    const auto syllable = static_cast<std::size_t>((0.12 + 0.16 * unit(engine)) * rate_hz);
    // About three pauses in ten last 250 ms, the others 40 ms. They need no writing, as the buffer
    // starts out as zeros.
    const auto pause = static_cast<std::size_t>((unit(engine) < 0.3 ? 0.25 : 0.04) * rate_hz);
    const double pitch = 100.0 + 120.0 * unit(engine);
    // The pitch drifts by up to 30 Hz up or down across one syllable.
    const double glide = (unit(engine) - 0.5) * 60.0;
    for (std::size_t k = 0; k < syllable && i < frames; ++k, ++i) {
      const double progress = static_cast<double>(k) / static_cast<double>(syllable);
      // Half a sine period: the syllable rises from zero and falls back towards it, so its edges
      // do not click.
      const double envelope = std::sin(std::numbers::pi * progress);
      // The phase is summed step by step because the pitch changes with every frame; computing it
      // from the time and the current pitch would make the wave jump.
      phase += 2.0 * std::numbers::pi * (pitch + glide * progress) / rate_hz;
      double value = 0.0;
      for (int harmonic = 1; harmonic <= 12; ++harmonic) {
        value += std::sin(harmonic * phase) / harmonic;
      }
      samples[i] = static_cast<float>(amplitude * envelope * value * 0.6);
    }
    // This may step past the end; the outer loop then stops without writing.
    i += pause;
  }
  return samples;
}

inline double rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

inline double energy(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return sum;
}

// Takes a ratio of energies, not of amplitudes, hence the factor 10: a ratio of 100 gives 20 dB. A
// ratio of zero gives minus infinity.
inline double decibels(double energy_ratio) { return 10.0 * std::log10(energy_ratio); }

// Amplitude of the component at `frequency_hz` (Goertzel over the whole span, Hann window).
inline double tone_amplitude(std::span<const float> samples, double frequency_hz, double rate_hz) {
  const std::size_t n = samples.size();
  if (n == 0) return 0.0;
  std::complex<double> acc = 0.0;
  double window_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                               static_cast<double>(n));
    const double phase = -2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate_hz;
    acc += window * samples[i] * std::polar(1.0, phase);
    window_sum += window;
  }
  // A real sine splits evenly between the positive and the negative frequency, so the sum holds
  // half its amplitude times the window's sum. An amplitude of 0.5 leaves about 0.25 after the
  // division, and doubling restores it.
  return 2.0 * std::abs(acc) / window_sum;
}

}  // namespace murmurscope::test_support
