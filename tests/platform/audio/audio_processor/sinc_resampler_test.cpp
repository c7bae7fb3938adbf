/*
 * Tests the resampler that turns chunks of one or two interleaved channels from one rate to
 * another. step() moves samples from a source ring through the input buffer to an output ring, and
 * process() does the conversion on the buffers alone. Between calls the object keeps a history of
 * input frames and a position that grows by the rate ratio for each output frame and shrinks by
 * one for each input frame consumed. The expected counts follow from that state, so many tests
 * need a new resampler. flush_tail() converts the last partial chunk once there is room for all it
 * may make.
 */
#include "platform/audio/audio_processor/sinc_resampler.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/audio_processor/ring_helpers.h"
#include "platform/audio/audio_processor/sinc_group_kernel.h"
#include "platform/audio/audio_processor/staging_ring.h"
#include "platform/audio/support/allocation_counter.h"
#include "platform/audio/support/signals.h"

namespace murmurscope::platform::audio::audio_processor {
namespace {

using test_rings::drain;
using test_rings::fill;

struct SizeCase {
  std::uint32_t input_rate;
  std::size_t channels;
  double ratio;
  std::size_t input_chunk;
  std::size_t input_buffer_frames;
  std::size_t output_buffer_frames;
};

TEST(SincResampler, SizesItsBuffersForFourChunks) {
  // The ratio is input rate over output rate, and the input buffer holds four 10 ms chunks. The
  // output buffer holds those frames divided by the ratio, rounded up, plus 2: 1764 / 0.91875 =
  // 1920 gives 1922, and 880 / 0.459375 = 1915.65 gives 1916 + 2 = 1918.
  const SizeCase cases[] = {
      {44100, 2, 0.91875, 441, 1764, 1922},
      {16000, 1, 1.0 / 3.0, 160, 640, 1922},
      {22050, 1, 0.459375, 220, 880, 1918},
      {96000, 1, 2.0, 960, 3840, 1922},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input_rate);
    SincResampler resampler(c.channels, c.input_rate, 48000);
    EXPECT_DOUBLE_EQ(resampler.ratio(), c.ratio);
    EXPECT_EQ(resampler.input_chunk_frames(), c.input_chunk);
    EXPECT_EQ(resampler.output_chunk_frames(), 480u);
    EXPECT_EQ(resampler.input_buffer_frames(), c.input_buffer_frames);
    EXPECT_EQ(resampler.output_buffer_frames(), c.output_buffer_frames);
    EXPECT_EQ(resampler.input_buffer().size(), c.input_buffer_frames * c.channels);
  }
}

TEST(SincResampler, RefusesChannelCountsOtherThanOneOrTwo) {
  for (std::size_t channels : {0u, 3u, 6u}) {
    try {
      SincResampler resampler(channels, 44100, 48000);
      // Reached only if the constructor did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "built with " << channels << " channels";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "Unsupported channel count: " + std::to_string(channels));
    }
  }
}

struct StepCase {
  std::uint32_t input_rate;
  std::vector<std::size_t> produced;  // per one-chunk step
  double position_after_each_step;    // NaN: not checked
};

TEST(SincResampler, OneChunkPerStepProducesTheKnownCounts) {
  // A step ends when the position is 1 or more and no input is left. At 44100 Hz, 482 outputs move
  // it by 442.8375, less 441 consumed frames leaves 1.8375; each later chunk gives 480 outputs,
  // which move it by exactly 441. At 16000 Hz the first step stops at its limit of 482, one output
  // early, and the second step makes that one up with 481. Its position therefore differs between
  // steps and is not checked.
  const StepCase cases[] = {
      {16000, {482, 481, 480, 480, 480, 480}, NAN},
      {44100, {482, 480, 480, 480, 480, 480}, 1.8375},
      {96000, {481, 480, 480, 480}, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input_rate);
    SincResampler resampler(1, c.input_rate, 48000);
    auto [in_producer, in_consumer] = make_sample_ring(100000);
    auto [out_producer, out_consumer] = make_sample_ring(100000);
    const auto chunk = test_support::white_noise(resampler.input_chunk_frames(), 0.5, 7);
    for (std::size_t expected : c.produced) {
      fill(in_producer, chunk);
      resampler.step(in_consumer, out_producer);
      EXPECT_EQ(in_consumer.occupancy(), 0u);
      EXPECT_EQ(drain(out_consumer).size(), expected);
      // The rounded decimal of the position hides float drift; compare with a tolerance.
      if (!std::isnan(c.position_after_each_step)) {
        EXPECT_NEAR(resampler.position(), c.position_after_each_step, 1e-9);
      }
    }
  }
}

TEST(SincResampler, PositionAdvancesByTheRatioPerOutputFrame) {
  SincResampler resampler(1, 16000, 48000);
  std::vector<float> input(160, 0.25f);
  std::copy(input.begin(), input.end(), resampler.input_buffer().begin());
  // The first frame comes from the zero history before any input is consumed.
  EXPECT_EQ(resampler.process(160, 1), 1u);
  EXPECT_EQ(resampler.history_fill(), 0u);
  EXPECT_NEAR(resampler.position(), 1.0 / 3.0, 1e-15);
  EXPECT_EQ(resampler.process(160, 1), 1u);
  EXPECT_NEAR(resampler.position(), 2.0 / 3.0, 1e-15);
}

TEST(SincResampler, AStarvedCallResumesByConsumingFirst) {
  SincResampler resampler(1, 96000, 48000);  // ratio 2: two input frames per output frame
  auto input = resampler.input_buffer();
  input[0] = 0.1f;
  input[1] = 0.2f;
  input[2] = 0.3f;
  // Traced: output at position 0, then position 2 consumes two frames and gives the second output.
  // Position 2 again consumes the third frame, and the input runs out at position 1.
  EXPECT_EQ(resampler.process(3, 10), 2u);
  EXPECT_EQ(resampler.history_fill(), 3u);
  EXPECT_DOUBLE_EQ(resampler.position(), 1.0);  // kept at >= 1: the next call consumes first

  // Each call reads the input buffer from its start, so the new frame goes into slot 0. It is
  // consumed first, bringing the position to 0, then one output moves it to 2.
  input[0] = 0.4f;
  EXPECT_EQ(resampler.process(1, 10), 1u);
  EXPECT_EQ(resampler.history_fill(), 4u);
  EXPECT_EQ(resampler.history_pos(), 4u);
  EXPECT_EQ(resampler.history()[3], 0.4f);
  EXPECT_DOUBLE_EQ(resampler.position(), 2.0);
}

TEST(SincResampler, ConstantInputSettlesNearOne) {
  for (std::uint32_t rate : {16000u, 22050u, 44100u, 96000u}) {
    SCOPED_TRACE(rate);
    SincResampler resampler(2, rate, 48000);
    // Four chunks in two channels fill the input buffer exactly, the most that one process() call
    // can be given here.
    std::vector<float> input(2 * 4 * resampler.input_chunk_frames(), 1.0f);
    std::copy(input.begin(), input.end(), resampler.input_buffer().begin());
    const std::size_t frames = input.size() / 2;
    const std::size_t produced = resampler.process(frames, resampler.max_output_frames(frames));
    const auto out = resampler.output_buffer();
    // Outputs made once 100 frames are in (history full and 50 newer frames past the lag).
    const auto settled = static_cast<std::size_t>(std::ceil(100.0 / resampler.ratio())) + 2;
    ASSERT_GT(produced, settled);
    for (std::size_t i = settled; i < produced; ++i) {
      ASSERT_NEAR(out[2 * i], 1.0f, 2e-6) << "frame " << i;
      ASSERT_NEAR(out[2 * i + 1], 1.0f, 2e-6) << "frame " << i;
    }
  }
}

// Streams `input` through a resampler in chunked steps and returns all output.
std::vector<float> stream(SincResampler& resampler, std::span<const float> input) {
  auto [in_producer, in_consumer] = make_sample_ring(input.size() + 1);
  auto [out_producer, out_consumer] = make_sample_ring(1 << 22);
  fill(in_producer, input);
  std::vector<float> out;
  // Only whole chunks are converted; a shorter rest stays in the ring because nothing is flushed.
  // Callers that compare two resamplers therefore get the same cut for both.
  while (in_consumer.occupancy() >= resampler.channels() * resampler.input_chunk_frames()) {
    resampler.step(in_consumer, out_producer);
    const auto piece = drain(out_consumer);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

TEST(SincResampler, FastKernelAgreesWithThePlainKernel) {
  struct RatePair {
    std::uint32_t input_rate;
    std::uint32_t output_rate;
  };
  // Each way of computing: frames by position (16 k, 8 k), groups with a window (22.05 k,
  // 44.1 k, 32 k), whole positions (96 k, 48 k to 16 k), gathered groups (88.2 k, 44.1 k to
  // 16 k) and, with too many positions for a table, per frame (44.1 k to 47.999 k).
  const RatePair pairs[] = {{8000, 48000},  {16000, 48000}, {22050, 48000}, {32000, 48000},
                            {44100, 48000}, {96000, 48000}, {48000, 16000}, {88200, 48000},
                            {44100, 16000}, {44100, 47999}};
  for (const auto& pair : pairs) {
    for (std::size_t channels : {1u, 2u}) {
      const auto input = test_support::white_noise(channels * pair.input_rate / 5, 1.0,
                                                   pair.input_rate + channels);
      // The plain kernel is the reference. It runs once per rate pair and channel count, before
      // the loop over the levels of the fast kernel.
      SincResampler plain(channels, pair.input_rate, pair.output_rate,
                          SincResampler::Kernel::Plain);
      const auto b = stream(plain, input);
      for (SincKernelLevel level : sinc_kernel_levels_available()) {
        // Set the level before building the fast resampler, so that its construction and its run
        // both see the same one.
        use_sinc_kernel_level(level);
        SCOPED_TRACE(::testing::Message()
                     << "kernel level " << static_cast<int>(level) << ", " << pair.input_rate
                     << " Hz to " << pair.output_rate << " Hz, " << channels << " channels");
        SincResampler fast(channels, pair.input_rate, pair.output_rate,
                           SincResampler::Kernel::Fast);
        const auto a = stream(fast, input);
        // Equal length and position show that both kernels walked through time alike. Without
        // that, comparing sample by sample would have no meaning.
        ASSERT_EQ(a.size(), b.size());
        EXPECT_DOUBLE_EQ(fast.position(), plain.position());
        std::size_t identical = 0;
        double total_difference = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) {
          ASSERT_NEAR(a[i], b[i], 1e-6f) << "sample " << i;
          identical += a[i] == b[i];
          // The limit of 1e-6 above bounds a single sample. The mean catches a small error present
          // in nearly every sample, which that limit would let through.
          total_difference += std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        }
        if (level == SincKernelLevel::Baseline) {
          // Exact products: only a rare last-bit rounding of a weight may differ.
          EXPECT_GT(static_cast<double>(identical), 0.99 * static_cast<double>(a.size()));
        } else {
          // Fused products move a sum by a float step now and then, never systematically.
          EXPECT_LT(total_difference / static_cast<double>(a.size()), 1e-7);
        }
      }
    }
  }
  // The level is chosen by a free function, not per resampler, so it would stay at the last one
  // tried for the tests that follow.
  use_sinc_kernel_level(sinc_kernel_levels_available().front());
}

TEST(SincResampler, ToneBelowTheCutOffKeepsItsLevelAndFrequency) {
  struct ToneCase {
    std::uint32_t rate;
    double frequency;
  };
  for (const auto& c : {ToneCase{8000, 1000}, ToneCase{16000, 3000}, ToneCase{22050, 5000},
                        ToneCase{44100, 1000}, ToneCase{44100, 15000}, ToneCase{96000, 6000}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, tone " << c.frequency);
    SincResampler resampler(1, c.rate, 48000);
    const auto input = test_support::sine(c.frequency, c.rate, c.rate / 2);
    const auto out = stream(resampler, input);
    ASSERT_GT(out.size(), 12000u);
    // Leaves out the first 2000 outputs, where the tone is still filling the history.
    const std::span<const float> steady(out.begin() + 2000, out.end());
    EXPECT_NEAR(test_support::tone_amplitude(steady, c.frequency, 48000), 0.5, 0.01);
    // A pure sine of amplitude 0.5 has an rms of about 0.354. Added noise or mirror tones would
    // raise the rms while leaving the amplitude at the tested frequency alone, so both are
    // checked.
    EXPECT_NEAR(test_support::rms(steady), 0.5 / std::sqrt(2.0), 0.01);
  }
}

TEST(SincResampler, StepAllocatesNothing) {
  SincResampler resampler(2, 44100, 48000);
  auto [in_producer, in_consumer] = make_sample_ring(100000);
  auto [out_producer, out_consumer] = make_sample_ring(100000);
  // Four stereo chunks of 441 frames fill the input buffer, so each step does the most work it
  // can. The sink is made before counting starts.
  const auto input = test_support::white_noise(2 * 441 * 4, 0.5, 3);
  std::vector<float> sink(100000);
  test_support::AllocationScope scope;
  for (int i = 0; i < 20; ++i) {
    fill(in_producer, input);
    resampler.step(in_consumer, out_producer);
    out_consumer.pop(sink);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(SincResampler, FlushTailOfHalfAFrameConvertsNothing) {
  SincResampler resampler(2, 44100, 48000);
  auto [in_producer, in_consumer] = make_sample_ring(100);
  auto [out_producer, out_consumer] = make_sample_ring(10000);
  const float one = 0.5f;
  in_producer.push(std::span<const float>(&one, 1));
  FlushWatch watch;
  // Half a stereo frame cannot be converted. That counts as success, not as a wait or a failure,
  // and the sample stays in the ring.
  EXPECT_TRUE(resampler.flush_tail(in_consumer, out_producer, watch));
  EXPECT_EQ(in_consumer.occupancy(), 1u);
  EXPECT_EQ(out_consumer.occupancy(), 0u);
}

TEST(SincResampler, FlushTailWaitsForRoomForEverythingItMayMake) {
  SincResampler resampler(1, 16000, 48000);
  // 100 input frames at a ratio of 1/3 can make 300 outputs, plus the 2 extra frames.
  EXPECT_EQ(resampler.max_output_frames(100), 302u);
  auto [in_producer, in_consumer] = make_sample_ring(1000);
  auto [out_producer, out_consumer] = make_sample_ring(400);
  fill(in_producer, std::vector<float>(100, 0.25f));
  fill(out_producer, std::vector<float>(200, 0.0f));  // room 200 < 302

  std::atomic<bool> done = false;
  std::jthread flusher([&] {
    FlushWatch watch(std::chrono::seconds(10));
    EXPECT_TRUE(resampler.flush_tail(in_consumer, out_producer, watch));
    done = true;
  });
  std::vector<float> sink(100);
  // The pause gives the flusher time to finish wrongly. If its thread starts late, the check below
  // still passes, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(done);
  EXPECT_EQ(out_consumer.pop(sink), 100u);  // room 300: still one frame short of 302
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(done);
  // Two more samples bring the room to exactly 302, which must be enough for the flush to go on.
  EXPECT_EQ(out_consumer.pop(std::span<float>(sink.data(), 2)), 2u);
  flusher.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(in_consumer.occupancy(), 0u);
  EXPECT_EQ(out_consumer.occupancy(), 98u + 302u);  // a new resampler's first call fills max_out
}

TEST(SincResampler, FlushTailGivesUpWhenTheReaderIsGone) {
  SincResampler resampler(1, 16000, 48000);
  auto [in_producer, in_consumer] = make_sample_ring(1000);
  auto out = make_sample_ring(100);
  fill(in_producer, std::vector<float>(100, 0.25f));
  { auto gone = std::move(out.consumer); }
  // The tail may need 302 free samples but the ring holds 100, so flush_tail() has to wait and
  // then notices the missing reader. It returns false, and the watch keeps the reason.
  FlushWatch watch;
  EXPECT_FALSE(resampler.flush_tail(in_consumer, out.producer, watch));
  EXPECT_EQ(watch.outcome(), FlushOutcome::ReaderGone);
}

TEST(SincResampler, StepsFromAPrivateStagingRing) {
  SincResampler resampler(1, 44100, 48000);
  StagingRing staging(4 * 441);
  auto [out_producer, out_consumer] = make_sample_ring(10000);
  // step() also accepts a staging ring as its source. One whole chunk of 441 is used and 10
  // samples stay, and a new resampler makes the same 482 outputs as from a sample ring.
  staging.push(std::vector<float>(441 + 10, 0.1f));
  resampler.step(staging, out_producer);
  EXPECT_EQ(staging.occupancy(), 10u);
  EXPECT_EQ(out_consumer.occupancy(), 482u);
}

}  // namespace
}  // namespace murmurscope::platform::audio::audio_processor
