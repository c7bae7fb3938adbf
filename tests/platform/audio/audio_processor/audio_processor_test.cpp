/*
 * Tests the stage that takes device samples from one ring, converts them to the wanted rate and
 * channel count and writes them to another ring. A builder describes the layout,
 * choose_audio_processor_kind picks the conversion, and build() returns the stage or an error.
 * process() then runs once per tick and returns at once when a 10 ms chunk or the room for it is
 * lacking, while flush() moves the remainder at the end and may wait for the reader. Several tests
 * run one body over Passthrough, Mono, Resample and ResampleMono, so a rule shared by the four
 * kinds is checked for each.
 */
#include "platform/audio/audio_processor/audio_processor.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/audio_processor/ring_helpers.h"
#include "platform/audio/support/allocation_counter.h"
#include "platform/audio/support/signals.h"

namespace murmurscope::platform::audio::audio_processor {
namespace {

using audio_errors::AudioSourceError;
using test_rings::drain;
using test_rings::fill;

// The argument order differs from the builder's field order: here the output rate comes last, so
// that the common 48000 Hz interleaved case can leave out the trailing arguments.
AudioProcessorBuilder layout(std::uint32_t rate, std::uint64_t channels, std::uint8_t out_channels,
                             bool interleaved = true, std::uint32_t out_rate = 48000) {
  return AudioProcessorBuilder{"Test device", rate, channels, interleaved, out_rate, out_channels};
}

// For layouts that must be supported. A refusal throws with the error's own text, which ends the
// test with a readable reason instead of reading a value that is not there.
AudioProcessor build(const AudioProcessorBuilder& builder) {
  auto processor = AudioProcessor::build(builder);
  if (!processor) throw std::runtime_error(processor.error().display());
  return std::move(*processor);
}

TEST(AudioProcessor, ChoosesTheConversionForEachLayout) {
  struct Case {
    std::uint64_t in_channels;
    std::uint8_t out_channels;
    std::uint32_t rate;
    bool interleaved;
    AudioProcessorKind kind;
  };
  // A single planar channel has the same sample order as an interleaved one, so it may pass
  // through, yet it is refused once the rate must change. Averaging without a rate change takes 4
  // channels, and even a count of 0, but with a rate change 3 channels are refused and 2 are
  // accepted. No row adds channels: 1 to 2 and 2 to 3 are both unsupported.
  const Case cases[] = {
      {1, 1, 48000, true, AudioProcessorKind::Passthrough},
      {1, 1, 48000, false, AudioProcessorKind::Passthrough},
      {1, 1, 44100, true, AudioProcessorKind::Resample},
      {1, 1, 44100, false, AudioProcessorKind::Unsupported},
      {1, 2, 48000, true, AudioProcessorKind::Unsupported},
      {2, 1, 48000, true, AudioProcessorKind::Mono},
      {2, 1, 44100, true, AudioProcessorKind::ResampleMono},
      {2, 1, 48000, false, AudioProcessorKind::Unsupported},
      {2, 2, 48000, true, AudioProcessorKind::Passthrough},
      {2, 2, 44100, true, AudioProcessorKind::Resample},
      {2, 2, 44100, false, AudioProcessorKind::Unsupported},
      {2, 3, 48000, true, AudioProcessorKind::Unsupported},
      {0, 1, 48000, true, AudioProcessorKind::Mono},
      {4, 1, 48000, true, AudioProcessorKind::Mono},
      {4, 1, 48000, false, AudioProcessorKind::Unsupported},
      {3, 1, 44100, true, AudioProcessorKind::Unsupported},
      {6, 2, 48000, true, AudioProcessorKind::Unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in_channels << " -> " << int(c.out_channels) << " at "
                                      << c.rate << (c.interleaved ? "" : " planar"));
    const auto builder = layout(c.rate, c.in_channels, c.out_channels, c.interleaved);
    EXPECT_EQ(choose_audio_processor_kind(builder), c.kind);
    // Build must agree with the chooser: the same kind on success, and an UnsupportedFormat error
    // exactly where the chooser says Unsupported.
    auto processor = AudioProcessor::build(builder);
    if (c.kind == AudioProcessorKind::Unsupported) {
      ASSERT_FALSE(processor.has_value());
      EXPECT_EQ(processor.error().kind(), AudioSourceError::Kind::UnsupportedFormat);
    } else {
      ASSERT_TRUE(processor.has_value()) << processor.error().display();
      EXPECT_EQ(processor->kind(), c.kind);
    }
  }
}

TEST(AudioProcessor, RefusesAnUnsupportedLayoutWithAClearError) {
  auto processor = AudioProcessor::build(layout(44100, 3, 1));
  ASSERT_FALSE(processor.has_value());
  EXPECT_EQ(processor.error().display(),
            "Unsupported audio format: Test device: 3 channels at 44100 Hz cannot be converted to "
            "1 channel at 48000 Hz");
  // At 50 Hz the 10 ms chunk would be 50 / 100 = 0 frames in whole numbers, so the build is
  // refused although one interleaved channel is otherwise a resampling layout.
  EXPECT_FALSE(AudioProcessor::build(layout(50, 1, 1, true)).has_value());
  // One channel above the limit is refused even at 48000 Hz, where averaging to mono accepts other
  // large counts.
  EXPECT_FALSE(AudioProcessor::build(layout(48000, kMaxInputChannels + 1, 1)).has_value());
}

TEST(AudioProcessor, BrokenPreconditionsStopWithTheirMessages) {
  // Unset builder fields throw std::logic_error, unlike unsupported layouts, which come back as an
  // error value. An empty result means that nothing was thrown.
  auto message_of = [](const AudioProcessorBuilder& builder) -> std::string {
    try {
      (void)AudioProcessor::build(builder);
    } catch (const std::logic_error& error) {
      return error.what();
    }
    return "";
  };
  // Both the output channels and the output rate are 0 here, so this also fixes the order: the
  // channel check speaks first.
  EXPECT_EQ(message_of(layout(48000, 1, 0, true, 0)),
            "Output channels is 0. Must set output channels before building AudioProcessor");
  EXPECT_EQ(message_of(layout(48000, 1, 1, true, 0)),
            "Output sample rate is 0. Must set sample rate before building AudioProcessor");
  // A rate of 99 is set, but 99 / 100 gives an output chunk of 0 frames. The wording of the
  // message is left open.
  EXPECT_NE(message_of(layout(48000, 1, 1, true, 99)), "");
}

TEST(AudioProcessor, MovesNothingWithoutAWholeChunkOrRoomForOne) {
  for (const auto& builder :
       {layout(48000, 1, 1), layout(48000, 2, 1), layout(44100, 1, 1), layout(44100, 2, 1)}) {
    SCOPED_TRACE(kind_name(choose_audio_processor_kind(builder)));
    auto processor = build(builder);
    // Samples, not frames, in 10 ms: 44100 / 100 * 2 = 882 for stereo at 44100 Hz.
    const std::size_t in_chunk = builder.input_sample_rate / 100 * builder.input_channels;
    {
      // One sample short of a chunk: nothing may be taken, because a part taken now would be lost
      // or split a frame.
      auto [device_producer, device] = make_sample_ring(100000);
      auto [output, output_consumer] = make_sample_ring(100000);
      fill(device_producer, std::vector<float>(in_chunk - 1, 0.1f));
      processor.process(output, device);
      EXPECT_EQ(device.occupancy(), in_chunk - 1);
      EXPECT_EQ(output_consumer.occupancy(), 0u);
    }
    {
      auto [device_producer, device] = make_sample_ring(100000);
      // One output chunk is 480 mono samples, so room for 479 is one too few. The input must stay
      // in the device ring for a later step.
      auto [output, output_consumer] = make_sample_ring(479);
      fill(device_producer, std::vector<float>(in_chunk, 0.1f));
      processor.process(output, device);
      EXPECT_EQ(device.occupancy(), in_chunk);
      EXPECT_EQ(output_consumer.occupancy(), 0u);
    }
  }
}

TEST(AudioProcessor, ConvertingKindsMoveAtMostFourChunksPerStep) {
  struct Case {
    AudioProcessorBuilder builder;
    std::vector<std::size_t> input_left;  // after each step
  };
  const std::size_t mono_chunk = 480 * 2;
  const std::size_t resample_chunk = 441;
  // Five chunks go in. Passthrough takes them all in one step, while the converting kinds take
  // four and leave one for the second step: 960 samples for Mono, 441 for Resample and 882 for
  // ResampleMono.
  const Case cases[] = {
      {layout(48000, 1, 1), {0}},
      {layout(48000, 2, 1), {mono_chunk, 0}},
      {layout(44100, 1, 1), {resample_chunk, 0}},
      {layout(44100, 2, 1), {2 * resample_chunk, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kind_name(choose_audio_processor_kind(c.builder)));
    auto processor = build(c.builder);
    auto [device_producer, device] = make_sample_ring(100000);
    auto [output, output_consumer] = make_sample_ring(100000);
    const std::size_t in_chunk = c.builder.input_sample_rate / 100 * c.builder.input_channels;
    fill(device_producer, std::vector<float>(5 * in_chunk, 0.1f));
    for (std::size_t left : c.input_left) {
      processor.process(output, device);
      EXPECT_EQ(device.occupancy(), left);
    }
  }
}

TEST(AudioProcessor, MonoAveragesTheChannelsOfEachFrame) {
  struct Case {
    std::uint64_t channels;
    std::vector<float> frame;
    float expected;
  };
  // Four channels give (1 + 1 + 1 + 0) / 4 = 0.75. A count of 0 is treated as one channel, so its
  // samples come out unchanged. The sums are exact in float, which allows the exact comparison
  // below.
  for (const auto& c : {Case{2, {0.5f, -0.5f}, 0.0f}, Case{4, {1.0f, 1.0f, 1.0f, 0.0f}, 0.75f},
                        Case{0, {0.3f}, 0.3f}}) {
    SCOPED_TRACE(c.channels);
    auto processor = build(layout(48000, c.channels, 1));
    auto [device_producer, device] = make_sample_ring(100000);
    auto [output, output_consumer] = make_sample_ring(100000);
    // 480 frames make exactly one chunk, so a single process() call must empty the input into 480
    // mono samples.
    for (int i = 0; i < 480; ++i) fill(device_producer, c.frame);
    processor.process(output, device);
    const auto out = drain(output_consumer);
    ASSERT_EQ(out.size(), 480u);
    for (float sample : out) ASSERT_EQ(sample, c.expected);
  }
}

TEST(AudioProcessor, A22050HzDeviceUsesChunksOf220Frames) {
  auto processor = build(layout(22050, 1, 1));
  auto [device_producer, device] = make_sample_ring(100000);
  auto [output, output_consumer] = make_sample_ring(100000);
  fill(device_producer, std::vector<float>(22050, 0.1f));  // one second
  std::size_t produced = 0;
  // At four chunks a step the 100 whole chunks need 25 steps. The limit of 40 ends the loop if the
  // stage stops taking input.
  for (int step = 0; step < 40 && device.occupancy() >= 220; ++step) {
    processor.process(output, device);
    produced += drain(output_consumer).size();
  }
  // 22050 / 100 is cut down to 220, so one second holds 100 chunks and 50 frames are left over,
  // too few for another chunk.
  EXPECT_EQ(device.occupancy(), 22050u % 220u);
  // 100 chunks of 220 frames at the exact ratio 22050/48000, plus the first call's extra frames.
  EXPECT_NEAR(static_cast<double>(produced), 22000.0 * 48000.0 / 22050.0, 3.0);
}

// Runs a whole recording through a stage: process every "tick", flush at the end.
std::vector<float> convert(AudioProcessor& processor, std::span<const float> input,
                           std::size_t input_per_tick) {
  // The device ring can hold the whole input and the output ring is far larger than the tests
  // need, so fill() drops nothing. input_per_tick must be above 0, or the loop would not advance.
  auto [device_producer, device] = make_sample_ring(input.size() + 1);
  auto [output, output_consumer] = make_sample_ring(1 << 22);
  std::vector<float> out;
  std::size_t offset = 0;
  while (offset < input.size()) {
    const std::size_t piece = std::min(input_per_tick, input.size() - offset);
    fill(device_producer, input.subspan(offset, piece));
    offset += piece;
    processor.process(output, device);
    // Emptying the output after every tick keeps room for the next one, so process() is held back
    // by missing input alone.
    const auto got = drain(output_consumer);
    out.insert(out.end(), got.begin(), got.end());
  }
  // Ticks need not end on a chunk boundary, so up to the last part of the recording may still sit
  // in the device ring. Without this call the output would be short.
  EXPECT_EQ(processor.flush(output, device), FlushOutcome::Complete);
  const auto tail = drain(output_consumer);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(AudioProcessor, BringsEverySupportedLayoutTo48kHz) {
  for (std::uint32_t rate : {8000u, 16000u, 22050u, 44100u, 48000u, 96000u}) {
    for (std::uint64_t channels : {1u, 2u, 6u}) {
      for (std::uint8_t out_channels : {1, 2}) {
        SCOPED_TRACE(::testing::Message()
                     << rate << " Hz, " << channels << " -> " << int(out_channels));
        const auto builder = layout(rate, channels, out_channels);
        auto processor = AudioProcessor::build(builder);
        if (choose_audio_processor_kind(builder) == AudioProcessorKind::Unsupported) {
          ASSERT_FALSE(processor.has_value());
          EXPECT_EQ(processor.error().kind(), AudioSourceError::Kind::UnsupportedFormat);
          continue;
        }
        ASSERT_TRUE(processor.has_value());
        const std::size_t frames = rate / 2;  // half a second
        const auto input = test_support::sine(440.0, rate, frames, channels);
        // Device callbacks deliver uneven blocks; 7 ms worth at a time.
        const auto out = convert(*processor, input, rate * 7 / 1000 * channels);
        // Output must end on a whole frame, otherwise channel_of below would mix the channels.
        ASSERT_EQ(out.size() % out_channels, 0u);
        const std::size_t out_frames = out.size() / out_channels;
        // Half a second in, half a second out; the resampler interpolates on past its last
        // input frame until the position reaches it, and its first call adds a frame.
        EXPECT_NEAR(static_cast<double>(out_frames), 24000.0, 2.0 + 48000.0 / rate);
        for (std::size_t channel = 0; channel < out_channels; ++channel) {
          const auto lane = test_support::channel_of(out, out_channels, channel);
          // Skips 600 frames at the start and 200 at the end, where the resampler's history holds
          // something other than steady tone and would lower the measured level.
          const std::span<const float> steady(lane.begin() + 600, lane.end() - 200);
          EXPECT_NEAR(test_support::tone_amplitude(steady, 440.0, 48000), 0.5, 0.01);
        }
      }
    }
  }
}

// Different content left and right: a stage that kept one channel, or summed them, would
// pass a test that feeds both the same.
TEST(AudioProcessor, AStereoMicrophoneReachesTheOutputAsTheAverageOfItsChannels) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const std::size_t frames = rate / 2;
    // Two frequencies let each channel's share be measured apart in the mono output. Halving gives
    // 0.6 / 2 = 0.3 and 0.3 / 2 = 0.15; a plain sum would show 0.6 and 0.3, and a dropped channel
    // would show nothing at its frequency.
    const auto left = test_support::sine(1000.0, rate, frames, 1, 0.6);
    const auto right = test_support::sine(2500.0, rate, frames, 1, 0.3);
    std::vector<float> stereo(2 * frames);
    std::vector<float> average(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      stereo[2 * i] = left[i];
      stereo[2 * i + 1] = right[i];
      average[i] = (left[i] + right[i]) * 0.5f;
    }
    auto processor = build(layout(rate, 2, 1));
    const auto out = convert(processor, stereo, rate * 7 / 1000 * 2);
    ASSERT_GT(out.size(), 20000u);
    const std::span<const float> steady(out.begin() + 600, out.end() - 200);
    EXPECT_NEAR(test_support::tone_amplitude(steady, 1000.0, 48000), 0.3, 0.01);
    EXPECT_NEAR(test_support::tone_amplitude(steady, 2500.0, 48000), 0.15, 0.01);

    // Sample for sample: the average, converted as a mono stream of it would be.
    std::vector<float> expected = average;
    // At 48000 Hz the average itself is the expected output. At 44100 Hz a separate mono resampler
    // converts the ready average, so the stage must match averaging first and resampling second.
    if (rate != 48000) {
      SincResampler resampler(1, rate, 48000);
      auto [in_producer, in_consumer] = make_sample_ring(average.size() + 1);
      auto [out_producer, out_consumer] = make_sample_ring(1 << 20);
      fill(in_producer, average);
      while (in_consumer.occupancy() >= resampler.input_chunk_frames()) {
        resampler.step(in_consumer, out_producer);
      }
      expected = drain(out_consumer);
    }
    // The two runs end differently, since convert() also flushes, so just the shared length is
    // compared. The lower limit keeps a nearly empty result from passing.
    const std::size_t common = std::min(expected.size(), out.size());
    ASSERT_GT(common, 20000u);
    for (std::size_t i = 0; i < common; ++i) ASSERT_NEAR(out[i], expected[i], 1e-6f) << i;
  }
}

TEST(AudioProcessor, ProcessAllocatesNothing) {
  for (const auto& builder :
       {layout(48000, 2, 2), layout(48000, 4, 1), layout(44100, 2, 2), layout(44100, 2, 1)}) {
    SCOPED_TRACE(kind_name(choose_audio_processor_kind(builder)));
    auto processor = build(builder);
    auto [device_producer, device] = make_sample_ring(200000);
    auto [output, output_consumer] = make_sample_ring(200000);
    // Three chunks a tick stay below the four that a converting step may take, so input does not
    // pile up over the 20 rounds.
    const auto input = test_support::white_noise(
        builder.input_sample_rate / 100 * builder.input_channels * 3, 0.5, 11);
    // The sink is made before the scope opens, and pop() is used directly because drain() would
    // allocate a vector inside it.
    std::vector<float> sink(200000);
    test_support::AllocationScope scope;
    for (int i = 0; i < 20; ++i) {
      fill(device_producer, input);
      processor.process(output, device);
      output_consumer.pop(sink);
    }
    EXPECT_EQ(scope.allocations(), 0u);
  }
}

TEST(AudioProcessor, FlushWaitsForTheReaderToMakeRoom) {
  for (const auto& builder :
       {layout(48000, 1, 1), layout(48000, 2, 1), layout(44100, 1, 1), layout(44100, 2, 1)}) {
    SCOPED_TRACE(kind_name(choose_audio_processor_kind(builder)));
    auto processor = build(builder);
    auto [device_producer, device] = make_sample_ring(100000);
    auto [output, output_consumer] = make_sample_ring(2000);
    // Seven chunks and 9 samples more, so flush() has to handle both whole chunks and a remainder.
    // For stereo the 9 also ends in half a frame.
    const std::size_t in_samples = builder.input_sample_rate / 100 * builder.input_channels * 7 + 9;
    fill(device_producer, test_support::white_noise(in_samples, 0.5, 5));
    fill(output, std::vector<float>(2000, 0.0f));  // full

    std::atomic<bool> stop = false;
    std::size_t read = 0;
    std::jthread reader([&] {
      // The delay lets flush() start against a full ring, and the small reads then free room bit
      // by bit, so it has to wait many times.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::vector<float> sink(256);
      while (!stop) {
        read += output_consumer.pop(sink);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      read += output_consumer.pop(sink);
    });
    EXPECT_EQ(processor.flush(output, device, std::chrono::seconds(10)), FlushOutcome::Complete);
    // Stop only after flush() has returned, since it depends on this reader. The join must come
    // before read is looked at, because read is a plain variable written by the other thread.
    stop = true;
    reader.join();
    // Left behind: less than a frame, or one odd sample for ResampleMono.
    EXPECT_LT(device.occupancy(), builder.input_channels);
    // The ring started with 2000 zeros, so a higher count proves that converted samples came
    // through as well.
    EXPECT_GT(read, 2000u);
  }
}

TEST(AudioProcessor, PassthroughFlushMovesWhatTheRingHeld) {
  auto processor = build(layout(48000, 2, 2));
  auto [device_producer, device] = make_sample_ring(10000);
  auto [output, output_consumer] = make_sample_ring(10000);
  // Passthrough copies samples without looking at frames, so unlike the averaging kinds it leaves
  // no odd sample behind, even in stereo.
  fill(device_producer, std::vector<float>(1001, 0.2f));  // not even whole frames
  EXPECT_EQ(processor.flush(output, device), FlushOutcome::Complete);
  EXPECT_EQ(device.occupancy(), 0u);
  EXPECT_EQ(output_consumer.occupancy(), 1001u);
}

TEST(AudioProcessor, FlushGivesUpWhenTheReaderIsGoneOrStalls) {
  for (const auto& builder :
       {layout(48000, 1, 1), layout(48000, 2, 1), layout(44100, 1, 1), layout(44100, 2, 1)}) {
    SCOPED_TRACE(kind_name(choose_audio_processor_kind(builder)));
    const std::size_t in_samples = builder.input_sample_rate / 100 * builder.input_channels * 3 + 5;
    {
      auto processor = build(builder);
      auto [device_producer, device] = make_sample_ring(100000);
      auto ring = make_sample_ring(100);
      // The ring is full, so flush() cannot finish without the reader. The inner scope below then
      // destroys the consumer, which must be reported as ReaderGone rather than waited for.
      fill(ring.producer, std::vector<float>(100, 0.0f));
      { auto gone = std::move(ring.consumer); }
      fill(device_producer, std::vector<float>(in_samples, 0.1f));
      EXPECT_EQ(processor.flush(ring.producer, device), FlushOutcome::ReaderGone);
    }
    {
      auto processor = build(builder);
      auto [device_producer, device] = make_sample_ring(100000);
      auto [output, output_consumer] = make_sample_ring(100);  // alive but never read
      // Here the consumer still exists but never reads, so only the time limit can end the wait,
      // and the outcome must be Stalled.
      fill(output, std::vector<float>(100, 0.0f));
      fill(device_producer, std::vector<float>(in_samples, 0.1f));
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(processor.flush(output, device, std::chrono::milliseconds(100)),
                FlushOutcome::Stalled);
      // Far above the 100 ms limit, so a slow machine passes, but a wait that ignores the limit
      // does not.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
  }
}

}  // namespace
}  // namespace murmurscope::platform::audio::audio_processor
