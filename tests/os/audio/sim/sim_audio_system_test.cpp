/*
 * Runs the simulated audio pieces on time the tests control themselves. A signal is a function of
 * time in seconds and channel, and signals nest: an echo wraps a far and a near one. The simulated
 * system feeds an input's signal to the stream callback as its clock is advanced. Threads blocked
 * on a manual clock return once enough time has been added, so a test first waits until the clock
 * counts the sleeper and only then advances it.
 */
#include "os/audio/sim/sim_audio_system.h"

#include <cmath>
#include <filesystem>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder/temp_folder.h"

namespace murmurscope::os::audio {
namespace {

using std::chrono::milliseconds;

TEST(SimSignal, WavFilesRoundTripAtTheirOwnRate) {
  const test_support::TempFolder root("murmurscope-wav");
  const auto& folder = root.path();
  std::vector<float> frames;
  for (int i = 0; i < 441; ++i) {
    // Frame i holds i/1000 on channel 0 and its negative on channel 1, so frame 100 reads 0.1 and
    // -0.1 and swapped channels would show. 441 frames at 44100 Hz last 10 ms.
    frames.push_back(static_cast<float>(i) / 1000.0f);
    frames.push_back(-static_cast<float>(i) / 1000.0f);
  }
  ASSERT_TRUE(write_wav_file(folder / "ramp.wav", frames, 2, 44100));
  auto signal = wav_file(folder / "ramp.wav");
  ASSERT_TRUE(signal);
  // The tolerance absorbs rounding from storage, yet the neighbouring frame, 0.001 away, would
  // still fail.
  EXPECT_NEAR((*signal)(100.0 / 44100, 0), 0.1f, 1e-4);
  EXPECT_NEAR((*signal)(100.0 / 44100, 1), -0.1f, 1e-4);
  EXPECT_EQ((*signal)(0.02, 0), 0.0f);  // past the end, not looping
  EXPECT_FALSE(wav_file(folder / "missing.wav"));
}

TEST(SimSignal, GeneratedSignalsAndEchoes) {
  auto far = sine(1000, 0.5f);
  auto near = noise(7, 0.1f);
  auto mic = echo_of(far, 80, 0.25f, near);
  for (double t : {0.0, 0.05, 0.079}) EXPECT_EQ(mic(t, 0), near(t, 0)) << t;
  // From 80 ms on, the echo reads the far signal 0.08 s earlier: at 0.1234 s it adds a quarter of
  // far(0.0434).
  for (double t : {0.08, 0.1234, 1.5}) {
    EXPECT_NEAR(mic(t, 1), near(t, 1) + 0.25f * far(t - 0.08, 0), 1e-6) << t;
  }
  EXPECT_EQ(noise(7, 0.1f)(0.5, 0), near(0.5, 0));
  EXPECT_NE(noise(8, 0.1f)(0.5, 0), near(0.5, 0));
  EXPECT_EQ(silence()(3.0, 1), 0.0f);
  // Two mono frames at 2 Hz last one second, so 1.25 s wraps to 0.25 s, inside the first frame.
  auto looped = samples({1.0f, 2.0f}, 1, 2, true);
  EXPECT_EQ(looped(1.25, 0), 1.0f);
}

TEST(SimAudioSystem, AMicrophoneHearsTheEchoOfAnEndpoint) {
  SimAudioSystem sim;
  sim.add_render(SimRenderSpec{"speakers", "Speakers", sine(500, 0.5f)});
  // The speakers must be added first, because their signal is looked up by id here.
  sim.add_input(SimInputSpec{"mic", "Mic", InputConfig{1, 48000, std::nullopt, SampleFormat::F32},
                             true, echo_of(sim.render_signal("speakers"), 10, 0.5f, silence())});
  sim.set_default_input("mic");
  std::vector<float> heard;
  auto device = sim.default_input_device();
  ASSERT_TRUE(device);
  auto stream = device->build_input_stream(
      {1, 48000, SampleFormat::F32},
      [&](const InputBlock& block) {
        auto* data = static_cast<const float*>(block.data);
        heard.insert(heard.end(), data, data + block.samples);
      },
      [](const AudioError&) {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  sim.sim_clock().advance(milliseconds(30));
  // 30 ms of mono at 48000 Hz is 1440 samples; the 10 ms echo delay makes the first 480 silent.
  // The peak is 0.5 * 0.5 = 0.25.
  ASSERT_EQ(heard.size(), 1440u);
  for (std::size_t i = 0; i < 480; ++i) EXPECT_EQ(heard[i], 0.0f);
  float peak = 0;
  for (std::size_t i = 480; i < heard.size(); ++i) peak = std::max(peak, std::abs(heard[i]));
  EXPECT_NEAR(peak, 0.25f, 0.01f);
  stream->reset();
  EXPECT_EQ(sim.live_input_streams(), 0u);
  sim.sim_clock().advance(milliseconds(30));
  EXPECT_EQ(heard.size(), 1440u);  // no callback after the release
}

TEST(SimClock, ManualTimeMovesOnlyWhenAdvanced) {
  SimClock clock;
  auto start = clock.now();
  auto slept = std::async(std::launch::async, [&] { clock.sleep_for(milliseconds(300)); });
  // Without this wait, the clock could move before the sleep begins, and the 300 ms would then
  // count from a later start.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(milliseconds(200));
  EXPECT_EQ(slept.wait_for(milliseconds(0)), std::future_status::timeout);
  clock.advance(milliseconds(100));
  slept.get();
  EXPECT_EQ(clock.now() - start, milliseconds(300));
  // The record holds the length asked for, not the 200 and 100 ms steps that ended it.
  EXPECT_EQ(clock.sleeps(), std::vector<AudioClock::Duration>{milliseconds(300)});
  EXPECT_EQ(clock.completed_waits(), 1u);
}

TEST(SimClock, AWaitForARingEndsAtTheRingOrWhenManualTimeHasPassed) {
  SimClock clock;
  base::Doorbell bell;
  auto rang =
      std::async(std::launch::async, [&] { return clock.wait_for_ring(bell, milliseconds(100)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1)) << "the waiter shows as a sleeper";
  bell.ring();
  EXPECT_TRUE(rang.get()) << "the ring ends the wait with time standing still";

  // The same bell is used again, so this also shows that the first ring was used up: a leftover
  // one would end the wait early with true.
  auto timed_out =
      std::async(std::launch::async, [&] { return clock.wait_for_ring(bell, milliseconds(100)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(milliseconds(90));
  EXPECT_EQ(timed_out.wait_for(milliseconds(0)), std::future_status::timeout);
  clock.advance(milliseconds(10));
  EXPECT_FALSE(timed_out.get());
}

}  // namespace
}  // namespace murmurscope::os::audio
