// Signals the sim backend plays into its devices: a value per channel as a function of the time
// since the sim clock's epoch, so a microphone and a render endpoint share one timeline and an
// echo of what an endpoint plays can be mixed into a microphone. Signals are pure and cheap to
// copy; any thread may evaluate them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace murmurscope::os::audio {

using SimSignal = std::function<float(double seconds, std::uint16_t channel)>;

SimSignal silence();
SimSignal sine(double frequency_hz, float amplitude);
// White noise in [-amplitude, amplitude], the same for the same seed; one value per 48 kHz
// sample period, the same on every channel.
SimSignal noise(std::uint32_t seed, float amplitude);
// `frames` interleaved in `channels` at `sample_rate`; silence after the end unless `loop`.
SimSignal samples(std::vector<float> frames, std::uint16_t channels, std::uint32_t sample_rate,
                  bool loop = false);
// A WAV (or any libsndfile format) file, read once; channels beyond the file's repeat its last.
std::expected<SimSignal, std::string> wav_file(const std::filesystem::path& path,
                                               bool loop = false);
// `near_end` plus `far_end` delayed by `delay_ms` and scaled by `gain`, mixed to every channel
// from the far end's first channel: a microphone that hears a loudspeaker.
SimSignal echo_of(SimSignal far_end, double delay_ms, float gain, SimSignal near_end);

// Writes `frames` (interleaved) as a 16-bit PCM WAV file: fixtures generated at test time.
std::expected<void, std::string> write_wav_file(const std::filesystem::path& path,
                                                const std::vector<float>& frames,
                                                std::uint16_t channels, std::uint32_t sample_rate);

}  // namespace murmurscope::os::audio
