// The echo processor with the packaged canceller and suppressor, on generated signals. These
// check properties (how much echo and noise go, how much speech stays), not exact samples.
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/echo_processor/echo_processor.h"
#include "platform/audio/support/signals.h"

namespace murmurscope::platform::audio::echo_processor {
namespace {

using audio_processor::make_sample_ring;

// Samples per channel in 10 ms at 48 kHz. A stereo system block holds twice as many.
constexpr std::size_t kFramesPerStep = 480;
constexpr double kRate = 48000.0;

struct Run {
  std::vector<float> raw;
  std::vector<float> cleaned;
  std::vector<float> system;
};

// Feeds 10 ms of each signal per step, as the capture workers would, and collects the outputs.
Run run(const std::vector<float>& far_end, const std::vector<float>& microphone) {
  EchoProcessor processor;
  // Room for four steps, though each step is drained before the next is pushed.
  auto system_ring = make_sample_ring(4 * kRenderFrameSamples);
  auto mic_ring = make_sample_ring(4 * kCaptureFrameSamples);
  processor.attach_ring_consumers(std::move(system_ring.consumer), std::move(mic_ring.consumer));
  Run out;
  std::vector<float> stereo(2 * kFramesPerStep);
  // The microphone sets the length, and a tail shorter than one step is left out. The far end must
  // be at least as long, since it is read at the same positions.
  for (std::size_t at = 0; at + kFramesPerStep <= microphone.size(); at += kFramesPerStep) {
    for (std::size_t i = 0; i < kFramesPerStep; ++i) {
      // Interleaved stereo, with the right channel a little quieter so that the two are not
      // identical.
      stereo[2 * i] = far_end[at + i];
      stereo[2 * i + 1] = 0.8f * far_end[at + i];
    }
    // Both streams are pushed before the step, so each call finds exactly one block and one frame.
    system_ring.producer.push(stereo);
    mic_ring.producer.push(std::span<const float>(microphone.data() + at, kFramesPerStep));
    auto step = processor.process_audio();
    out.system.insert(out.system.end(), step.system.begin(), step.system.end());
    out.raw.insert(out.raw.end(), step.raw_microphone.begin(), step.raw_microphone.end());
    out.cleaned.insert(out.cleaned.end(), step.cleaned_microphone.begin(),
                       step.cleaned_microphone.end());
  }
  return out;
}

// Only the end is limited to the signal, so from_s must lie within it. From 15 to 20 s covers
// samples 720000 up to 960000.
double energy_between(const std::vector<float>& samples, double from_s, double to_s) {
  const auto from = static_cast<std::size_t>(from_s * kRate);
  const auto to = std::min(samples.size(), static_cast<std::size_t>(to_s * kRate));
  return test_support::energy(std::span<const float>(samples.data() + from, to - from));
}

// A room: the far end comes back 30 ms later with a few weaker reflections.
std::vector<float> through_echo_path(const std::vector<float>& far_end) {
  struct Tap {
    std::size_t delay;
    float gain;
  };
  // Delays are in samples: 1440 / 48000 is 30 ms, and the last reflection at 2150 arrives after
  // about 45 ms.
  const Tap taps[] = {{1440, 0.5f}, {1510, -0.2f}, {1730, 0.1f}, {2150, 0.05f}};
  std::vector<float> echo(far_end.size(), 0.0f);
  for (const auto& tap : taps) {
    // Starting at the delay keeps the index into the far end from going below zero.
    for (std::size_t i = tap.delay; i < far_end.size(); ++i)
      echo[i] += tap.gain * far_end[i - tap.delay];
  }
  return echo;
}

TEST(EchoProcessorWithWebrtc, RemovesAtLeast10dBOfEchoAfter20Seconds) {
  const std::size_t frames = static_cast<std::size_t>(20 * kRate);
  const auto far_end = test_support::speech_like(frames, kRate, 1, 0.4);
  auto microphone = through_echo_path(far_end);
  const auto floor_noise = test_support::white_noise(frames, 0.0005, 9);
  for (std::size_t i = 0; i < frames; ++i) microphone[i] += floor_noise[i];

  const auto result = run(far_end, microphone);
  // 960000 frames are exactly 2000 steps, so nothing is cut off. The system output is stereo and
  // therefore twice as long.
  ASSERT_EQ(result.raw.size(), frames);
  ASSERT_EQ(result.system.size(), 2 * frames);
  // Raw over cleaned, so a larger value means more was removed. Only the last five seconds count,
  // which gives the canceller 15 s to adapt.
  const double reduction_db = test_support::decibels(energy_between(result.raw, 15, 20) /
                                                     energy_between(result.cleaned, 15, 20));
  EXPECT_GE(reduction_db, 10.0);
}

TEST(EchoProcessorWithWebrtc, ReducesSteadyNoiseByAtLeast6dB) {
  const std::size_t frames = static_cast<std::size_t>(5 * kRate);
  // A silent far end leaves no echo to remove, so the reduction measured is that of the noise.
  const std::vector<float> silence(frames, 0.0f);
  const auto noise = test_support::white_noise(frames, 0.05, 4);
  const auto result = run(silence, noise);
  const double reduction_db = test_support::decibels(energy_between(result.raw, 3, 5) /
                                                     energy_between(result.cleaned, 3, 5));
  EXPECT_GE(reduction_db, 6.0);
}

TEST(EchoProcessorWithWebrtc, KeepsSpeechWithinAFewDecibels) {
  const std::size_t frames = static_cast<std::size_t>(8 * kRate);
  const std::vector<float> silence(frames, 0.0f);
  const auto speech = test_support::speech_like(frames, kRate, 3, 0.3);
  const auto result = run(silence, speech);
  // Cleaned over raw, the reverse of the tests above: a loss of speech is negative, and the upper
  // bound catches speech that was made louder.
  const double change_db = test_support::decibels(energy_between(result.cleaned, 2, 8) /
                                                  energy_between(result.raw, 2, 8));
  EXPECT_GT(change_db, -3.0);
  EXPECT_LT(change_db, 1.0);
}

}  // namespace
}  // namespace murmurscope::platform::audio::echo_processor
