/*
 * Builds signals as closures over their parameters: each computes a sample from time and channel
 * alone and keeps no position, so devices can evaluate one at different rates and moments and
 * still agree. Files are read into memory up front through libsndfile, and echo_of combines two
 * signals into a third.
 */
#include "os/audio/sim/sim_signal.h"

#include <cmath>
#include <memory>
#include <numbers>

#include <sndfile.h>

namespace murmurscope::os::audio {

SimSignal silence() {
  return [](double, std::uint16_t) { return 0.0f; };
}

SimSignal sine(double frequency_hz, float amplitude) {
  return [frequency_hz, amplitude](double seconds, std::uint16_t) {
    return amplitude *
           static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency_hz * seconds));
  };
}

SimSignal noise(std::uint32_t seed, float amplitude) {
  return [seed, amplitude](double seconds, std::uint16_t) {
    // A stateless hash of the sample index keeps the signal a pure function of time.
    auto index = static_cast<std::uint64_t>(std::llround(seconds * 48000.0));
    // The seed shifts the input of a SplitMix64-style mix, whose shifts and multiplications spread
    // neighbouring indexes over all 64 bits.
    std::uint64_t x = index * 0x9E3779B97F4A7C15ull + seed;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 53 bits fit a double exactly and give a value in [0, 1), which the next line maps to
    // [-1, 1) before scaling.
    double unit = static_cast<double>(x >> 11) / static_cast<double>(1ull << 53);
    return amplitude * static_cast<float>(unit * 2.0 - 1.0);
  };
}

SimSignal samples(std::vector<float> frames, std::uint16_t channels, std::uint32_t sample_rate,
                  bool loop) {
  // Shared, so that copying the signal copies a pointer and not the audio.
  auto data = std::make_shared<const std::vector<float>>(std::move(frames));
  // Guards the division by channels below.
  if (channels == 0) channels = 1;
  return [data, channels, sample_rate, loop](double seconds, std::uint16_t channel) {
    // An incomplete last frame is left out: 7 values in 2 channels make 3 frames.
    std::size_t frame_count = data->size() / channels;
    if (frame_count == 0 || seconds < 0) return 0.0f;
    // Takes the frame at or before the time, without interpolation: 16 kHz data read at 48 kHz
    // repeats each frame three times. The small addition keeps a product just below a whole number
    // from falling to the previous frame.
    auto frame = static_cast<std::size_t>(std::floor(seconds * sample_rate + 1e-9));
    if (frame >= frame_count) {
      if (!loop) return 0.0f;
      // With 5 frames, frame 12 wraps to frame 2.
      frame %= frame_count;
    }
    std::uint16_t source_channel = channel < channels ? channel : channels - 1;
    return (*data)[frame * channels + source_channel];
  };
}

std::expected<SimSignal, std::string> wav_file(const std::filesystem::path& path, bool loop) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // No handle exists after a failed open, so libsndfile's error is asked for with null.
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  std::vector<float> frames(static_cast<std::size_t>(info.frames) *
                            static_cast<std::size_t>(info.channels));
  sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  // Drops the unread tail if fewer frames came than the header announced.
  frames.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
  return samples(std::move(frames), static_cast<std::uint16_t>(info.channels),
                 static_cast<std::uint32_t>(info.samplerate), loop);
}

SimSignal echo_of(SimSignal far_end, double delay_ms, float gain, SimSignal near_end) {
  return [far_end = std::move(far_end), delay = delay_ms / 1000.0, gain,
          near_end = std::move(near_end)](double seconds, std::uint16_t channel) {
    // With a delay of 100 ms, time 0.25 s hears the far end at 0.15 s. Before the delay has passed
    // the far end is not evaluated, so it gets no negative time from here.
    float echo = seconds >= delay ? gain * far_end(seconds - delay, 0) : 0.0f;
    return near_end(seconds, channel) + echo;
  };
}

std::expected<void, std::string> write_wav_file(const std::filesystem::path& path,
                                                const std::vector<float>& frames,
                                                std::uint16_t channels, std::uint32_t sample_rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample_rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  // Counts whole frames, so channels must not be 0; 1000 values in 2 channels are 500 frames.
  sf_count_t count = static_cast<sf_count_t>(frames.size() / channels);
  sf_count_t written = sf_writef_float(file, frames.data(), count);
  sf_close(file);
  if (written != count) return std::unexpected("short write to " + path.string());
  return {};
}

}  // namespace murmurscope::os::audio
